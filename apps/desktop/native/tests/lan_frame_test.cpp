// Local-network frames, handshake messages, the id rule and the address classes.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/lan_state.h"
#include "sync/lan_address.h"
#include "sync/lan_frame.h"

namespace tarno {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the characters only, with no terminating zero, so the result compares equal to a payload
// of exactly that text.
Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Builds the four-byte, big-endian length by hand, so the expected bytes don't depend on the
// encoder under test. Each cast keeps the low 8 bits of the shifted value: 16'385 is 0x4001 and
// becomes 0, 0, 64, 1.
Bytes length_prefix(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

// A stream holding `sent`, then its end.
struct Stream {
  // Both ends are owned here, so a reader built on `ours.get()` must not be used after the Stream
  // is gone.
  OwnedFd ours;
  OwnedFd theirs;
  explicit Stream(const Bytes& sent) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ours.reset(fds[0]);
    theirs.reset(fds[1]);
    // Small streams fit the socket's buffer, so they can be written before anything reads.
    EXPECT_TRUE(write_all(theirs.get(), sent).ok());
    ::shutdown(theirs.get(), SHUT_WR);
  }
};

// The limit is inclusive: a length of 16'384 passes and 16'385 fails.
TEST(LanFrame, FirstFrameLimitIsSixteenKibibytes) {
  struct Case {
    std::uint32_t length;
    bool accepted;
  };
  for (const Case c : {Case{16'384, true}, Case{16'385, false}}) {
    Bytes sent = length_prefix(c.length);
    // The body is capped at 16'384 bytes, so the refused case is one byte short of what its prefix
    // announces. Reading it would fail even without a limit, which is why the error text is
    // compared below.
    sent.resize(sent.size() + std::min<std::size_t>(c.length, 16'384), 'x');
    Stream stream(sent);
    LanReader reader(stream.ours.get());
    const auto read = read_lan_frame(reader, kLanFirstFrameLimit);
    ASSERT_EQ(read.ok(), c.accepted) << c.length;
    if (c.accepted) {
      EXPECT_EQ(std::get<Bytes>(*read).size(), c.length);
    } else {
      // This text tells a refusal by length from a stream that merely ended too early.
      EXPECT_EQ(read.error(), "LAN frame exceeds the size limit");
    }
  }
}

TEST(LanFrame, EndsCleanlyBetweenFramesAndFailsInsideALength) {
  // Two frames back to back: a bare zero length, then "hi" with length 2.
  Bytes sent = length_prefix(0);
  const Bytes second = {0, 0, 0, 2, 'h', 'i'};
  sent.insert(sent.end(), second.begin(), second.end());
  Stream stream(sent);
  LanReader reader(stream.ours.get());
  auto empty = read_lan_frame(reader, kLanMaxFrame);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(std::get<Bytes>(*empty).empty());  // a valid empty payload
  auto hi = read_lan_frame(reader, kLanMaxFrame);
  ASSERT_TRUE(hi.ok());
  EXPECT_EQ(std::get<Bytes>(*hi), bytes_of("hi"));
  // An end that falls exactly between frames is a successful read holding LanEndOfStream, not an
  // error and not an empty payload. Callers have to tell these three apart.
  auto end = read_lan_frame(reader, kLanMaxFrame);
  ASSERT_TRUE(end.ok());
  EXPECT_TRUE(std::holds_alternative<LanEndOfStream>(*end));

  // Only two of the four length bytes arrive, so the end falls inside a frame and counts as a
  // failure.
  Stream cut(Bytes{0, 0});
  LanReader cut_reader(cut.ours.get());
  EXPECT_FALSE(read_lan_frame(cut_reader, kLanMaxFrame).ok());
  // The length announces 3 bytes and one follows: a cut payload fails too and is not returned in
  // part.
  Stream short_payload(Bytes{0, 0, 0, 3, 'a'});
  LanReader short_reader(short_payload.ours.get());
  EXPECT_FALSE(read_lan_frame(short_reader, kLanMaxFrame).ok());
}

// The largest payload gains 4 bytes of length in front, and 16'777'216 is 0x01000000, so the
// prefix is 1, 0, 0, 0. One byte more gives no frame at all.
TEST(LanFrame, PayloadsUpToSixteenMebibytesAreFramed) {
  const Bytes largest(kLanMaxFrame, 7);
  const auto framed = frame_lan_payload(largest);
  ASSERT_TRUE(framed.has_value());
  EXPECT_EQ(framed->size(), kLanMaxFrame + 4);
  EXPECT_EQ(Bytes(framed->begin(), framed->begin() + 4), length_prefix(16'777'216));
  EXPECT_FALSE(frame_lan_payload(Bytes(kLanMaxFrame + 1, 7)).has_value());
}

// Both frames are in the socket before the first read, so the reader may already have taken bytes
// of the second one into its buffer. Those bytes can't be read from the descriptor again: whoever
// continues the stream must get the reader by move, not build a new one on the same descriptor.
TEST(LanFrame, ReaderKeepsBytesBehindTheFirstFrameForTheLink) {
  Bytes sent = length_prefix(1);
  sent.push_back('a');
  const Bytes next = {0, 0, 0, 1, 'b'};
  sent.insert(sent.end(), next.begin(), next.end());
  Stream stream(sent);
  LanReader reader(stream.ours.get());
  ASSERT_TRUE(read_lan_frame(reader, kLanFirstFrameLimit).ok());
  LanReader handed_on = std::move(reader);
  auto b = read_lan_frame(handed_on, kLanMaxFrame);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(std::get<Bytes>(*b), bytes_of("b"));
}

// Gives the payload without its length prefix, the form the parser takes. The result is
// dereferenced unchecked, so both fields must be short enough to encode; an empty id or invalid
// UTF-8 still encodes here.
Bytes hello_payload(std::string_view tag, std::string_view id) {
  const std::string_view fields[] = {tag, id};
  return *encode_lan_message(LanMessageType::Hello, fields);
}

TEST(LanMessage, HelloParsing) {
  const auto parsed = parse_lan_hello(hello_payload("", "AB+c/0123456"));
  ASSERT_TRUE(parsed.has_value());  // an empty tag, and an id that breaks the LAN id rule
  EXPECT_EQ(parsed->tag, "");
  EXPECT_EQ(parsed->device_id, "AB+c/0123456");

  // One byte behind the last field is enough to refuse the whole message.
  Bytes trailing = hello_payload("tag", "id");
  trailing.push_back(0);
  // The byte 0xff can't occur in UTF-8. The encoder lets it through, so the parser has to refuse
  // it.
  const Bytes not_utf8 = hello_payload("t", "\xff");
  // Type 1, then a field of length 3 and its text, but no second field for the id.
  Bytes one_field = {1, 3, 't', 'a', 'g'};
  for (const Bytes& refused :
       {trailing, hello_payload("tag", ""), not_utf8, one_field, Bytes{}, Bytes{2, 0, 1, 'x'}}) {
    EXPECT_FALSE(parse_lan_hello(refused).has_value());
  }
}

TEST(LanMessage, EncodersRefuseLongFieldsAndBadIds) {
  // One more than a single length byte can express.
  const std::string long_field(256, 'x');
  const std::string_view fields[] = {long_field};
  EXPECT_FALSE(encode_lan_message(LanMessageType::Hello, fields).has_value());
  // The frame encoder is stricter than encode_lan_message, which accepts an empty id.
  EXPECT_FALSE(encode_lan_hello_frame("tag", "").has_value());
  EXPECT_FALSE(encode_lan_hello_frame(long_field, "id").has_value());
  EXPECT_FALSE(encode_transfer_open_frame("t", "", "abc").has_value());
  EXPECT_FALSE(encode_transfer_open_frame("t", "me", "a b").has_value());

  const std::array<std::uint8_t, 32> proof{1, 2, 3};
  const auto frame = encode_transfer_callback_frame("tag", "me", "tr_1-x", proof);
  ASSERT_TRUE(frame.has_value());
  // The encoders return whole frames while the parsers take payloads, so the four length bytes are
  // skipped.
  const auto parsed = parse_transfer_callback(std::span(*frame).subspan(4));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->transfer_id, "tr_1-x");
  EXPECT_EQ(parsed->proof, proof);
  const auto open = encode_transfer_open_frame("tag", "me", "t1");
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(parse_transfer_open(std::span(*open).subspan(4))->opener_id, "me");
}

// 1 to 64 characters; letters, digits, "_" and "-" pass, while space, "/" and "+" don't.
TEST(LanMessage, LanIdRule) {
  struct Case {
    std::string id;
    bool valid;
  };
  const Case cases[] = {{"a", true},    {std::string(64, 'a'), true},  {"Az09_-", true},
                        {"", false},    {std::string(65, 'a'), false}, {"a b", false},
                        {"a/b", false}, {"AB+c/0123456", false}};
  for (const auto& c : cases) EXPECT_EQ(is_valid_lan_id(c.id), c.valid) << c.id;
}

TEST(LanAddress, ClassesAndRanks) {
  struct Case {
    std::string address;
    std::string_view name;
    std::optional<int> rank;
    bool inbound;
  };
  const Case cases[] = {
      {"10.1.2.3", "ipv4-private", 0, true},     {"172.16.0.1", "ipv4-private", 0, true},
      {"192.168.1.5", "ipv4-private", 0, true},  {"169.254.1.1", "ipv4-link-local", 1, true},
      {"127.0.0.1", "ipv4-loopback", 2, true},   {"::1", "ipv6-loopback", 3, true},
      {"fd00::1", "ipv6-unique-local", 4, true}, {"fe80::1", "ipv6-link-local", {}, true},
      {"100.64.0.1", "ipv4-cgnat", {}, false},   {"8.8.8.8", "ipv4-public", {}, false},
      {"172.32.0.1", "ipv4-public", {}, false},  {"2001:db8::1", "ipv6-global", {}, false},
  };
  for (const auto& c : cases) {
    const auto cls = classify_lan_address(c.address);
    ASSERT_TRUE(cls.has_value()) << c.address;
    EXPECT_EQ(cls->name, c.name) << c.address;
    EXPECT_EQ(cls->dial_rank, c.rank) << c.address;
    EXPECT_EQ(cls->inbound, c.inbound) << c.address;
  }
  EXPECT_FALSE(classify_lan_address("not an address").has_value());
  // The brackets keep the address's own colons apart from the one before the port.
  EXPECT_EQ(lan_endpoint_text("fd00::1", 80), "[fd00::1]:80");
}

// A refused entry leaves the count at 4, so only admitted callers may call leave_incoming.
// Callback dials have a limit of their own: four are admitted while the incoming slots are full.
TEST(TransferShared, AdmissionRefusesTheFifth) {
  TransferShared shared;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(try_enter_incoming(shared));
  EXPECT_FALSE(try_enter_incoming(shared));
  EXPECT_EQ(shared.incoming.load(), 4u);
  leave_incoming(shared);
  EXPECT_TRUE(try_enter_incoming(shared));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(try_enter_callback_dial(shared));
  EXPECT_FALSE(try_enter_callback_dial(shared));
  EXPECT_EQ(shared.callback_dials.load(), 4u);
}

// Registering an id again puts a new entry in place of the old one. Keys are swapped as a complete
// map, so a peer absent from the new map loses its key.
TEST(TransferShared, RegistryReplacesByIdAndKeysAsAWhole) {
  TransferShared shared;
  EXPECT_EQ(find_transfer(shared, "t"), nullptr);
  EXPECT_FALSE(transfer_key_for_peer(shared, "p").has_value());
  const auto first = register_transfer(shared, "t");
  const auto second = register_transfer(shared, "t");
  EXPECT_EQ(find_transfer(shared, "t"), second);
  EXPECT_NE(first, second);
  remove_transfer(shared, "t");
  EXPECT_EQ(find_transfer(shared, "t"), nullptr);
  replace_transfer_keys(shared, {{"p", {}}});
  EXPECT_TRUE(transfer_key_for_peer(shared, "p").has_value());
  replace_transfer_keys(shared, {});
  EXPECT_FALSE(transfer_key_for_peer(shared, "p").has_value());
}

}  // namespace
}  // namespace tarno
