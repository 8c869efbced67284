// The kernel's tables of TCP sockets (/proc/net/tcp and tcp6), read into plain rows: who owns a
// listener, and whether a process still holds a connection's end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tarno {

struct SocketRow {
  std::vector<std::uint8_t> local_address;  // 4 or 16 bytes, network order
  std::uint16_t local_port = 0;
  std::vector<std::uint8_t> remote_address;
  std::uint16_t remote_port = 0;
  unsigned state = 0;  // the kernel's TCP state; 0x0A is listening
  unsigned uid = 0;
  std::uint64_t inode = 0;  // 0 once no process holds the socket
};

inline constexpr unsigned kSocketListening = 0x0A;

// The rows of one table (e.g. /proc/net/tcp); malformed rows are skipped, and a table that cannot
// be read gives none.
std::vector<SocketRow> read_socket_table(const std::filesystem::path& table);

}  // namespace tarno
