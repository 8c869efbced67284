// The file-transfer wire: the per-transfer key and the call proofs, the sealed frames that follow
// the plain first message of a transfer connection, the transfer call of a sync link, and the
// offer document.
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

#include <openssl/types.h>

#include "sync/lan_frame.h"

namespace tarno {

using TransferKey = std::array<std::uint8_t, 32>;
using TransferProof = std::array<std::uint8_t, 32>;

// L, the bytes after the length, lies in this range; anything else is refused before the body.
inline constexpr std::size_t kSealedMin = 17;
inline constexpr std::size_t kSealedMax = 2'097'152;
inline constexpr std::size_t kTransferTag = 16;
// The largest data payload a sender produces.
inline constexpr std::size_t kTransferChunk = 1'048'576;
inline constexpr std::size_t kOfferMaxFiles = 1'000;
inline constexpr std::string_view kResumeCap = "resume-v1";

enum class TransferKind : std::uint8_t {
  Offer = 1,
  Data = 2,
  End = 3,
  Stop = 4,
  // Where the sender goes on from, and the digest of a whole file (peers that offer resume only).
  ResumeFrom = 5,
  FileDigest = 6,
  Accept = 16,
  Decline = 17,
  Done = 18,
  Abort = 19,
};

// Stream bytes of the nonce.
inline constexpr std::uint8_t kSenderStream = 0;
inline constexpr std::uint8_t kReceiverStream = 1;

// The AES-256-GCM key of one transfer, both directions (sender first).
TransferKey derive_transfer_key(const TransferKey& peer_key, std::string_view sender_id,
                                std::string_view receiver_id, std::string_view transfer_id);
TransferProof transfer_call_proof(const TransferKey& peer_key, std::string_view sender_id,
                                  std::string_view receiver_id, std::string_view transfer_id);
TransferProof transfer_callback_proof(const TransferKey& peer_key, std::string_view receiver_id,
                                      std::string_view sender_id, std::string_view transfer_id);
// Constant-time checks over all 32 bytes.
bool verify_transfer_call_proof(const TransferKey& peer_key, std::string_view sender_id,
                                std::string_view receiver_id, std::string_view transfer_id,
                                std::span<const std::uint8_t> proof);
bool verify_transfer_callback_proof(const TransferKey& peer_key, std::string_view receiver_id,
                                    std::string_view sender_id, std::string_view transfer_id,
                                    std::span<const std::uint8_t> proof);

// How a failed read or write ends a transfer.
enum class IoClass : std::uint8_t { Timeout, Invalid, Lost };
struct IoError {
  IoClass kind = IoClass::Lost;
  std::string message;
};
inline constexpr std::string_view kBadFrameLength = "bad frame length";
inline constexpr std::string_view kFrameDidNotOpen = "frame did not open";

// Seals frames onto a socket; one buffer, reused for every frame.
class FrameSealer {
 public:
  FrameSealer(int fd, const TransferKey& key, std::uint8_t stream);
  ~FrameSealer();
  FrameSealer(const FrameSealer&) = delete;
  FrameSealer& operator=(const FrameSealer&) = delete;

  std::optional<IoError> send(TransferKind kind, std::span<const std::uint8_t> payload);
  std::optional<IoError> send(TransferKind kind, std::string_view payload = {});
  // Room for `size` payload bytes the caller fills before `send_prepared(kind, size)`, so file
  // content is read straight into the frame.
  std::span<std::uint8_t> prepare(std::size_t size);
  std::optional<IoError> send_prepared(TransferKind kind, std::size_t size);
  std::uint64_t counter() const { return counter_; }

 private:
  int fd_;
  std::uint8_t stream_;
  std::uint64_t counter_ = 0;
  EVP_CIPHER_CTX* ctx_ = nullptr;
  std::vector<std::uint8_t> buffer_;
};

struct OpenedFrame {
  TransferKind kind;
  std::span<const std::uint8_t> payload;  // valid until the next frame is opened
};
struct TransferEnd {};
using FrameResult = std::variant<OpenedFrame, TransferEnd, IoError>;

// Opens the other side's frames from a buffered reader; the buffer grows to the largest frame.
class FrameOpener {
 public:
  FrameOpener(LanReader& reader, const TransferKey& key, std::uint8_t stream);
  ~FrameOpener();
  FrameOpener(const FrameOpener&) = delete;
  FrameOpener& operator=(const FrameOpener&) = delete;

  FrameResult next();
  std::uint64_t counter() const { return counter_; }

 private:
  LanReader& reader_;
  std::uint8_t stream_;
  std::uint64_t counter_ = 0;
  EVP_CIPHER_CTX* ctx_ = nullptr;
  std::vector<std::uint8_t> buffer_;
};

// Writes every byte; a timed-out write is `Timeout`, anything else `Lost`.
std::optional<IoError> write_transfer_bytes(int fd, std::span<const std::uint8_t> bytes);

struct OfferFile {
  std::string name;
  std::uint64_t size = 0;
  std::optional<std::string> type;
};
struct Offer {
  std::vector<OfferFile> files;
  // Abilities beyond the plain protocol ("resume-v1"); readers without them ignore the key.
  std::vector<std::string> caps;
  // The transfer this one takes up again.
  std::optional<std::string> resumes;
};
// Keys in the order v, files (name, size, type), then caps and resumes when present.
std::string encode_offer(const Offer& offer);
// "v" 1, 1 to 1,000 files each with a text "name" and a whole "size"; other keys are ignored.
std::optional<Offer> parse_offer(std::span<const std::uint8_t> payload);

// SHA-256 of a stream of bytes, for the digests of resumed files.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void reset();
  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything so far; the running state goes on unchanged.
  std::array<std::uint8_t, 32> digest() const;

 private:
  EVP_MD_CTX* ctx_ = nullptr;
};
std::string hex_of(std::span<const std::uint8_t> bytes);

// Type 5, sent inside a sync link: sender id, transfer id, call proof.
struct TransferCall {
  std::string sender_id;
  std::string transfer_id;
  TransferProof proof{};
};
std::optional<std::vector<std::uint8_t>> encode_transfer_call(
    std::string_view sender_id, std::string_view transfer_id,
    std::span<const std::uint8_t, 32> proof);
std::optional<TransferCall> parse_transfer_call(std::span<const std::uint8_t> payload);

}  // namespace tarno
