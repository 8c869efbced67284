// The worker line protocol: the strict reader, the exact writer and the line reader; the streaming
// text decoder, the GPU-layer and thread settings and the hardware probe on a fixture tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "llm/hardware_probe.h"
#include "llm/worker_protocol.h"
#include "llm_worker/llm_worker.h"
#include "llm_worker/utf8_stream.h"

namespace fs = std::filesystem;

namespace tarno {
namespace {

// Key order, blanks around the object and unknown keys do not matter. A missing key, a repeated
// known key, a wrong type, a different letter case or any other text after the object rejects the
// line.
TEST(WorkerProtocol, RequestsAreReadStrictly) {
  const GenerateRequest g{"a", "s", "u", 7};
  // An empty expected value means the line must be rejected. The token count is an unsigned 64-bit
  // integer: 18446744073709551615 is read and one more is refused, not wrapped. 1e2 is refused
  // although it equals 100, since only a plain integer counts. Repeating "id" rejects a line, but
  // the repeated "k" inside an ignored value does not.
  struct Case {
    const char* line;
    std::optional<WorkerRequest> expected;
  } cases[] = {
      {R"({"cmd":"generate","id":"a","system":"s","user":"u","max_output_tokens":7})", g},
      {R"({"max_output_tokens":7,"user":"u","system":"s","id":"a","cmd":"generate"})", g},
      {" \t{\"cmd\":\"generate\",\"id\":\"a\",\"system\":\"s\",\"user\":\"u\","
       "\"max_output_tokens\":7}  \r\n ",
       g},
      {R"({"cmd":"generate","id":"a","system":"s","user":"u","max_output_tokens":7,"x":[1]})", g},
      {R"({"cmd":"generate","id":"a","system":"s","user":"u","max_output_tokens":18446744073709551615})",
       GenerateRequest{"a", "s", "u", 18446744073709551615ull}},
      {R"({"cmd":"generate","id":"a","system":"s","user":"u"})", std::nullopt},
      {R"({"cmd":"generate","id":"a","system":"s","user":"u","max_output_tokens":-1})",
       std::nullopt},
      {R"({"cmd":"generate","id":"a","system":"s","user":"u","max_output_tokens":1.5})",
       std::nullopt},
      {R"({"cmd":"generate","id":"a","system":"s","user":"u","max_output_tokens":1e2})",
       std::nullopt},
      {R"({"cmd":"generate","id":"a","system":"s","user":"u","max_output_tokens":null})",
       std::nullopt},
      {R"({"cmd":"generate","id":"a","system":"s","user":"u","max_output_tokens":18446744073709551616})",
       std::nullopt},
      {R"({"cmd":"Generate","id":"a","system":"s","user":"u","max_output_tokens":7})",
       std::nullopt},
      {R"({"cmd":"generate","id":"a","id":"b","system":"s","user":"u","max_output_tokens":7})",
       std::nullopt},
      {R"({"cmd":"generate","id":null,"system":"s","user":"u","max_output_tokens":7})",
       std::nullopt},
      {R"({"cmd":"cancel"})", std::nullopt},
      {R"({"cmd":"cancel","id":"r","extra":[1,[2,{"k":"v","k":"w"}]]})", CancelRequest{"r"}},
      {R"({"id":"r","cmd":"cancel"})", CancelRequest{"r"}},
      {R"({"cmd":"cancel","id":"r"}x)", std::nullopt},
      {R"({"cmd":"cancel","id":"r"},)", std::nullopt},
      {R"(["cancel","r"])", std::nullopt},
      {R"("cancel")", std::nullopt},
      {R"({"cmd":7,"id":"r"})", std::nullopt},
      {R"({"id":"r"})", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_worker_request(c.line);
    // Once both sides agree on having a value, skipping the rejected lines leaves only cases where
    // both can be dereferenced below.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.line;
    if (!got) continue;
    // The kinds must match before std::get reads the expected value, which would throw for the
    // other alternative.
    ASSERT_EQ(got->index(), c.expected->index()) << c.line;
    if (auto* a = std::get_if<GenerateRequest>(&*got)) {
      const auto& b = std::get<GenerateRequest>(*c.expected);
      EXPECT_EQ(std::tie(a->id, a->system, a->user, a->max_output_tokens),
                std::tie(b.id, b.system, b.user, b.max_output_tokens))
          << c.line;
    } else {
      EXPECT_EQ(std::get<CancelRequest>(*got).id, std::get<CancelRequest>(*c.expected).id);
    }
  }
}

TEST(WorkerProtocol, EventsAreReadStrictly) {
  // The same strictness as for requests: "cancelled":1 is not taken as true, "Ready" is not
  // "ready", and a repeated "message" rejects the line. A carriage return or blanks at the end are
  // allowed, and an empty id is valid for an error.
  struct Case {
    std::string line;
    std::optional<WorkerEvent> expected;
  } cases[] = {
      {R"({"kind":"token","id":"a","text":"x"})", WorkerEvent::token("a", "x")},
      {R"({"kind":"token","id":"a","text":"x"}   )", WorkerEvent::token("a", "x")},
      {"{\"kind\":\"token\",\"id\":\"a\",\"text\":\"x\"}\r", WorkerEvent::token("a", "x")},
      {R"({"kind":"token","id":"a","text":"x"}z)", std::nullopt},
      {R"({"kind":"ready","extra":{"a":[1,2]}})", WorkerEvent::ready()},
      {R"({"cancelled":true,"id":"a","kind":"done"})", WorkerEvent::done("a", true)},
      {R"({"kind":"done","id":"a","cancelled":1})", std::nullopt},
      {R"({"kind":"done","id":"a"})", std::nullopt},
      {R"({"kind":"error","id":"","message":"m"})", WorkerEvent::error("", "m")},
      {R"({"kind":"error","id":"","message":"m","message":"n"})", std::nullopt},
      {R"({"kind":"Ready"})", std::nullopt},
      {R"({"kind":"token","id":"a","text":"x\ny\"z"})", WorkerEvent::token("a", "x\ny\"z")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_worker_event(c.line), c.expected) << c.line;

  // An ignored value whose innermost array is nested `depth` levels deep: inside the line's object
  // and depth - 1 arrays. 127 levels are read; one more rejects the line.
  auto nested = [](int depth) {
    // For depth 2 this gives {"kind":"ready","x":[[]]}.
    return R"({"kind":"ready","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  // The object itself counts as well: 127 arrays inside it make 128 open levels, the most the
  // reader takes. The limit holds even though the value under "x" is ignored.
  EXPECT_TRUE(parse_worker_event(nested(127)).has_value());
  EXPECT_FALSE(parse_worker_event(nested(128)).has_value());
}

// The keys come in a fixed order without blanks, so the expected lines can be compared as whole
// strings.
TEST(WorkerProtocol, WriterGivesTheCompactFormWithExactEscapes) {
  EXPECT_EQ(worker_event_to_json(WorkerEvent::token("a", "x\ny")),
            R"({"kind":"token","id":"a","text":"x\ny"})");
  EXPECT_EQ(worker_event_to_json(WorkerEvent::token("a", std::string("\x01\t\r\b\f\"\\\x1f", 8))),
            R"({"kind":"token","id":"a","text":"\u0001\t\r\b\f\"\\\u001f"})");
  EXPECT_EQ(worker_event_to_json(WorkerEvent::token("a", "Grüße → 東京 🙂")),
            R"({"kind":"token","id":"a","text":"Grüße → 東京 🙂"})");
  EXPECT_EQ(worker_event_to_json(WorkerEvent::ready()), R"({"kind":"ready"})");
  EXPECT_EQ(worker_event_to_json(WorkerEvent::done("q", true)),
            R"({"kind":"done","id":"q","cancelled":true})");
  EXPECT_EQ(worker_event_to_json(WorkerEvent::error("", "No.")),
            R"({"kind":"error","id":"","message":"No."})");
  EXPECT_EQ(worker_request_to_json(GenerateRequest{"i", "s", "u\n", 5}),
            R"({"cmd":"generate","id":"i","system":"s","user":"u\n","max_output_tokens":5})");
  EXPECT_EQ(worker_request_to_json(CancelRequest{"i"}), R"({"cmd":"cancel","id":"i"})");
  // Whatever the writer makes, the reader takes back unchanged.
  const auto event = WorkerEvent::token("\x7f", std::string("a\0b\x1b", 4));
  EXPECT_EQ(parse_worker_event(worker_event_to_json(event)), event);
}

// One carriage return before the line feed is dropped, so "three\r\r\n" gives "three\r". An empty
// line is kept, and text after the last line feed is still returned when the input ends.
TEST(WorkerProtocol, LineReaderSplitsOnLineFeedsAcrossReads) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string big(20000, 'x');
  // Writing from a second thread lets the reader run while data is still coming. The text is 20023
  // bytes, sent in seven pieces, so the long line spans several writes. The thread must close its
  // end when done, or the reader would wait forever for the end of the input.
  std::thread writer([&] {
    const std::string text = "one\r\ntwo\n\n" + big + "\nthree\r\r\nlast";
    for (std::size_t at = 0; at < text.size(); at += 3000) {
      const auto part = text.substr(at, 3000);
      // A piece of 3000 bytes is below the 4096 that Linux writes to a pipe as a unit, so a
      // blocking write takes it whole.
      ASSERT_EQ(::write(fds[1], part.data(), part.size()), static_cast<ssize_t>(part.size()));
    }
    ::close(fds[1]);
  });
  LineReader reader(fds[0]);
  std::vector<std::string> lines;
  while (auto line = reader.next()) lines.push_back(*line);
  writer.join();
  ::close(fds[0]);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", big, "three\r", "last"}));
}

TEST(WorkerText, CutCharactersWaitAndBrokenBytesBecomeReplacements) {
  // Each feed returns the text that is complete so far. E6 9D waits for B1 and then gives 東, but
  // when "a" follows instead, the two cut bytes become one replacement character. C0 can start no
  // character, so C0 AF gives two replacements, and the surrogate ED A0 80 gives three. The split
  // literals keep a following "a" from being read as part of the hex escape.
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> expected;
  } cases[] = {
      {{"ab", "c"}, {"ab", "c"}},
      {{"\xE6\x9D",
        "\xB1"
        "x"},
       {"", "東x"}},
      {{"\xF0", "\x9F", "\x99", "\x82"}, {"", "", "", "🙂"}},
      {{"\xFF"
        "a"},
       {"\xEF\xBF\xBD"
        "a"}},
      {{"\xE6\x9D"
        "a"},
       {"\xEF\xBF\xBD"
        "a"}},
      {{"\xC0\xAF"}, {"\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {{"\xED\xA0\x80"}, {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {{"é", "\xC3"}, {"é", ""}},
  };
  for (const auto& c : cases) {
    // A new stream for each case, because bytes left waiting by one would be put before the next.
    Utf8Stream stream;
    std::vector<std::string> got;
    for (const auto& p : c.pieces) got.push_back(stream.feed(p));
    EXPECT_EQ(got, c.expected);
  }
}

TEST(WorkerSettings, GpuLayersAndThreads) {
  // The value is read as an unsigned 32-bit number and then capped at the largest signed one:
  // 4294967295 gives 2147483647, while 4294967296 does not fit and gives 0. A leading plus is
  // accepted; a minus, a blank or an empty text gives 0.
  struct Case {
    std::optional<std::string> value;
    std::int32_t layers;
  } cases[] = {{"999", 999},
               {"+12", 12},
               {"-1", 0},
               {" 5", 0},
               {"5 ", 0},
               {"abc", 0},
               {"", 0},
               {"+", 0},
               {std::nullopt, 0},
               {"4294967296", 0},
               {"4294967295", 2147483647},
               {"3000000000", 2147483647},
               {"2147483647", 2147483647},
               {"2147483646", 2147483646},
               {"0", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(parse_gpu_layers(c.value), c.layers) << c.value.value_or("(unset)");
  // The result stays between 1 and 4 and does not exceed the processor count unless that is 0.
  // Unset with 16 processors gives 4, "4" with 2 gives 2, and a count of 0 still gives 1.
  EXPECT_EQ(llm_worker_threads(std::nullopt, 16), 4);
  EXPECT_EQ(llm_worker_threads(std::nullopt, 2), 2);
  EXPECT_EQ(llm_worker_threads(std::nullopt, 0), 1);
  EXPECT_EQ(llm_worker_threads("1", 16), 1);
  EXPECT_EQ(llm_worker_threads("4", 2), 2);
  EXPECT_EQ(llm_worker_threads("9", 16), 4);
}

TEST(WorkerSettings, ProcessorsAreCountedInTheAffinityMask) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  // The third argument is the answer when the mask tells nothing, either because no bit is set or
  // because there is no mask.
  EXPECT_EQ(processors_in_mask(&mask, sizeof mask, 8), 8u);
  EXPECT_EQ(processors_in_mask(nullptr, sizeof mask, 8), 8u);
  CPU_SET(0, &mask);
  EXPECT_EQ(processors_in_mask(&mask, sizeof mask, 8), 1u);
  CPU_SET(5, &mask);
  // The last bit the fixed set can hold: with 0 and 5 that makes three, so the count must reach
  // the very end of the mask.
  CPU_SET(CPU_SETSIZE - 1, &mask);
  EXPECT_EQ(processors_in_mask(&mask, sizeof mask, 8), 3u);
  // A mask wider than the fixed set, as machines with more processors have.
  const std::size_t wide = CPU_ALLOC_SIZE(4096);
  // CPU_ALLOC does not clear the memory, so it is zeroed before bits are set. The _S macros take
  // the size in bytes, not the number of processors.
  cpu_set_t* big = CPU_ALLOC(4096);
  CPU_ZERO_S(wide, big);
  CPU_SET_S(4000, wide, big);
  CPU_SET_S(2, wide, big);
  EXPECT_EQ(processors_in_mask(big, wide, 8), 2u);
  CPU_FREE(big);

  // A thread narrowed to one processor counts one, whatever the machine has.
  std::thread narrowed([] {
    cpu_set_t own;
    CPU_ZERO(&own);
    ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
    const unsigned all = static_cast<unsigned>(CPU_COUNT(&own));
    EXPECT_EQ(usable_processors(), all);
    // The process may itself be barred from processor 0, so the one to keep is taken from the mask
    // it already has.
    int first = 0;
    while (!CPU_ISSET(first, &own)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(usable_processors(), 1u);
    EXPECT_EQ(llm_worker_threads(std::nullopt, usable_processors()), 1);
  });
  narrowed.join();
}

// Builds a small tree with the memory file, the graphics folder and the PCI name list, and passes
// its paths to the probe, so the results do not depend on the machine running the test.
class HardwareProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tarno-hw-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "drm");
    paths_.meminfo = root_ / "meminfo";
    paths_.drm = root_ / "drm";
    paths_.pci_ids = {root_ / "pci.ids"};
  }
  void TearDown() override { fs::remove_all(root_); }
  void put(const fs::path& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << text;
  }
  fs::path root_;
  HardwareProbePaths paths_;
};

TEST_F(HardwareProbeTest, ReadsMemoryAndAdaptersFromTheFixture) {
  // MemTotal is deliberately not the first line: the value must be found by its key, not by its
  // position.
  put("meminfo", "MemFree:   100 kB\nMemTotal:       16314088 kB\n");
  // Indentation carries the meaning: vendors have none, devices one tab and subsystems two. The
  // subsystem line starts with 1002 as well and must not be taken for a vendor or a device.
  put("pci.ids",
      "# comment\n1002  Advanced Micro Devices, Inc. [AMD/ATI]\n\t73bf  Navi 21\n"
      "\t\t1002 0e3a  Some subsystem\n8086  Intel Corporation\n\t9a49  TigerLake-LP GT2\n");
  put("drm/card0/device/vendor", "0x8086\n");
  put("drm/card0/device/device", "0x9a49\n");
  put("drm/card1/device/vendor", "0x1002\n");
  put("drm/card1/device/device", "0x73bf\n");
  put("drm/card1/device/mem_info_vram_total", "17163091968\n");
  // A connector and a render node sit beside the cards in this folder and must not be listed as
  // adapters.
  put("drm/card0-eDP-1/status", "connected\n");
  put("drm/renderD128/dev", "226:128\n");
  // These ids are not in the name list, so the adapter is still reported, under its raw numbers.
  put("drm/card2/device/vendor", "0x1234\n");
  put("drm/card2/device/device", "0x1111\n");
  const auto profile = probe_llm_hardware(paths_);
  // The file counts in units of 1024 bytes: 16314088 kB is 16705626112 bytes.
  EXPECT_EQ(profile.memory_bytes, 16314088ull * 1024);
  // Adapters come in card order. Only card1 has a file with its video memory, and the others
  // report 0.
  EXPECT_EQ(profile.gpus, (std::vector<GpuAdapter>{
                              {"Intel Corporation TigerLake-LP GT2", 0},
                              {"Advanced Micro Devices, Inc. [AMD/ATI] Navi 21", 17163091968ull},
                              {"PCI 0x1234:0x1111", 0}}));
  EXPECT_FALSE(profile.acceleration_available);
  EXPECT_EQ(profile.backend, "CPU");
}

TEST_F(HardwareProbeTest, NothingReadableGivesZerosAndNoAdapters) {
  fs::remove_all(root_ / "drm");
  auto profile = probe_llm_hardware(paths_);
  EXPECT_EQ(profile.memory_bytes, 0u);
  EXPECT_TRUE(profile.gpus.empty());
  // A MemTotal line without a number gives the same 0 as a file that is not there; neither is an
  // error.
  put("meminfo", "MemTotal: lots\n");
  profile = probe_llm_hardware(paths_);
  EXPECT_EQ(profile.memory_bytes, 0u);
  EXPECT_EQ(bridge::encode_reply(profile).value(),
            R"({"memoryBytes":0,"gpus":[],"accelerationAvailable":false,"backend":"CPU"})");
}

}  // namespace
}  // namespace tarno
