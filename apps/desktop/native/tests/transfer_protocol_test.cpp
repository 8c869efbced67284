// File-transfer frames, proofs and offers, and the names received files are saved under.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "state/lan_state.h"
#include "transfer/transfer_names.h"
#include "transfer/transfer_protocol.h"

namespace tarno {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the transfer code in layers: sealed frames over a socket pair, the proofs of the call and
// the call back, the JSON offer, and the naming and placing of received files. The frame tests
// seal on one end and open on the other with the same key and stream number, so a refusal comes
// from the one thing a test changes. The placement tests work in a real temporary folder through
// an open directory handle, because links and existing names matter there.
TransferKey key_of(std::uint8_t fill) {
  TransferKey key{};
  key.fill(fill);
  return key;
}

// A connected pair of sockets rather than a pipe, because the tests use recv with MSG_WAITALL and
// shutdown, which work only on sockets. Both ends close with the struct.
struct Pipe {
  OwnedFd read_end;
  OwnedFd write_end;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
};

// Everything the sealer wrote, one entry per frame.
std::vector<Bytes> sealed_frames(std::uint8_t stream, const std::vector<std::string>& payloads) {
  Pipe pipe;
  FrameSealer sealer(pipe.write_end.get(), key_of(7), stream);
  std::vector<Bytes> frames;
  for (const auto& payload : payloads) {
    // A false result means there was no error. Each frame is read back before the next is sent, so
    // the socket buffer holds one frame at most.
    EXPECT_FALSE(sealer.send(TransferKind::Data, payload));
    Bytes head(4);
    EXPECT_EQ(::recv(pipe.read_end.get(), head.data(), 4, MSG_WAITALL), 4);
    // The head is a big-endian length that counts only the bytes after itself: 0, 0, 1, 2 gives
    // 258, so the whole frame takes 262 bytes.
    const std::size_t length =
        (std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) | (head[2] << 8) | head[3];
    Bytes frame = head;
    frame.resize(4 + length);
    EXPECT_EQ(::recv(pipe.read_end.get(), frame.data() + 4, length, MSG_WAITALL),
              static_cast<ssize_t>(length));
    frames.push_back(std::move(frame));
  }
  return frames;
}

// Opens `frames` in the order given as stream `stream`; the payload texts, then the error.
std::vector<std::string> open_in_order(std::uint8_t stream, const std::vector<Bytes>& frames) {
  Pipe pipe;
  // All frames are written before anything reads, so they must together fit in the socket's
  // buffer. Larger input would block here and needs a writer thread.
  for (const auto& frame : frames) EXPECT_FALSE(write_transfer_bytes(pipe.write_end.get(), frame));
  ::shutdown(pipe.write_end.get(), SHUT_WR);
  LanReader reader(pipe.read_end.get());
  FrameOpener opener(reader, key_of(7), stream);
  std::vector<std::string> seen;
  for (;;) {
    const auto result = opener.next();
    if (const auto* error = std::get_if<IoError>(&result)) {
      // The first error ends the list, so a refused frame hides whatever follows it. A clean end
      // adds no entry.
      seen.push_back("error: " + error->message);
      break;
    }
    if (std::holds_alternative<TransferEnd>(result)) break;
    const auto& frame = std::get<OpenedFrame>(result);
    seen.emplace_back(frame.payload.begin(), frame.payload.end());
  }
  return seen;
}

TEST(TransferFrames, FramesOpenOnlyInTheirPlaceOfTheirStream) {
  const auto frames = sealed_frames(kSenderStream, {"one", "two"});
  EXPECT_EQ(open_in_order(kSenderStream, frames), (std::vector<std::string>{"one", "two"}));
  const std::string refused = "error: frame did not open";
  // A repeated frame is refused although it opened a moment before, because it now stands in
  // second place.
  EXPECT_EQ(open_in_order(kSenderStream, {frames[0], frames[0]}),
            (std::vector<std::string>{"one", refused}));
  // Frame two fails in first place, and the list stops there, so only the error is seen.
  EXPECT_EQ(open_in_order(kSenderStream, {frames[1], frames[0]}),
            (std::vector<std::string>{refused}));
  // The key is the same here; the stream number alone makes the first frame fail.
  EXPECT_EQ(open_in_order(kReceiverStream, frames), (std::vector<std::string>{refused}));
}

TEST(TransferFrames, ALengthOutOfRangeIsRefusedBeforeTheBody) {
  // One length is too small, the other is one byte over 2 MiB (2,097,152). As heads they are 00 00
  // 00 10 and 00 20 00 01.
  for (const std::uint32_t length : {16u, 2'097'153u}) {
    Pipe pipe;
    // Only the length: a reader that went on to the body would meet the end of the stream.
    const Bytes head{static_cast<std::uint8_t>(length >> 24),
                     static_cast<std::uint8_t>(length >> 16),
                     static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    ASSERT_FALSE(write_transfer_bytes(pipe.write_end.get(), head));
    ::shutdown(pipe.write_end.get(), SHUT_WR);
    LanReader reader(pipe.read_end.get());
    FrameOpener opener(reader, key_of(7), kSenderStream);
    const auto result = opener.next();
    const auto* error = std::get_if<IoError>(&result);
    ASSERT_NE(error, nullptr) << length;
    EXPECT_EQ(error->message, "bad frame length");
    // The message and the kind together tell a refused length from a stream that ended early.
    EXPECT_EQ(error->kind, IoClass::Invalid);
  }
}

TEST(TransferFrames, TheLargestChunkFitsAndAnEmptyStreamEnds) {
  Pipe pipe;
  std::string chunk(kTransferChunk, 'x');
  std::vector<std::string> seen;
  // The writer needs its own thread: a full chunk may exceed the socket's buffer, and send would
  // then wait for a reader that has not started.
  std::thread writer([&] {
    FrameSealer sealer(pipe.write_end.get(), key_of(7), kSenderStream);
    EXPECT_FALSE(sealer.send(TransferKind::Data, chunk));
    ::shutdown(pipe.write_end.get(), SHUT_WR);
  });
  LanReader reader(pipe.read_end.get());
  FrameOpener opener(reader, key_of(7), kSenderStream);
  const auto first = opener.next();
  ASSERT_TRUE(std::holds_alternative<OpenedFrame>(first));
  EXPECT_EQ(std::get<OpenedFrame>(first).payload.size(), kTransferChunk);
  // Closing exactly between two frames counts as a normal end, not as an error.
  EXPECT_TRUE(std::holds_alternative<TransferEnd>(opener.next()));
  writer.join();
}

TEST(TransferProofs, ACallBackProofOverSwappedIdsIsRejected) {
  const auto key = key_of(3);
  const auto proof = transfer_callback_proof(key, "receiver", "sender", "t1");
  EXPECT_TRUE(verify_transfer_callback_proof(key, "receiver", "sender", "t1", proof));
  // The order of the two ids is part of the proof, so one made for one direction cannot serve for
  // the other.
  EXPECT_FALSE(verify_transfer_callback_proof(key, "sender", "receiver", "t1", proof));
  const auto swapped = transfer_callback_proof(key, "sender", "receiver", "t1");
  EXPECT_FALSE(verify_transfer_callback_proof(key, "receiver", "sender", "t1", swapped));
  // The call proof and the transfer key use labels of their own.
  EXPECT_NE(transfer_call_proof(key, "sender", "receiver", "t1"),
            transfer_callback_proof(key, "sender", "receiver", "t1"));
  EXPECT_NE(derive_transfer_key(key, "sender", "receiver", "t1"),
            transfer_call_proof(key, "sender", "receiver", "t1"));
  const auto call = transfer_call_proof(key, "sender", "receiver", "t1");
  EXPECT_TRUE(verify_transfer_call_proof(key, "sender", "receiver", "t1", call));
  // The first 31 bytes of a correct proof are refused: a matching prefix is not enough.
  EXPECT_FALSE(
      verify_transfer_call_proof(key, "sender", "receiver", "t1", std::span(call.data(), 31)));
}

TEST(TransferProofs, ACallRoundTripsAndABadOneDoesNotParse) {
  const auto proof = transfer_call_proof(key_of(1), "a", "b", "id-1");
  const auto message = encode_transfer_call("a", "id-1", proof);
  ASSERT_TRUE(message);
  const auto call = parse_transfer_call(*message);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->sender_id, "a");
  EXPECT_EQ(call->transfer_id, "id-1");
  EXPECT_EQ(call->proof, proof);
  // The space makes the id invalid, and the encoder refuses it before any message exists.
  EXPECT_FALSE(encode_transfer_call("a", "bad id", proof));
  // One extra byte spoils a valid message, so the parser must account for the whole input.
  Bytes trailing = *message;
  trailing.push_back(0);
  EXPECT_FALSE(parse_transfer_call(trailing));
}

// Views the text as bytes without copying, so the span is valid only during this call.
std::optional<Offer> offer_of(const std::string& text) {
  return parse_offer(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(TransferOffers, TheOfferChecks) {
  std::string many = R"({"v":1,"files":[)";
  // The comma goes before every entry but the first, which keeps the JSON well formed. The list is
  // then refused for its 1001 entries and not for its syntax.
  for (int i = 0; i < 1001; ++i) many += std::string(i ? "," : "") + R"({"name":"a","size":1})";
  many += "]}";
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {R"({"v":2,"files":[{"name":"a","size":1}]})", false},
      {R"({"v":1,"files":[]})", false},
      {many, false},
      {R"({"v":1,"files":[{"name":"a"}]})", false},
      {R"({"v":1,"files":[{"size":1}]})", false},
      {R"({"v":1,"files":[{"name":"a","size":-1}]})", false},
      {"[[[[", false},
      {R"({"v":1,"files":[{"name":"a","size":1}],"other":true})", true},
  };
  // The last case is the one accepted: an unknown key is ignored, while a wrong version, an empty
  // list, a missing name or size and a negative size each refuse the whole offer.
  for (const auto& c : cases) EXPECT_EQ(offer_of(c.text).has_value(), c.accepted) << c.text;
}

TEST(TransferOffers, KeysGoInOrderAndTypeIsOptional) {
  Offer offer;
  offer.files = {{"a.txt", 3, "text/plain"}, {"b", 0, std::nullopt}};
  const auto text = encode_offer(offer);
  // Compared as text, so the order of the keys counts. An absent type leaves its key out instead
  // of writing null, and a size of 0 is valid.
  EXPECT_EQ(
      text,
      R"({"v":1,"files":[{"name":"a.txt","size":3,"type":"text/plain"},{"name":"b","size":0}]})");
  const auto parsed = offer_of(text);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->files.size(), 2u);
  EXPECT_EQ(parsed->files[0].type, "text/plain");
  EXPECT_EQ(parsed->files[1].type, std::nullopt);
}

TEST(TransferNames, OfferedNamesAreMadeSafe) {
  const std::string letters296(296, 'a');
  // 269 letters and the suffix of 30 make 299 bytes, over the limit of 200.
  const std::string stem300(269, 'b');
  const std::string suffix30 = "." + std::string(29, 's');
  const struct {
    std::string offered;
    std::string safe;
  } cases[] = {
      {"../../Windows/system.ini", "system.ini"},
      {"..\\..\\boot.ini", "boot.ini"},
      {"a:b?.txt", "a_b_.txt"},
      {"  .hidden. ", "hidden"},
      {"....", "file"},
      {"", "file"},
      {"con.txt", "_con.txt"},
      {"LPT9", "_LPT9"},
      {"com1.tar.gz", "com1.tar.gz"},
      {"tab\there\xc2\x85.txt", "tab_here_.txt"},
      {letters296 + ".pdf", std::string(196, 'a') + ".pdf"},
      {stem300 + suffix30, std::string(200, 'b')},
  };
  // Over 200 bytes the stem is cut and a short extension kept: 196 letters and ".pdf". The 30-byte
  // suffix is not kept, leaving 200 letters of the stem. The two bytes c2 85 are one control
  // character and become one underscore.
  for (const auto& c : cases) EXPECT_EQ(sanitize_offer_file_name(c.offered), c.safe) << c.offered;
  // A cut never splits a character.
  const std::string wide = std::string(199, 'x') + "\xc3\xa9" + "yy";
  // The two-byte character fills bytes 200 and 201, across the limit, so it is dropped whole and
  // 199 bytes remain.
  EXPECT_EQ(sanitize_offer_file_name(wide), std::string(199, 'x'));
}

class TransferPlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's in place, so the pattern must be a mutable
    // string.
    std::string pattern = (std::filesystem::temp_directory_path() / "transfer-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    dir_.reset(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  void make(const std::string& name, const std::string& text = "old") {
    std::ofstream(folder_ / name) << text;
  }
  // A missing file reads as an empty string, which matches neither "old" nor "new".
  std::string read(const std::string& name) {
    std::ifstream in(folder_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path folder_;
  OwnedFd dir_;
};

TEST_F(TransferPlacementTest, AFinishedFileTakesTheFirstFreeName) {
  const struct {
    std::vector<std::string> present;
    std::string safe;
    std::string placed;
  } cases[] = {
      {{"report.pdf", "report (1).pdf"}, "report.pdf", "report (2).pdf"},
      {{"notes"}, "notes", "notes (1)"},
      {{}, ".bashrc", ".bashrc"},
      {{".bashrc"}, ".bashrc", ".bashrc (1)"},
  };
  // With "report.pdf" and "report (1).pdf" taken, the next free number is 2. The number goes
  // before the extension, but the leading dot of ".bashrc" starts no extension, so there it goes
  // at the end.
  for (const auto& c : cases) {
    for (const auto& name : c.present) make(name);
    make(".part", "new");
    EXPECT_EQ(place_under_free_name(dir_.get(), ".part", c.safe), c.placed);
    EXPECT_EQ(read(c.placed), "new");
    // The files already present must keep their text: placing never overwrites.
    for (const auto& name : c.present) EXPECT_EQ(read(name), "old");
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directory(folder_);
    // The old handle still refers to the deleted directory, not to the new one at the same path,
    // so each round needs a fresh one.
    dir_.reset(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
}

TEST_F(TransferPlacementTest, ADanglingLinkHoldsItsName) {
  std::filesystem::create_symlink(folder_ / "nowhere", folder_ / "a.txt");
  make(".part", "new");
  // A check that follows links would find no file behind "a.txt" and take the name as free. The
  // link itself must count as taken.
  EXPECT_EQ(place_under_free_name(dir_.get(), ".part", "a.txt"), "a (1).txt");
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "a.txt"));
  // Nothing was written through the link to its target either.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "nowhere"));
}

}  // namespace
}  // namespace tarno
