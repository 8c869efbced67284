// The sign-in's loopback listener: what a browser sees for each request, when the wait ends, and
// the commands as the pages call them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "backup/backup_commands.h"
#include "backup/oauth_loopback.h"
#include "bridge_test_support.h"
#include "platform/fake/fake_clock.h"

namespace tarno {
namespace {

// Sends `request` to the port as it is and answers everything that comes back until the close.
std::string send_raw(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string answer;
  char piece[4096];
  for (ssize_t got; (got = ::recv(fd, piece, sizeof piece, 0)) > 0;) answer.append(piece, got);
  ::close(fd);
  return answer;
}

std::string get(std::uint16_t port, const std::string& target) {
  return send_raw(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

constexpr std::string_view kPageStart =
    "<!doctype html><meta charset=\"utf-8\"><title>Tarno</title><body "
    "style=\"font:16px -apple-system,system-ui,sans-serif;margin:4rem "
    "auto;max-width:28rem;text-align:center\"><p>";

std::future<Outcome<std::string>> wait_async(std::uint16_t port, std::uint64_t timeout = 300) {
  return std::async(std::launch::async, [port, timeout] {
    return oauth_loopback_wait(port, timeout, real_loopback_seams());
  });
}

TEST(OAuthLoopback, TheRedirectIsAnsweredWithTheExactPageAndItsQueryEndsTheWait) {
  const auto port = oauth_loopback_start();
  ASSERT_TRUE(port) << port.error();
  auto waiting = wait_async(*port);
  const std::string page = std::string(kPageStart) +
                           "Tarno is connected to Google Drive. You can close this tab.</p></body>";
  EXPECT_EQ(get(*port, "/?state=s1&code=4%2F0abc&scope=x"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
  const auto query = waiting.get();
  ASSERT_TRUE(query) << query.error();
  EXPECT_EQ(*query, "state=s1&code=4%2F0abc&scope=x");
  // The listener is gone with the answer: a second wait finds nothing to wait on.
  EXPECT_EQ(oauth_loopback_wait(*port, 10, real_loopback_seams()).error(), kSignInCancelled);
}

TEST(OAuthLoopback, AnIconRequestGetsTheNotFoundPageAndTheWaitGoesOn) {
  const auto port = oauth_loopback_start();
  ASSERT_TRUE(port) << port.error();
  auto waiting = wait_async(*port);

  // As a browser asks for the icon, through a real HTTP client.
  std::string body;
  CURL* curl = curl_easy_init();
  const std::string icon = "http://127.0.0.1:" + std::to_string(*port) + "/favicon.ico";
  curl_easy_setopt(curl, CURLOPT_URL, icon.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t, std::size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, n);
        return n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(body, std::string(kPageStart) + "Not found.</p></body>");

  // Neither is a POST, a bare first line, nor a query without code or error the redirect.
  EXPECT_TRUE(send_raw(*port, "POST /?code=x HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 404"));
  EXPECT_TRUE(send_raw(*port, "GET\r\n\r\n").starts_with("HTTP/1.1 404"));
  EXPECT_TRUE(get(*port, "/?codex=1&state=s").starts_with("HTTP/1.1 404"));
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  EXPECT_TRUE(get(*port, "/cb?code=c&state=s").starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(waiting.get().value(), "code=c&state=s");
}

TEST(OAuthLoopback, CodeAndErrorTogetherShowTheNotConnectedPage) {
  const auto port = oauth_loopback_start();
  ASSERT_TRUE(port) << port.error();
  auto waiting = wait_async(*port);
  const std::string page =
      std::string(kPageStart) +
      "Google Drive was not connected. You can close this tab and try again in Tarno.</p></body>";
  EXPECT_EQ(get(*port, "/?code=c&error=access_denied&state=s"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
  EXPECT_EQ(waiting.get().value(), "code=c&error=access_denied&state=s");
}

// The wait's clock stands still except while it rests, when it moves by the rest it was given.
struct CountedRests {
  fake::FakeClock clock;
  int rests = 0;
  std::function<void()> on_rest;

  LoopbackWaitSeams seams() {
    return {clock, [this](std::chrono::milliseconds period) {
              ++rests;
              clock.advance(period);
              if (on_rest) on_rest();
            }};
  }
};

TEST(OAuthLoopback, TheWaitIsClampedToTenAndNineHundredSeconds) {
  struct Case {
    std::uint64_t asked;
    int rests;  // 100 ms each until the deadline has passed
  };
  for (const Case c : {Case{0, 100}, Case{10, 100}, Case{45, 450}, Case{5000, 9000}}) {
    const auto port = oauth_loopback_start();
    ASSERT_TRUE(port) << port.error();
    CountedRests rests;
    EXPECT_EQ(oauth_loopback_wait(*port, c.asked, rests.seams()).error(), kSignInTimedOut)
        << c.asked;
    EXPECT_EQ(rests.rests, c.rests) << c.asked;
    // A timed-out wait forgets its listener.
    EXPECT_EQ(oauth_loopback_wait(*port, 10, real_loopback_seams()).error(), kSignInCancelled);
  }
}

TEST(OAuthLoopback, ACancelEndsTheWaitAtItsNextPoll) {
  const auto port = oauth_loopback_start();
  ASSERT_TRUE(port) << port.error();
  CountedRests rests;
  rests.on_rest = [&] {
    if (rests.rests == 3) oauth_loopback_cancel(*port);
  };
  EXPECT_EQ(oauth_loopback_wait(*port, 300, rests.seams()).error(),
            "Google sign-in was cancelled.");
  EXPECT_EQ(rests.rests, 3);
  // Cancelling again, or a port that never listened, does nothing.
  oauth_loopback_cancel(*port);
}

class OAuthCommands : public testing::BridgeFixture {
 protected:
  void SetUp() override { register_backup_commands(registry, "0.6.0"); }
};

TEST_F(OAuthCommands, TheCommandsStartWaitAndCancelAListener) {
  const auto started = call("oauth_loopback_start", JsonBody{"{}"});
  ASSERT_TRUE(started);
  const std::string port = testing::json_of(started->reply);
  ASSERT_GT(std::stoi(port), 0) << port;

  auto waiting = std::async(std::launch::async, [&] {
    return call("oauth_loopback_wait", JsonBody{R"({"port":)" + port + R"(,"timeoutSecs":300})"});
  });
  const auto cancelled = call("oauth_loopback_cancel", JsonBody{R"({"port":)" + port + "}"});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(testing::json_of(cancelled->reply), "null");
  const auto ended = waiting.get();
  ASSERT_TRUE(ended);
  EXPECT_EQ(testing::error_of(ended->reply), "Google sign-in was cancelled.");

  const auto unknown = call("oauth_loopback_cancel", JsonBody{R"({"port":1})"});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(testing::json_of(unknown->reply), "null");
}

TEST_F(OAuthCommands, ICloudIsUnsupportedHere) {
  EXPECT_EQ(
      testing::json_of(call("cloudkit_status", JsonBody{R"({"container":"iCloud.t"})"})->reply),
      R"("unsupported")");
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"cloudkit_list", R"({"container":"iCloud.t"})"},
           {"cloudkit_fetch_archive", R"({"container":"iCloud.t","recordName":"r"})"},
           {"cloudkit_delete", R"({"container":"iCloud.t","recordName":"r"})"},
           {"cloudkit_save_archive",
            R"({"container":"iCloud.t","recordName":"r","deviceId":"d","createdAt":"c",)"
            R"("name":"n","metadata":{"a":1}})"}}) {
    EXPECT_EQ(testing::error_of(call(command, JsonBody{args})->reply),
              "iCloud backup is available only on macOS.")
        << command;
  }
}

}  // namespace
}  // namespace tarno
