// The cloud drive's archive transfers against the fake drive of tests/fakes on loopback: the
// session request, the Location check, the stall watchdog of both directions, and what a failed
// download leaves behind.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/context.h"
#include "backup/archive_staging.h"
#include "backup/drive_client.h"
#include "backup/drive_settings.h"
#include "backup/staging.h"
#include "core/clock.h"
#include "shell/content_policy.h"
#include "support/drive_provider.h"
#include "support/test_paths.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs archive uploads and downloads against a local provider, then checks both what the client
// returns and what the provider logged. The fixture gives each test an empty staging folder and
// settings that point at the provider. A test sets a fault or seeds a file, starts a transfer, and
// looks at the outcome, the log or the folder. A refusal such as 401, 403 or 404 is a successful
// outcome carrying its status, while a bad name, a session without an address or a stall is an
// error. The last two tests need no provider and check addresses and settings alone.
constexpr const char* kToken = "at-test";
constexpr const char* kArchiveType = "application/vnd.tarno.backup-archive";

// The provider is a member, so it is built before SetUp runs and its base address is ready to be
// copied into the settings.
class DriveClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run side by side out of each
    // other's folders, which the counts of staged files depend on.
    folder_ = fs::temp_directory_path() /
              ("drive-client-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    settings_.api_url = drive_.base();
    settings_.user_agent = "Tarno/0.6.0";
    // The provider is reached over plain http, and without this flag the client is not even built,
    // as BadInputIsRefusedBeforeTheNetwork shows.
    settings_.allow_loopback_http = true;
  }
  void TearDown() override {
    drive_.release();
    fs::remove_all(folder_);
  }

  // Goes through the real staging call, so the name returned has the form the upload accepts. The
  // check is an EXPECT because a gtest ASSERT can only stand in a function that returns void.
  std::string stage(const std::string& bytes) {
    auto name = create_staged_archive(
        folder_, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(name) << name.error();
    return name.value();
  }
  // A file that cannot be opened reads as an empty string, so compare with content that is not
  // empty.
  std::string staged_bytes(const std::string& name) {
    std::ifstream in(folder_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Counts every entry in the folder, whatever its name, so a partial file left under a temporary
  // name would show too.
  std::size_t staged_count() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), {}));
  }
  // Always sends the token the provider expects. A test that needs another one calls
  // upload_drive_archive itself.
  Outcome<DriveUpload> upload(const std::string& name) {
    const json metadata = {{"name", "tarno-desktop-backup-v3-d-t.tarno"},
                           {"mimeType", kArchiveType},
                           {"parents", {"appDataFolder"}},
                           {"appProperties", {{"tarnoKind", "backup"}, {"deviceId", "d"}}}};
    return upload_drive_archive(folder_, settings_, name, kToken, metadata.dump(), kArchiveType,
                                system_clock());
  }
  // The log's order is kept, so the first element is the first request made with that method.
  static std::vector<json> requests(const json& log, const std::string& method) {
    std::vector<json> out;
    std::copy_if(log.begin(), log.end(), std::back_inserter(out),
                 [&](const json& r) { return r["method"] == method; });
    return out;
  }

  testing::DriveProvider drive_{testing::fakes_dir(), kToken};
  fs::path folder_;
  DriveClientSettings settings_;
};

TEST_F(DriveClient, AnArchiveGoesUpThroughASessionAndComesBackWhole) {
  // 3,145,745 bytes: the odd 17 leave a short last piece for any transfer done in blocks of a
  // round size.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  // The pattern (0, 131, 11, ...) repeats every 251 bytes. That is no divisor of a power-of-two
  // block, so a lost, doubled or swapped block shows up as a difference.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  const auto name = stage(bytes);

  const auto sent = upload(name);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent->status, 200);
  const auto id = json::parse(sent->body).at("id").get<std::string>();

  const auto log = drive_.take_log();
  const auto posts = requests(log, "POST");
  // One POST opens the session and one PUT carries the whole archive; a retry or a split upload
  // would change these counts.
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["path"],
            "/upload/drive/v3/files?uploadType=resumable&fields=id,createdTime,appProperties");
  const auto& head = posts[0]["headers"];
  EXPECT_EQ(head["x-upload-content-type"], kArchiveType);
  // The size announced when the session opens has to equal the content length of the PUT checked
  // below.
  EXPECT_EQ(head["x-upload-content-length"], std::to_string(bytes.size()));
  EXPECT_EQ(head["content-type"], "application/json; charset=UTF-8");
  EXPECT_EQ(head["authorization"], "Bearer at-test");
  EXPECT_EQ(head["user-agent"], "Tarno/0.6.0");
  const auto puts = requests(log, "PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0]["headers"]["content-type"], kArchiveType);
  EXPECT_EQ(puts[0]["headers"]["content-length"], std::to_string(bytes.size()));

  const auto got = download_drive_archive(folder_, settings_, id, kToken, system_clock());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 200);
  // Body and archive exclude each other: a 200 fills the archive, and a refusal such as the 404
  // further down fills the body.
  EXPECT_FALSE(got->body);
  ASSERT_TRUE(got->archive);
  EXPECT_TRUE(is_staged_name(got->archive->name));
  EXPECT_EQ(got->archive->size, bytes.size());
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of bytes.
  EXPECT_TRUE(staged_bytes(got->archive->name) == bytes);
}

TEST_F(DriveClient, ASessionWithoutLocationSendsNothing) {
  drive_.set_faults({{"noLocation", true}});
  const auto sent = upload(stage("archive"));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "Google Drive did not start the upload.");
  EXPECT_TRUE(requests(drive_.take_log(), "PUT").empty());
}

TEST_F(DriveClient, ARefusedSessionIsAnsweredWithItsStatusAndText) {
  drive_.set_faults({{"sessionStatus", 403}});
  const auto sent = upload(stage("archive"));
  // The refusal is an outcome with a status, not an error, so the caller can tell a 403 from a
  // connection that failed.
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent->status, 403);
  EXPECT_EQ(json::parse(sent->body)["error"]["message"], "The session was refused.");
  EXPECT_TRUE(requests(drive_.take_log(), "PUT").empty());

  // An expired token is the drive's 401, for the pages to refresh and try again.
  drive_.set_faults(json::object());
  const auto unauthorised = upload_drive_archive(folder_, settings_, stage("archive"), "at-old",
                                                 "{}", kArchiveType, system_clock());
  ASSERT_TRUE(unauthorised) << unauthorised.error();
  EXPECT_EQ(unauthorised->status, 401);
}

TEST_F(DriveClient, AStalledUploadGivesUpAfterTheLimitWithoutReads) {
  // The transfer runs on the system clock, so this time really passes; a short limit keeps the
  // test brief.
  settings_.stall_limit = std::chrono::milliseconds(1'000);
  settings_.watchdog_poll = std::chrono::milliseconds(100);
  drive_.set_faults({{"stallPut", true}});
  const auto sent = upload(stage(std::string(2 * 1024 * 1024, 'x')));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(),
            "The upload to Google Drive stopped making progress. Check your connection and try "
            "again.");
}

TEST_F(DriveClient, ASlowSteadyDownloadLongerThanTheLimitCompletes) {
  // 12,000 bytes in pieces of 1,000 make 12 pieces, about 3,000 ms in all. A limit on the total
  // time would stop this at 2,000 ms, while one counted from the last bytes sees gaps of only 250
  // ms.
  settings_.stall_limit = std::chrono::milliseconds(2'000);
  const std::string bytes(12 * 1000, 'z');
  drive_.seed("slow", bytes);
  // A thousand bytes every quarter second: three seconds in all, never two without bytes.
  drive_.set_faults({{"trickle", {1000, 250}}});
  const auto got = download_drive_archive(folder_, settings_, "slow", kToken, system_clock());
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(got->archive);
  EXPECT_EQ(got->archive->size, bytes.size());
  EXPECT_EQ(staged_bytes(got->archive->name), bytes);
}

TEST_F(DriveClient, AStalledDownloadGivesUpAndLeavesNoStagedFile) {
  settings_.stall_limit = std::chrono::milliseconds(1'000);
  drive_.seed("stuck", std::string(4 * 1024 * 1024, 's'));
  // The stall comes after 1,048,581 of 4,194,304 bytes, so part of the archive has already arrived
  // when the client gives up and there is something to clean away.
  drive_.set_faults({{"stallDownloadAfter", 1024 * 1024 + 5}});
  const auto got = download_drive_archive(folder_, settings_, "stuck", kToken, system_clock());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "The download from Google Drive stopped making progress. Check your connection and "
            "try again.");
  EXPECT_EQ(staged_count(), 0u);
}

TEST_F(DriveClient, AMissingFileAnswers404AndLeavesNoStagedFile) {
  const auto got = download_drive_archive(folder_, settings_, "gone", kToken, system_clock());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 404);
  EXPECT_FALSE(got->archive);
  ASSERT_TRUE(got->body);
  EXPECT_EQ(json::parse(*got->body)["error"]["message"], "File not found: gone.");
  // The text of the refusal is returned in the body and must not end up in the folder as if it
  // were an archive.
  EXPECT_EQ(staged_count(), 0u);

  // An expired token is answered the same way, for the pages to refresh and try again.
  drive_.seed("kept", "bytes");
  const auto expired = download_drive_archive(folder_, settings_, "kept", "at-old", system_clock());
  ASSERT_TRUE(expired) << expired.error();
  EXPECT_EQ(expired->status, 401);
  EXPECT_FALSE(expired->archive);
  EXPECT_EQ(staged_count(), 0u);
}

TEST_F(DriveClient, TheFileIdIsPercentEncodedInItsPath) {
  // Seeded under the encoded id while the client is given the plain one, so the two meet only once
  // the client has encoded it.
  drive_.seed("a%2Fb%20c%3F", "odd");
  (void)drive_.take_log();
  const auto got = download_drive_archive(folder_, settings_, "a/b c?", kToken, system_clock());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 200);
  const auto gets = requests(drive_.take_log(), "GET");
  ASSERT_EQ(gets.size(), 1u);
  // Left as it is, the slash would add a path segment and the question mark would start the query
  // before alt=media.
  EXPECT_EQ(gets[0]["path"], "/drive/v3/files/a%2Fb%20c%3F?alt=media");
  // Letters, digits and the four marks - . _ ~ pass unchanged. Everything else is encoded byte by
  // byte in upper-case hex, so the two UTF-8 bytes of é become %C3%A9.
  EXPECT_EQ(percent_encoded("Az09-._~ /?%é"), "Az09-._~%20%2F%3F%25%C3%A9");
}

TEST_F(DriveClient, BadInputIsRefusedBeforeTheNetwork) {
  // A name that is not of the staged form gets another error than a well-formed name with no file
  // behind it, which is the next case.
  EXPECT_EQ(upload("../../etc/passwd").error(), "Not a backup archive.");
  EXPECT_TRUE(upload("0123456789abcdef0123456789abcdef.tarno")
                  .error()
                  .starts_with("Unable to open the backup: "));
  // The archive exists this time, so the refusal comes from the http address alone.
  settings_.allow_loopback_http = false;
  EXPECT_TRUE(upload(stage("a")).error().starts_with("Unable to build the HTTP client: "));
  EXPECT_TRUE(drive_.take_log().empty());
}

TEST(DriveSessionAddress, OnlyTabsAndVisibleAsciiPass) {
  struct Case {
    std::string location;
    bool usable;
  };
  // A space and the tilde, the last visible character, pass along with the tab. Empty text, 0x01,
  // 0x7F and the bytes of é do not.
  for (const auto& c : {Case{"https://up.example/u?id=1", true}, Case{"https://a/b\tc d~", true},
                        Case{"", false}, Case{"https://a/\x01", false},
                        Case{"https://a/\x7f", false}, Case{"https://a/\xc3\xa9", false}}) {
    EXPECT_EQ(is_usable_session_address(c.location), c.usable) << c.location;
  }
}

TEST(DriveSettings, ThePagesMayReachTheApiTokenAndRevokeOrigins) {
  struct Case {
    std::string url, origin;
  };
  // The origin keeps scheme, host and port and drops path and query. An address without a scheme
  // or without a host gives an empty string.
  for (const auto& c :
       {Case{"https://oauth2.googleapis.com/token", "https://oauth2.googleapis.com"},
        Case{"http://127.0.0.1:8123/revoke?x", "http://127.0.0.1:8123"},
        Case{"https://www.googleapis.com", "https://www.googleapis.com"},
        Case{"www.example.com/x", ""}, Case{"https:///x", ""}}) {
    EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
  }
  const auto drive = drive_provider_settings();
  const std::string header = shell::policy_header(create_generated_context().content_policy);
  // If the policy has no connect-src, find answers npos and substr throws, which fails the test.
  const auto connect = header.substr(header.find("connect-src"));
  for (const auto& url : {drive.api_url, drive.token_url, drive.revoke_url}) {
    // The space in front makes the match start at the beginning of a listed source, not in the
    // middle of a longer one.
    EXPECT_NE(connect.find(" " + url_origin(url)), std::string::npos) << url;
  }
  EXPECT_EQ(drive_client_settings("1.2.3").user_agent, "Tarno/1.2.3");
}

}  // namespace
}  // namespace tarno
