// File-transfer keys, proofs, sealed frames and the offer document.
#include "transfer/transfer_protocol.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <nlohmann/json.hpp>

#include "core/json_depth.h"
#include "core/transfer_labels.h"

namespace tarno {
namespace {

// Derives per-transfer keys and proofs, seals and opens the frames of a transfer connection, and
// converts offers and call messages to and from bytes. Keys and proofs are the same labelled
// HMAC-SHA-256 and differ by label and by the order of the two parties. FrameSealer and
// FrameOpener each count frames and build the nonce from stream number and counter, so both ends
// must use the same key and stream and handle frames in the same order. The parsers check their
// input and answer nothing when a required part is wrong.
std::array<std::uint8_t, 32> labelled_mac(const TransferKey& key, std::string_view label,
                                          std::string_view first, std::string_view second,
                                          std::string_view transfer_id) {
  std::string message;
  message.reserve(label.size() + first.size() + second.size() + transfer_id.size() + 2);
  // With sender "a", receiver "b" and transfer "t" the message is the label followed by "a>b|t".
  // Swapping the parties gives "b>a|t" and so another MAC. The two separators are the 2 in the
  // reserve above.
  message.append(label).append(first).append(">").append(second).append("|").append(transfer_id);
  std::array<std::uint8_t, 32> out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &length);
  return out;
}

bool same_proof(const TransferProof& expected, std::span<const std::uint8_t> given) {
  // The length comes first because the comparison reads expected.size() bytes from both sides.
  // CRYPTO_memcmp takes the same time wherever the first difference lies.
  return given.size() == expected.size() &&
         CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

// Byte 0 is the stream, bytes 1 to 3 stay zero and bytes 4 to 11 hold the counter, highest byte
// first: counter 258 puts 1 in byte 10 and 2 in byte 11. GCM must not see a nonce twice under one
// key, so two directions sharing a key need different stream numbers.
std::array<std::uint8_t, 12> nonce_of(std::uint8_t stream, std::uint64_t counter) {
  std::array<std::uint8_t, 12> nonce{};
  nonce[0] = stream;
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
  return nonce;
}

// Sets cipher and key once; the nonce stays open and is set for each frame. The caller owns the
// context. A null result is kept by the sealer and opener and makes each send or open fail.
EVP_CIPHER_CTX* new_gcm(const TransferKey& key, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return nullptr;
  const int ok = encrypt ? EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr)
                         : EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
  if (ok != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

IoError read_error(const std::string& message) {
  // The time-out is recognised by its exact text. If the reader's wording changed, time-outs would
  // be reported as lost connections.
  return IoError{message == "timed out" ? IoClass::Timeout : IoClass::Lost, message};
}

}  // namespace

TransferKey derive_transfer_key(const TransferKey& peer_key, std::string_view sender_id,
                                std::string_view receiver_id, std::string_view transfer_id) {
  // The key depends on both parties, their order and the transfer id, so another transfer or the
  // opposite direction gets another key.
  return labelled_mac(peer_key, kTransferDirectionLabel, sender_id, receiver_id, transfer_id);
}

TransferProof transfer_call_proof(const TransferKey& peer_key, std::string_view sender_id,
                                  std::string_view receiver_id, std::string_view transfer_id) {
  return labelled_mac(peer_key, kTransferCallLabel, sender_id, receiver_id, transfer_id);
}

TransferProof transfer_callback_proof(const TransferKey& peer_key, std::string_view receiver_id,
                                      std::string_view sender_id, std::string_view transfer_id) {
  // The receiver comes first here, the reverse of the call proof, and the label differs as well,
  // so neither proof can stand in for the other.
  return labelled_mac(peer_key, kTransferCallBackLabel, receiver_id, sender_id, transfer_id);
}

bool verify_transfer_call_proof(const TransferKey& peer_key, std::string_view sender_id,
                                std::string_view receiver_id, std::string_view transfer_id,
                                std::span<const std::uint8_t> proof) {
  return same_proof(transfer_call_proof(peer_key, sender_id, receiver_id, transfer_id), proof);
}

bool verify_transfer_callback_proof(const TransferKey& peer_key, std::string_view receiver_id,
                                    std::string_view sender_id, std::string_view transfer_id,
                                    std::span<const std::uint8_t> proof) {
  return same_proof(transfer_callback_proof(peer_key, receiver_id, sender_id, transfer_id), proof);
}

// Loops because send may take only part of the bytes. After an error some of them may already be
// on their way, so the stream can stop in the middle of a frame.
std::optional<IoError> write_transfer_bytes(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // ends the process by default.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return IoError{IoClass::Lost, "failed to write whole buffer"};
    if (errno == EINTR) continue;
    // On a blocking socket this means the write time-out passed. That limit applies to each send
    // call, not to the whole buffer.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IoError{IoClass::Timeout, "timed out"};
    return IoError{IoClass::Lost, std::strerror(errno)};
  }
  return std::nullopt;
}

FrameSealer::FrameSealer(int fd, const TransferKey& key, std::uint8_t stream)
    : fd_(fd), stream_(stream), ctx_(new_gcm(key, true)) {}

FrameSealer::~FrameSealer() {
  EVP_CIPHER_CTX_free(ctx_);
}

// Lays out the frame as four length bytes, one kind byte, the payload and the tag, and returns the
// payload part so that callers can fill it without another copy. The buffer only grows. A later
// call may move it, so an earlier span must not be kept.
std::span<std::uint8_t> FrameSealer::prepare(std::size_t size) {
  const std::size_t whole = 4 + 1 + size + kTransferTag;
  if (buffer_.size() < whole) buffer_.resize(whole);
  return {buffer_.data() + 5, size};
}

std::optional<IoError> FrameSealer::send(TransferKind kind, std::span<const std::uint8_t> payload) {
  auto room = prepare(payload.size());
  // An empty payload may have a null pointer, which memcpy must not be given.
  if (!payload.empty()) std::memcpy(room.data(), payload.data(), payload.size());
  return send_prepared(kind, payload.size());
}

std::optional<IoError> FrameSealer::send(TransferKind kind, std::string_view payload) {
  return send(kind,
              std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

// Needs a prepare() call for at least `size` bytes first. A smaller size is fine, for example
// after a short read, because the tag is placed right behind the bytes actually used.
std::optional<IoError> FrameSealer::send_prepared(TransferKind kind, std::size_t size) {
  const std::size_t plain = 1 + size;
  const std::size_t length = plain + kTransferTag;
  // The length covers kind, payload and tag but not the four length bytes: a payload of 100 bytes
  // counts 101 plus the tag. The opener applies the same upper limit.
  if (length > kSealedMax || ctx_ == nullptr) return IoError{IoClass::Lost, "seal failed"};
  buffer_[4] = static_cast<std::uint8_t>(kind);
  const auto nonce = nonce_of(stream_, counter_);
  int out = 0;
  std::uint8_t* body = buffer_.data() + 4;
  // Passing no cipher and no key keeps those set at construction and changes only the nonce.
  // Encryption runs in place, and the tag can be fetched only after the final call.
  if (EVP_EncryptInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx_, body, &out, body, static_cast<int>(plain)) != 1 ||
      EVP_EncryptFinal_ex(ctx_, body + out, &out) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, kTransferTag, body + plain) != 1) {
    return IoError{IoClass::Lost, "seal failed"};
  }
  // Highest byte first and unencrypted, as the opener must know the length before it can open
  // anything: 300 goes out as 0, 0, 1, 44.
  for (int i = 0; i < 4; ++i) buffer_[i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  if (auto error = write_transfer_bytes(fd_, std::span(buffer_.data(), 4 + length))) return error;
  ++counter_;
  return std::nullopt;
}

FrameOpener::FrameOpener(LanReader& reader, const TransferKey& key, std::uint8_t stream)
    : reader_(reader), stream_(stream), ctx_(new_gcm(key, false)) {}

FrameOpener::~FrameOpener() {
  EVP_CIPHER_CTX_free(ctx_);
}

FrameResult FrameOpener::next() {
  auto filled = reader_.fill();
  if (!filled) return read_error(filled.error());
  // The end of the stream at a frame boundary is a result of its own, not an error.
  if (!*filled) return TransferEnd{};
  std::array<std::uint8_t, 4> head{};
  if (auto read = reader_.read_exact(head); !read) return read_error(read.error());
  const std::size_t length = (std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) |
                             (std::size_t{head[2]} << 8) | head[3];
  // Checked before the buffer grows, so a length from the peer cannot ask for up to 4 GB. The
  // lower limit matters for the subtraction of the tag and the kind byte below.
  if (length < kSealedMin || length > kSealedMax) {
    return IoError{IoClass::Invalid, std::string(kBadFrameLength)};
  }
  if (buffer_.size() < length) buffer_.resize(length);
  const std::span<std::uint8_t> frame(buffer_.data(), length);
  if (auto read = reader_.read_exact(frame); !read) return read_error(read.error());
  const std::size_t sealed = length - kTransferTag;
  const auto nonce = nonce_of(stream_, counter_);
  int out = 0;
  // Decrypts in place and stops at the first failing step. The bytes are not proven until the
  // final call has checked the tag, so nothing of the frame is used before that.
  const bool opened =
      ctx_ != nullptr && EVP_DecryptInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, kTransferTag, frame.data() + sealed) == 1 &&
      EVP_DecryptUpdate(ctx_, frame.data(), &out, frame.data(), static_cast<int>(sealed)) == 1 &&
      EVP_DecryptFinal_ex(ctx_, frame.data() + out, &out) == 1;
  if (!opened) return IoError{IoClass::Invalid, std::string(kFrameDidNotOpen)};
  // Counts opened frames, in step with the sealer. A frame that was dropped, repeated or moved
  // meets the wrong nonce and does not open.
  ++counter_;
  // The payload points into buffer_, so it holds only until the next call. The kind is cast as
  // received, and the caller has to deal with values it does not know.
  return OpenedFrame{static_cast<TransferKind>(frame[0]), frame.subspan(1, sealed - 1)};
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  reset();
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(ctx_);
}

void Sha256::reset() {
  // Initialising again drops whatever was hashed so far, so one object serves several files in
  // turn.
  if (ctx_ != nullptr) EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (ctx_ != nullptr) EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
}

std::array<std::uint8_t, 32> Sha256::digest() const {
  std::array<std::uint8_t, 32> out{};
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned int length = 0;
  // Finishing a digest ends its context, so a copy is finished instead and the running hash can
  // take more bytes afterwards.
  if (copy != nullptr && EVP_MD_CTX_copy_ex(copy, ctx_) == 1) {
    EVP_DigestFinal_ex(copy, out.data(), &length);
  }
  EVP_MD_CTX_free(copy);
  return out;
}

std::string hex_of(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    // High half first: 0xaf gives index 10, then 15, and so "af".
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

std::string encode_offer(const Offer& offer) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& file : offer.files) {
    nlohmann::ordered_json entry;
    entry["name"] = file.name;
    entry["size"] = file.size;
    // Optional parts are left out when unset, here and below, instead of being written as null.
    if (file.type) entry["type"] = *file.type;
    files.push_back(std::move(entry));
  }
  nlohmann::ordered_json doc;
  doc["v"] = 1;
  doc["files"] = std::move(files);
  if (!offer.caps.empty()) doc["caps"] = offer.caps;
  if (offer.resumes) doc["resumes"] = *offer.resumes;
  // A file name need not be valid UTF-8; bad bytes are replaced, where the default handler would
  // throw.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Strict on version, files, names and sizes, where one bad entry refuses the whole offer. Lenient
// on type, caps and resumes, where a value of the wrong type is passed over. Names are handed on
// as they were sent.
std::optional<Offer> parse_offer(std::span<const std::uint8_t> payload) {
  const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  // Runs before the parser, so deeply nested input is turned away without being parsed.
  if (json_nesting_exceeds(text)) return std::nullopt;
  // The false turns exceptions off; malformed text gives a discarded value, tested next.
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto v = doc.find("v");
  if (v == doc.end() || !v->is_number_integer() || v->get<std::int64_t>() != 1) {
    return std::nullopt;
  }
  const auto files = doc.find("files");
  if (files == doc.end() || !files->is_array() || files->empty() ||
      files->size() > kOfferMaxFiles) {
    return std::nullopt;
  }
  Offer offer;
  for (const auto& entry : *files) {
    if (!entry.is_object()) return std::nullopt;
    const auto name = entry.find("name");
    const auto size = entry.find("size");
    // The unsigned test also refuses sizes such as -1 or 1.5, so the conversion to 64 bits below
    // cannot change the value.
    if (name == entry.end() || !name->is_string() || size == entry.end() ||
        !size->is_number_unsigned()) {
      return std::nullopt;
    }
    OfferFile file{name->get<std::string>(), size->get<std::uint64_t>(), std::nullopt};
    if (const auto type = entry.find("type"); type != entry.end() && type->is_string()) {
      file.type = type->get<std::string>();
    }
    offer.files.push_back(std::move(file));
  }
  if (const auto caps = doc.find("caps"); caps != doc.end() && caps->is_array()) {
    for (const auto& cap : *caps) {
      if (cap.is_string()) offer.caps.push_back(cap.get<std::string>());
    }
  }
  if (const auto resumes = doc.find("resumes"); resumes != doc.end() && resumes->is_string()) {
    offer.resumes = resumes->get<std::string>();
  }
  return offer;
}

std::optional<std::vector<std::uint8_t>> encode_transfer_call(
    std::string_view sender_id, std::string_view transfer_id,
    std::span<const std::uint8_t, 32> proof) {
  // The same two conditions that parse_transfer_call checks, so a call it would refuse for them is
  // not sent.
  if (sender_id.empty() || !is_valid_lan_id(transfer_id)) return std::nullopt;
  const std::string_view fields[] = {
      sender_id, transfer_id,
      std::string_view(reinterpret_cast<const char*>(proof.data()), proof.size())};
  return encode_lan_message(LanMessageType::TransferCall, fields);
}

std::optional<TransferCall> parse_transfer_call(std::span<const std::uint8_t> payload) {
  const auto fields = decode_lan_message(payload, LanMessageType::TransferCall, 3);
  // The size test must come before the copy below, which reads exactly 32 bytes.
  if (!fields || (*fields)[0].empty() || (*fields)[2].size() != 32) return std::nullopt;
  auto sender = lan_field_text((*fields)[0]);
  auto id = lan_field_text((*fields)[1]);
  if (!sender || !id || !is_valid_lan_id(*id)) return std::nullopt;
  TransferCall call{std::move(*sender), std::move(*id), {}};
  // The proof is only copied here. Checking it needs the peer's key and is left to
  // verify_transfer_call_proof.
  std::memcpy(call.proof.data(), (*fields)[2].data(), 32);
  return call;
}

}  // namespace tarno
