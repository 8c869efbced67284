// Local-network frames and handshake messages.
#include "sync/lan_frame.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/utf8.h"

namespace tarno {
namespace {

// Turns a socket's byte stream into length-prefixed frames and handshake payloads into typed
// messages, and does both in reverse. Inbound, read_lan_frame takes the length and payload through
// a LanReader; the parse functions then cut the payload with decode_lan_message and apply each
// message's own rules. Outbound, the encode functions check ids, lay out the fields and pass
// through framed for the length prefix. Socket trouble comes back as an error text, a malformed
// message as an empty optional. A reader may hold bytes past the current frame, so the same reader
// must stay with its connection.
constexpr std::size_t kMaxField = 255;

std::string system_text(int error) {
  return std::strerror(error);
}

// The view borrows the bytes, so it is valid only while their owner lives.
std::string_view bytes_view(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Passes an encoder's refusal on. The largest handshake here, four fields of 255 bytes, is 1 + 4 *
// 256 = 1025 bytes, well under the first-frame limit.
std::optional<std::vector<std::uint8_t>> framed(std::optional<std::vector<std::uint8_t>> message) {
  if (!message) return std::nullopt;
  return frame_lan_payload(*message);
}

}  // namespace

Outcome<bool> LanReader::fill() {
  // Unread bytes are never overwritten: the socket is touched only once the buffer is drained.
  if (start_ < end_) return true;
  start_ = end_ = 0;
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
    if (n > 0) {
      end_ = static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    // On a blocking socket this is how an expired receive timeout shows up.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return fail("timed out");
    return fail(system_text(errno));
  }
}

Status LanReader::read_exact(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  // An empty `out` succeeds without a read, which is what a frame of length 0 needs.
  while (done < out.size()) {
    if (start_ == end_) {
      // A large payload goes straight into its buffer rather than through ours.
      if (out.size() - done >= buffer_.size()) {
        // Reached only with the buffer drained, so bytes keep their order, and asks for no more
        // than `out` still lacks. If a first read of 8192 bytes brings the length and 8188 bytes
        // of a 20000-byte payload, the other 11812 are read here; a rest below 8192 goes through
        // fill, which may read into the next frame.
        const ssize_t n = ::recv(fd_, out.data() + done, out.size() - done, 0);
        if (n > 0) {
          done += static_cast<std::size_t>(n);
          continue;
        }
        if (n == 0) return fail("failed to fill whole buffer");
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return fail("timed out");
        return fail(system_text(errno));
      }
      auto filled = fill();
      if (!filled) return filled.failure();
      if (!*filled) return fail("failed to fill whole buffer");
    }
    const std::size_t take = std::min(out.size() - done, end_ - start_);
    std::memcpy(out.data() + done, buffer_.data() + start_, take);
    start_ += take;
    done += take;
  }
  return Done{};
}

Outcome<LanRead> read_lan_frame(LanReader& reader, std::size_t limit) {
  // Filling first separates a stream that ends between frames, a normal result, from one that ends
  // inside the length, which read_exact reports as a failure.
  auto filled = reader.fill();
  if (!filled) return filled.failure();
  if (!*filled) return LanRead{LanEndOfStream{}};
  std::array<std::uint8_t, 4> length_bytes{};
  if (auto read = reader.read_exact(length_bytes); !read) return read.failure();
  // Each byte is widened before its shift, so a high first byte cannot reach a sign bit. Bytes 0,
  // 1, 0, 2 give 65536 + 2 = 65538.
  const std::uint32_t length = (std::uint32_t{length_bytes[0]} << 24) |
                               (std::uint32_t{length_bytes[1]} << 16) |
                               (std::uint32_t{length_bytes[2]} << 8) | length_bytes[3];
  if (length > limit) return fail(std::string(kLanFrameTooLarge));
  std::vector<std::uint8_t> payload(length);
  if (auto read = reader.read_exact(payload); !read) return read.failure();
  return LanRead{std::move(payload)};
}

std::optional<std::vector<std::uint8_t>> frame_lan_payload(std::span<const std::uint8_t> payload) {
  // This bound also keeps the narrowing to 32 bits below lossless.
  if (payload.size() > kLanMaxFrame) return std::nullopt;
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::vector<std::uint8_t> frame;
  frame.reserve(4 + payload.size());
  frame.push_back(static_cast<std::uint8_t>(length >> 24));
  frame.push_back(static_cast<std::uint8_t>(length >> 16));
  frame.push_back(static_cast<std::uint8_t>(length >> 8));
  frame.push_back(static_cast<std::uint8_t>(length));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that could end the
    // process. After a failure part of a frame may already be sent, so no further frame can follow
    // on that socket.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return fail("failed to write whole buffer");
    if (errno == EINTR) continue;
    return fail(system_text(errno));
  }
  return Done{};
}

std::optional<std::vector<std::uint8_t>> encode_lan_message(
    LanMessageType type, std::span<const std::string_view> fields) {
  std::vector<std::uint8_t> message{static_cast<std::uint8_t>(type)};
  for (const auto field : fields) {
    // A longer field would not fit its one-byte length. Hello with "ab" and "x" becomes 1, 2, 'a',
    // 'b', 1, 'x'.
    if (field.size() > kMaxField) return std::nullopt;
    message.push_back(static_cast<std::uint8_t>(field.size()));
    message.insert(message.end(), field.begin(), field.end());
  }
  return message;
}

// The returned views point into `payload`, which must outlive them.
std::optional<std::vector<std::string_view>> decode_lan_message(
    std::span<const std::uint8_t> payload, LanMessageType type, std::size_t count) {
  if (payload.empty() || payload[0] != static_cast<std::uint8_t>(type)) return std::nullopt;
  std::vector<std::string_view> fields;
  std::size_t at = 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (at >= payload.size()) return std::nullopt;
    const std::size_t length = payload[at++];
    // `at` is at most the payload size here, so the subtraction cannot wrap. A zero length is
    // accepted and gives an empty field.
    if (length > payload.size() - at) return std::nullopt;
    fields.push_back(bytes_view(payload.subspan(at, length)));
    at += length;
  }
  if (at != payload.size()) return std::nullopt;
  return fields;
}

std::optional<std::string> lan_field_text(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

bool is_valid_lan_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  // Explicit ranges keep the test independent of the locale and refuse bytes above 127.
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

std::optional<LanHello> parse_lan_hello(std::span<const std::uint8_t> payload) {
  const auto fields = decode_lan_message(payload, LanMessageType::Hello, 2);
  // A successful decode has exactly two fields, so the index is in range. The tag, unlike the id,
  // may be empty.
  if (!fields || (*fields)[1].empty()) return std::nullopt;
  auto tag = lan_field_text((*fields)[0]);
  auto id = lan_field_text((*fields)[1]);
  if (!tag || !id) return std::nullopt;
  return LanHello{std::move(*tag), std::move(*id)};
}

std::optional<std::vector<std::uint8_t>> encode_lan_hello_frame(std::string_view tag,
                                                                std::string_view device_id) {
  if (device_id.empty()) return std::nullopt;
  const std::string_view fields[] = {tag, device_id};
  return framed(encode_lan_message(LanMessageType::Hello, fields));
}

std::optional<LanTransferOpen> parse_transfer_open(std::span<const std::uint8_t> payload) {
  const auto fields = decode_lan_message(payload, LanMessageType::TransferOpen, 3);
  // The id rule admits only ASCII, so the transfer id needs no UTF-8 check.
  if (!fields || (*fields)[1].empty() || !is_valid_lan_id((*fields)[2])) return std::nullopt;
  auto tag = lan_field_text((*fields)[0]);
  auto opener = lan_field_text((*fields)[1]);
  if (!tag || !opener) return std::nullopt;
  return LanTransferOpen{std::move(*tag), std::move(*opener), std::string((*fields)[2])};
}

std::optional<LanTransferCallback> parse_transfer_callback(std::span<const std::uint8_t> payload) {
  const auto fields = decode_lan_message(payload, LanMessageType::TransferCallback, 4);
  // The 32-byte test must come before the copy into the fixed-size proof array below. The proof is
  // raw bytes and is not checked as text.
  if (!fields || (*fields)[1].empty() || !is_valid_lan_id((*fields)[2]) ||
      (*fields)[3].size() != 32) {
    return std::nullopt;
  }
  auto tag = lan_field_text((*fields)[0]);
  auto opener = lan_field_text((*fields)[1]);
  if (!tag || !opener) return std::nullopt;
  LanTransferCallback message{std::move(*tag), std::move(*opener), std::string((*fields)[2]), {}};
  std::memcpy(message.proof.data(), (*fields)[3].data(), 32);
  return message;
}

std::optional<std::vector<std::uint8_t>> encode_transfer_open_frame(std::string_view tag,
                                                                    std::string_view opener_id,
                                                                    std::string_view transfer_id) {
  // Refuses here what parse_transfer_open would refuse at the other end.
  if (opener_id.empty() || !is_valid_lan_id(transfer_id)) return std::nullopt;
  const std::string_view fields[] = {tag, opener_id, transfer_id};
  return framed(encode_lan_message(LanMessageType::TransferOpen, fields));
}

std::optional<std::vector<std::uint8_t>> encode_transfer_callback_frame(
    std::string_view tag, std::string_view opener_id, std::string_view transfer_id,
    std::span<const std::uint8_t, 32> proof) {
  if (opener_id.empty() || !is_valid_lan_id(transfer_id)) return std::nullopt;
  const std::string_view fields[] = {tag, opener_id, transfer_id, bytes_view(proof)};
  return framed(encode_lan_message(LanMessageType::TransferCallback, fields));
}

}  // namespace tarno
