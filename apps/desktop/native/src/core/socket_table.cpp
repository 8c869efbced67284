// Reads the kernel's TCP socket tables.
#include "core/socket_table.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace tarno {
namespace {

// An address of the tables: hex words, each the raw bytes of 4 address bytes read as a host-order
// number, then ":" and the port in hex.
bool parse_table_address(std::string_view text, std::vector<std::uint8_t>& bytes,
                         std::uint16_t& port) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon % 8 != 0 || colon == 0) return false;
  bytes.clear();
  for (std::size_t at = 0; at < colon; at += 8) {
    std::uint32_t word = 0;
    for (std::size_t i = at; i < at + 8; ++i) {
      const char c = text[i];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                               : -1;
      if (digit < 0) return false;
      word = word << 4 | static_cast<std::uint32_t>(digit);
    }
    std::uint8_t raw[4];
    std::memcpy(raw, &word, sizeof raw);
    bytes.insert(bytes.end(), raw, raw + 4);
  }
  const std::string port_text(text.substr(colon + 1));
  char* end = nullptr;
  const unsigned long value = std::strtoul(port_text.c_str(), &end, 16);
  if (port_text.empty() || *end != '\0' || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

std::vector<SocketRow> read_socket_table(const std::filesystem::path& table) {
  std::vector<SocketRow> rows;
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    SocketRow row;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
          row.uid)) {
      continue;
    }
    std::string timeout;
    if (!(fields >> timeout >> row.inode)) continue;
    char* end = nullptr;
    row.state = static_cast<unsigned>(std::strtoul(state.c_str(), &end, 16));
    if (state.empty() || *end != '\0') continue;
    if (!parse_table_address(local, row.local_address, row.local_port) ||
        !parse_table_address(remote, row.remote_address, row.remote_port)) {
      continue;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tarno
