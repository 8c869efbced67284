// The framing of every local-network connection (a 4-byte big-endian length, then the payload) and
// the binary handshake message that opens one: what a link or a transfer connection is for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/outcome.h"

namespace tarno {

// The largest payload a writer sends, and the read limit of an established link.
inline constexpr std::size_t kLanMaxFrame = 16'777'216;
// The read limit of the first frame of an accepted connection.
inline constexpr std::size_t kLanFirstFrameLimit = 16'384;
inline constexpr std::size_t kLanReaderBuffer = 8'192;
inline constexpr std::string_view kLanFrameTooLarge = "LAN frame exceeds the size limit";

enum class LanMessageType : std::uint8_t {
  Hello = 1,
  TransferOpen = 2,
  TransferCallback = 3,
  TransferCall = 5,
};

// Reads a socket through a buffer of 8 KiB; the bytes it holds travel with it when a handshake
// hands the connection on.
class LanReader {
 public:
  explicit LanReader(int fd) : fd_(fd) { buffer_.resize(kLanReaderBuffer); }
  // A reader that first hands out `held`, bytes an earlier reader of the socket had read ahead.
  LanReader(int fd, std::span<const std::uint8_t> held)
      : fd_(fd), buffer_(held.begin(), held.end()), end_(held.size()) {
    if (buffer_.size() < kLanReaderBuffer) buffer_.resize(kLanReaderBuffer);
  }
  int fd() const { return fd_; }
  // The bytes read from the socket and not taken yet.
  std::span<const std::uint8_t> pending() const { return {buffer_.data() + start_, end_ - start_}; }

  // Fills the buffer when it is empty; false at end of stream, an error text on a failed read.
  Outcome<bool> fill();
  // Exactly `out.size()` bytes; fails at end of stream or on a read error.
  Status read_exact(std::span<std::uint8_t> out);

 private:
  int fd_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// One frame read: its payload, or the end of the stream before a length began.
struct LanEndOfStream {};
using LanRead = std::variant<std::vector<std::uint8_t>, LanEndOfStream>;

// Reads one frame; a length above `limit` fails with kLanFrameTooLarge before anything is
// allocated, and a stream that ends inside the length or the payload fails.
Outcome<LanRead> read_lan_frame(LanReader& reader, std::size_t limit);

// The 4-byte length and the payload; nothing when the payload is over kLanMaxFrame.
std::optional<std::vector<std::uint8_t>> frame_lan_payload(std::span<const std::uint8_t> payload);

// Writes every byte, repeating interrupted and partial writes; "failed to write whole buffer"
// when a write writes nothing, or the system's text.
Status write_all(int fd, std::span<const std::uint8_t> bytes);

// A type byte and its fields, each a one-byte length and the bytes; nothing when a field is over
// 255 bytes.
std::optional<std::vector<std::uint8_t>> encode_lan_message(
    LanMessageType type, std::span<const std::string_view> fields);

// The fields of a message of `type` with exactly `count` fields and no byte after the last;
// nothing otherwise.
std::optional<std::vector<std::string_view>> decode_lan_message(
    std::span<const std::uint8_t> payload, LanMessageType type, std::size_t count);

// The bytes as text, or nothing when they are not UTF-8.
std::optional<std::string> lan_field_text(std::string_view bytes);

// 1 to 64 bytes, each an ASCII letter or digit, "_" or "-" (transfer ids).
bool is_valid_lan_id(std::string_view id);

struct LanHello {
  std::string tag;
  std::string device_id;
};
// Type 1, two UTF-8 fields, the device id not empty.
std::optional<LanHello> parse_lan_hello(std::span<const std::uint8_t> payload);
// The framed hello; nothing when the device id is empty or a field is over 255 bytes.
std::optional<std::vector<std::uint8_t>> encode_lan_hello_frame(std::string_view tag,
                                                                std::string_view device_id);

struct LanTransferOpen {
  std::string tag;
  std::string opener_id;
  std::string transfer_id;
};
struct LanTransferCallback {
  std::string tag;
  std::string opener_id;
  std::string transfer_id;
  std::array<std::uint8_t, 32> proof{};
};
std::optional<LanTransferOpen> parse_transfer_open(std::span<const std::uint8_t> payload);
std::optional<LanTransferCallback> parse_transfer_callback(std::span<const std::uint8_t> payload);
// Framed messages of types 2 and 3; nothing when a field is over 255 bytes, the opener id is empty
// or the transfer id breaks the LAN id rule.
std::optional<std::vector<std::uint8_t>> encode_transfer_open_frame(std::string_view tag,
                                                                    std::string_view opener_id,
                                                                    std::string_view transfer_id);
std::optional<std::vector<std::uint8_t>> encode_transfer_callback_frame(
    std::string_view tag, std::string_view opener_id, std::string_view transfer_id,
    std::span<const std::uint8_t, 32> proof);

}  // namespace tarno
