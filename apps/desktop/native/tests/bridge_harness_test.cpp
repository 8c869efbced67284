// The bridge harness program: requests in, answers and events out, one line each.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "download/pinned_models.h"
#include "support/model_server.h"
#include "support/site_server.h"
#include "support/test_paths.h"

namespace {

// Finds the harness beside the running test executable through the /proc link, so the result does
// not depend on the working directory. This works on Linux only, and both programs must be built
// into the same directory.
std::filesystem::path harness_path() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bridge_harness";
}

// Runs the harness once over all the requests and returns its standard output as lines without
// their newlines. The requests go through a file because popen gives a pipe in one direction only,
// and that one is used for reading. The arguments are appended directly to the program path, so
// they must begin with a space.
std::vector<std::string> run_harness(const std::vector<std::string>& requests,
                                     const std::string& arguments = "") {
  // The process id keeps test programs that run at the same time from sharing an input file.
  const auto input = std::filesystem::temp_directory_path() /
                     ("bridge-harness-" + std::to_string(getpid()) + ".in");
  {
    // The stream lives in its own block so that it is flushed and closed before the harness opens
    // the file.
    std::ofstream out(input);
    for (const auto& r : requests) out << r << "\n";
  }
  // Standard error is discarded, so log output cannot mix with the lines being compared.
  const std::string command =
      harness_path().string() + arguments + " < " + input.string() + " 2>/dev/null";
  std::vector<std::string> lines;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::string line;
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
      if (c == '\n') {
        lines.push_back(std::move(line));
        // A moved-from string is valid but its content is unspecified, so it is cleared before the
        // next line is gathered.
        line.clear();
      } else {
        line += static_cast<char>(c);
      }
    }
    // The harness has to exit with 0 even when requests were refused; a refusal is an answer, not
    // a failed run.
    EXPECT_EQ(pclose(pipe), 0);
  }
  std::filesystem::remove(input);
  return lines;
}

TEST(BridgeHarness, AnswersEachRequestOnItsOwnLine) {
  ASSERT_TRUE(std::filesystem::exists(harness_path())) << harness_path();
  // All requests share one process, which is why the second one reads back the support line stored
  // by the first. The three blob_put calls that follow each get one step further: wrong body kind,
  // then no id header, then an id that is not accepted.
  const auto lines = run_harness({
      R"({"command":"record_support_line","args":{"line":"from the harness"}})",
      R"({"command":"support_log_lines"})",
      R"({"command":"blob_put","args":{"id":"x"}})",
      R"({"command":"blob_put","bodyBase64":"AQID"})",
      R"({"command":"blob_put","bodyBase64":"AQID","headers":{"tarno-blob-id":"abc"}})",
      R"({"command":"image_fingerprint_of","args":{}})",
      R"({"command":"quit_appx"})",
      R"({"command":"cloudkit_status","args":{"container":"iCloud.test"}})",
      R"({"command":"subscribe_p2p_frames","args":{"channel":"__tarno_channel__:2"},"window":"strip"})",
      R"({"command":"__emit","args":{"event":"tarno://devices","payload":{"origin":"main"}}})",
      R"({"command":"blob_put","bodyBase64":"AQI"})",
      "",
      "not json",
  });
  // Thirteen requests give thirteen lines, but not one for one: __emit writes its event and then
  // its own answer, and the empty line gets no answer. AQI is refused because canonical base64
  // would pad it to AQI=.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"ok":null})",
                       R"({"ok":["from the harness"]})",
                       R"({"error":"blob_put takes a binary body"})",
                       R"({"error":"blob_put needs a tarno-blob-id header"})",
                       R"({"error":"Not a blob id: abc"})",
                       R"({"ok":null})",
                       R"({"error":"Command quit_appx not found"})",
                       R"({"ok":"unsupported"})",
                       R"({"ok":null})",
                       R"({"event":"tarno://devices","target":"*","payload":{"origin":"main"}})",
                       R"({"ok":null})",
                       R"({"error":"harness: bodyBase64 is not canonical base64"})",
                       R"({"error":"harness: request is not a JSON object"})",
                   }));
}

// The library's refusal texts as the pages read them, then the same commands answering once
// their arguments are whole.
TEST(BridgeHarness, LibraryArgumentsAreRefusedWithTheirReasons) {
  // The first seventeen requests are each refused for one reason, and the last three are valid.
  // Answers are matched by position, so a request added here needs its answer at the same place
  // below.
  const auto lines = run_harness({
      R"({"command":"library_page","args":{}})",
      R"({"command":"library_page","args":{"query":"x"}})",
      R"({"command":"library_page","args":{"query":{"limit":-1}}})",
      R"({"command":"library_page","args":{"query":{"limit":1.5}}})",
      R"({"command":"library_page","args":{"query":[null]}})",
      R"({"command":"library_page","args":{"query":{"cursor":{"id":"x"}}}})",
      R"({"command":"library_page","args":{"query":{"pinned":"yes"}}})",
      R"({"command":"library_search","args":{"query":{"text":"x"}}})",
      R"({"command":"library_search","args":{"query":{"requestId":"r"}}})",
      R"({"command":"library_search","args":{"query":{"requestId":"r","text":"x","offset":4294967296}}})",
      R"({"command":"library_search","args":{"query":{"requestId":"r","text":"x","limit":20.5}}})",
      R"({"command":"library_search","args":{"query":{"requestId":"r","text":7}}})",
      R"({"command":"mutate_clips","args":{"batch":{"kind":"pin","ids":[]}}})",
      R"({"command":"mutate_clips","args":{"batch":{"ids":[]}}})",
      R"({"command":"mutate_clips","args":{"batch":{"kind":"moveToTrash","ids":["a"]}}})",
      R"({"command":"mutate_clips","args":{"batch":["setPinned",["a"]]}})",
      R"({"command":"mutate_clips","args":{"batch":{"kind":"setPinned","ids":"a","pinned":true}}})",
      R"({"command":"library_page","args":{"query":{}}})",
      R"({"command":"library_search","args":{"query":{"requestId":"r","text":"x\" OR *"}}})",
      R"({"command":"mutate_clips","args":{"batch":{"kind":"setPinned","ids":["a"],"pinned":true}}})",
  });
  const std::string page = "invalid args `query` for command `library_page`: ";
  const std::string search = "invalid args `query` for command `library_search`: ";
  const std::string batch = "invalid args `batch` for command `mutate_clips`: ";
  // Builds the expected error line. Only quotes are escaped, which is enough because these texts
  // hold no backslashes or control characters; a text with either would need more.
  const auto error = [](const std::string& text) {
    std::string escaped;
    for (char c : text) {
      if (c == '"') escaped += '\\';
      escaped += c;
    }
    return R"({"error":")" + escaped + R"("})";
  };
  // 4294967296 is 2^32, one more than a u32 can hold. Arrays are accepted in place of objects but
  // must have the full length, hence the "invalid length 1" texts. The search text with a quote
  // and OR gives an empty result, not a query error. Pinning an id that the empty library lacks
  // changes 0 clips, yet the revision still moves from 0 to 1.
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          error(page + "command library_page missing required key query"),
          error(page + R"(invalid type: string "x", expected struct LibraryQuery)"),
          error(page + "invalid value: integer `-1`, expected u32"),
          error(page + "invalid type: floating point `1.5`, expected u32"),
          error(page + "invalid length 1, expected struct LibraryQuery with 6 elements"),
          error(page + "missing field `copiedAt`"),
          error(page + R"(invalid type: string "yes", expected a boolean)"),
          error(search + "missing field `requestId`"),
          error(search + "missing field `text`"),
          error(search + "invalid value: integer `4294967296`, expected u32"),
          error(search + "invalid type: floating point `20.5`, expected u32"),
          error(search + "invalid type: integer `7`, expected a string"),
          error(batch +
                "unknown variant `pin`, expected one of `setPinned`, `moveToTrash`, `restore`"),
          error(batch + "missing field `kind`"),
          error(batch + "missing field `deleted_at`"),
          error(batch + "invalid length 1, expected struct variant MutationBatch::SetPinned with 2 "
                        "elements"),
          error(batch + R"(invalid type: string "a", expected a sequence)"),
          R"({"ok":{"items":[],"nextCursor":null,"hasMore":false,"revision":0}})",
          R"({"ok":{"items":[],"nextCursor":null,"hasMore":false,"revision":0}})",
          R"({"ok":{"changed":0,"revision":1}})",
      }));
}

// The four embedding files come from the loopback server under the pinned source paths, exactly
// as the pages ask for them; without a source nothing is asked of the network.
TEST(BridgeHarness, InstallsAndVerifiesTheEmbeddingFilesFromTheModelSource) {
  const auto cache = tarno::testing::deps_cache_dir();
  tarno::testing::ModelServer server(tarno::testing::scripts_dir(), cache / "models");

  // One pass over the pinned list fills three lists in the same order: the download requests, the
  // files to verify, and the answer expected from that check. The comparison at the end depends on
  // this order.
  std::vector<std::string> requests;
  nlohmann::json expected = nlohmann::json::array(), verified = nlohmann::json::array();
  for (const auto& model : tarno::kPinnedModels) {
    if (!model.relative_path.starts_with("embeddings/")) continue;
    nlohmann::json args = {{"relativePath", model.relative_path},
                           {"url", model.source_path},
                           {"sha256", model.sha256}};
    requests.push_back(
        nlohmann::json{{"command", "download_ai_model_file"}, {"args", args}}.dump());
    expected.push_back({{"relativePath", model.relative_path}, {"sha256", model.sha256}});
    verified.push_back({{"relativePath", model.relative_path},
                        {"present", true},
                        {"ok", true},
                        {"bytes", model.bytes}});
  }
  // Stops the test if the pinned list no longer has four embedding files. It also guards the
  // front() below, which must not be called on an empty list.
  ASSERT_EQ(requests.size(), 4u);
  // A copy, because the list grows on the next line and the request is used again for the run
  // without a source.
  const std::string first_download = requests.front();
  // Verification goes last, so that it looks at the files after all four downloads have been
  // answered.
  requests.push_back(
      nlohmann::json{{"command", "verify_ai_models"}, {"args", {{"files", expected}}}}.dump());

  ::setenv("TARNO_MODEL_SOURCE", server.base().c_str(), 1);
  // The harness is a child process and inherits the source address from this environment. The
  // variable is removed right after the run, so the second run starts without it.
  auto lines = run_harness(requests);
  ::unsetenv("TARNO_MODEL_SOURCE");
  // Progress events may come between the answers, so the lines are sorted by kind first. Answers
  // keep their order, which the index checks below need: 0 to 3 are the downloads and 4 is the
  // verification.
  std::vector<nlohmann::json> answers;
  int progress = 0;
  for (const auto& line : lines) {
    auto parsed = nlohmann::json::parse(line);
    if (parsed.contains("event")) {
      EXPECT_EQ(parsed["event"], "ai-model://progress");
      ++progress;
    } else {
      answers.push_back(parsed);
    }
  }
  ASSERT_EQ(answers.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(answers[i], nlohmann::json({{"ok", nullptr}})) << i;
  EXPECT_EQ(answers[4], nlohmann::json({{"ok", verified}}));
  // The 22.9 MB model: five 4 MiB steps; each file: one verifying event.
  EXPECT_EQ(progress, 5 + 4);
  // The log has one line for each request served: four files, four requests. Verifying therefore
  // fetched nothing and no file was asked for twice.
  const auto log = server.take_log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;

  // With no source the download is refused at once: a single line, without progress events, and
  // the still running server sees no request.
  lines = run_harness({first_download});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], R"({"error":"No model download source is set for this build."})");
  EXPECT_EQ(server.take_log(), "");
}

}  // namespace

namespace {

// Only the switch opens loopback, and only to fetch_link_preview; the product has no such switch.
TEST(BridgeHarness, PreviewsALoopbackSiteOnlyWithTheLoopbackSwitch) {
  // Only the root path has a page. Everything else, including the icon, gets a 404.
  tarno::testing::SiteServer site([](const tarno::testing::SiteRequest& request) {
    if (request.path != "/") return tarno::testing::SiteReply{"404 Not Found", {}, ""};
    return tarno::testing::SiteReply{
        "200 OK", {{"Content-Type", "text/html"}}, "<title>Loopback page</title>"};
  });
  const std::string request =
      R"({"command":"fetch_link_preview","args":{"url":")" + site.origin() + R"(/"}})";

  EXPECT_EQ(
      run_harness({request}),
      std::vector<std::string>{R"({"error":"Refusing to fetch a private or local address"})"});
  // An empty request list shows that the refusal comes before any connection is made, not after
  // reading the reply.
  EXPECT_TRUE(site.requests().empty());

  // The loopback name reaches the same site; the request still carries the name it asked for.
  const std::string by_name =
      R"({"command":"fetch_link_preview","args":{"url":"http://site.test:)" +
      std::to_string(site.port()) + R"(/"}})";
  // The second switch makes the name site.test lead to loopback, so the test needs no name server.
  // Both switches are passed in one run, so the same process answers both requests.
  const auto lines =
      run_harness({request, by_name}, " --allow-loopback-fetch --loopback-host site.test");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("bytesBase64"), std::string::npos) << lines[1];
  // The requests were made in order, so the first one recorded belongs to the numeric address and
  // the last to the name.
  EXPECT_EQ(site.requests().front().headers.at("host"), "127.0.0.1:" + std::to_string(site.port()));
  EXPECT_EQ(site.requests().back().headers.at("host"), "site.test:" + std::to_string(site.port()));
  const auto answer = nlohmann::json::parse(lines[0]);
  ASSERT_TRUE(answer.contains("bytesBase64")) << lines[0];
  const auto bytes = tarno::base64_decode(answer["bytesBase64"].get<std::string>());
  ASSERT_TRUE(bytes);
  // Built from the iterator pair because the reply is binary and contains zero bytes; a C-string
  // constructor would stop at the first of them.
  const std::string reply(bytes->begin(), bytes->end());
  EXPECT_NE(reply.find(R"("title":"Loopback page")"), std::string::npos) << reply;
  // No image; the site answered 404 for /favicon.ico, so no icon: two empty sections.
  EXPECT_EQ(reply.substr(reply.size() - 8), std::string(8, '\0'));
}

}  // namespace
