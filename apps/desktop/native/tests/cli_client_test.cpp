// The endpoint client against a real loopback listener that answers as each case needs.
#include "mcp_proxy/cli_client.h"
#include "mcp_proxy/mcp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "storage_test_env.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;

// Accepts one connection, records the request line and writes `answer` (nothing when empty and
// `silent` is set, holding the connection open until the test ends).
class OneShotServer {
 public:
  // The address keeps port 0, so the system picks a free port, which getsockname then reads back.
  // Listening starts before the constructor returns, so a client may connect at once, even if the
  // thread has not reached accept yet.
  OneShotServer(std::string answer, bool silent = false) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 1);
    // The thread works on this object through `this`, so the server has to stay where it was
    // built. `silent` is copied because the parameter ends with the constructor.
    thread_ = std::thread([this, silent] {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char buf[4096];
      // A request can arrive in several pieces, so reading goes on until the newline that ends it.
      // It stops early if the client closes or the read fails.
      while (request_.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        request_.append(buf, static_cast<std::size_t>(n));
      }
      if (silent) {
        ::recv(client, buf, sizeof buf, 0);  // until the client gives up
      } else {
        ::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      }
      ::close(client);
    });
  }
  // The shutdown wakes a thread that still waits in accept because no client came. Without it the
  // join below could wait forever.
  ~OneShotServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // Has to finish before the members go away, since the thread still uses answer_ and request_.
    thread_.join();
  }
  int port() const { return port_; }
  // The thread fills this before it sends the answer, so read it only after the client call has
  // returned.
  const std::string& request() const { return request_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::string answer_;
  std::string request_;
  std::thread thread_;
};

class CliClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarno-cli-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    file_ = dir_ / "cli.json";
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write_file(const std::string& text) { std::ofstream(file_) << text; }
  // Writes the kind of endpoint file the client expects, for a port of this machine. The token
  // "abc" comes back in the request line that the tests compare.
  void point_at(int port) {
    write_file(R"({"protocol":1,"host":"127.0.0.1","port":)" + std::to_string(port) +
               R"(,"token":"abc"})");
  }
  // Turns a result into one string for comparison. The angle brackets keep the two made-up words
  // apart from any message text the client returns.
  static std::string message_of(const CliResult& r) {
    if (!r.error) return "<ok>";
    if (std::holds_alternative<CliUnreachable>(*r.error)) return "<unreachable>";
    return std::get<CliMessage>(*r.error).text;
  }

  fs::path dir_;
  fs::path file_;
};

// The first call finds no file at all. The texts after it are, in turn, no JSON, a port given as a
// string, a missing token, a negative port, and JSON that is not an object. None of them may
// surface as a message or an exception.
TEST_F(CliClientTest, UnusableEndpointFilesAreUnreachable) {
  EXPECT_EQ(message_of(send_cli_request(file_, "status", nullptr, 1)), "<unreachable>");
  for (const char* text : {"not json", R"({"port":"5000","token":"t"})", R"({"port":5000})",
                           R"({"port":-1,"token":"t"})", R"([1,2])"}) {
    write_file(text);
    EXPECT_EQ(message_of(send_cli_request(file_, "status", nullptr, 1)), "<unreachable>") << text;
  }
}

TEST_F(CliClientTest, NobodyListeningIsUnreachable) {
  // A port that was bound and released: what an ended application's stale file names.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The socket is closed by now, so the file names a port where the connection is refused.
  point_at(ntohs(addr.sin_port));
  EXPECT_EQ(message_of(send_cli_request(file_, "status", nullptr, 1)), "<unreachable>");
}

// The kernel's socket tables as /proc/net shows them: addresses are the raw bytes of each 4-byte
// word read as a little-endian number (this machine's order), ports plain hex.
TEST_F(CliClientTest, ListenerOwnersAreReadFromTheSocketTables) {
  const std::string head =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n";
  // Builds one table line with the address, state and user in the columns of the header above; the
  // other columns are filler. State 0A marks a listening socket.
  const auto row = [](const char* local, const char* state, unsigned uid) {
    return std::string("   0: ") + local + " 00000000:0000 " + state +
           " 00000000:00000000 00:00000000 00000000 " + std::to_string(uid) + " 0 1 1 0 100 0\n";
  };
  const std::string v6_zero = "00000000000000000000000000000000";
  const std::string v6_mapped_loopback = "0000000000000000FFFF00000100007F";
  std::ofstream(dir_ / "tcp") << head << row("0100007F:1F90", "0A", 1000)  // 127.0.0.1:8080
                              << row("00000000:1F91", "0A", 1001)          // 0.0.0.0:8081
                              << row("0200007F:1F92", "0A", 1002)          // 127.0.0.2: not ours
                              << row("0100007F:1F92", "01", 1003)  // connected, not listening
                              << row("0100007F:1F93", "0A", 1004) << row("garbage", "0A", 1005);
  std::ofstream(dir_ / "tcp6") << head << row((v6_zero + ":1F93").c_str(), "0A", 1006)
                               << row((v6_mapped_loopback + ":1F94").c_str(), "0A", 1007);
  // The hex ports 1F90 to 1F94 are 8080 to 8084. 8082 has no owner, because one row listens on
  // another address and the other is only connected. 8083 is in both tables, and the owners from
  // tcp come before those from tcp6. The garbage row is passed over without spoiling the rest.
  const std::vector<std::pair<std::uint16_t, std::vector<unsigned>>> cases = {
      {8080, {1000}}, {8081, {1001}}, {8082, {}}, {8083, {1004, 1006}}, {8084, {1007}}, {8085, {}},
  };
  for (const auto& [port, owners] : cases) {
    EXPECT_EQ(loopback_listener_owners(port, dir_), owners) << port;
  }
  // Tables that cannot be opened give an empty list, the same answer as a port without a listener.
  EXPECT_EQ(loopback_listener_owners(8080, dir_ / "missing"), std::vector<unsigned>{});
}

// Without a folder argument the lookup reads the system's own tables, so the listener opened here
// must show up once, with the user that runs the test. The request afterwards goes through to that
// same listener.
TEST_F(CliClientTest, AListenerOfThisUserIsFoundInTheRealTables) {
  OneShotServer server(R"({"ok":true})"
                       "\n");
  EXPECT_EQ(loopback_listener_owners(static_cast<std::uint16_t>(server.port())),
            std::vector<unsigned>{static_cast<unsigned>(::getuid())});
  point_at(server.port());
  EXPECT_EQ(message_of(send_cli_request(file_, "status", nullptr, 2)), "<ok>");
}

// Only a boolean true in "ok" is success, so the string "true" is refused. An error text is
// normally passed on as it is, but "request too large" and "unsupported command" are replaced by
// advice for the user. An error that is not a string gives the general refusal. A connection
// closed without a byte is an unreadable answer and not an unreachable endpoint, since something
// did accept it.
TEST_F(CliClientTest, AnswersBecomeDataOrMessages) {
  struct Case {
    std::string answer;
    std::string expected;
  };
  const std::string too_large =
      "Tarno stopped taking the request partway, which it does to one larger than it accepts. "
      "Send less at once.";
  const Case cases[] = {
      {"{\"ok\":true}\n", "<ok>"},
      {"  {\"ok\":true,\"data\":{\"n\":1}}  \n", "<ok>"},
      {"{\"ok\":\"true\",\"data\":1}\n", "Tarno refused the request."},
      {"{\"ok\":false,\"error\":\"unauthorized\"}\n", "unauthorized"},
      {"{\"ok\":false,\"error\":\"request too large\"}\n", too_large},
      {"{\"ok\":false,\"error\":\"unsupported command\"}\n",
       "This version of Tarno cannot serve MCP. Update Tarno, then try again."},
      {"{\"ok\":false,\"error\":7}\n", "Tarno refused the request."},
      {"garbage\n", "Tarno gave an answer that could not be read."},
      {"", "Tarno gave an answer that could not be read."},
  };
  for (const auto& c : cases) {
    // A server takes a single connection, so each case needs its own, and the endpoint file has to
    // be rewritten for the new port.
    OneShotServer server(c.answer);
    point_at(server.port());
    const CliResult r = send_cli_request(file_, "strip.toggle", nlohmann::json::object(), 5);
    EXPECT_EQ(message_of(r), c.expected) << c.answer;
  }
}

TEST_F(CliClientTest, DataAndTheRequestLine) {
  OneShotServer server("{\"ok\":true,\"data\":[1,2]}\n");
  point_at(server.port());
  const CliResult r = send_cli_request(file_, "strip.toggle", nlohmann::json::object(), 5);
  ASSERT_TRUE(r.data.has_value());
  EXPECT_EQ(*r.data, nlohmann::json::parse("[1,2]"));
  // The keys come out in alphabetical order because nlohmann's default object type is sorted, so
  // the line can be compared as text. The newline at its end tells the server that the request is
  // complete.
  EXPECT_EQ(server.request(), "{\"args\":{},\"command\":\"strip.toggle\",\"token\":\"abc\"}\n");

  // A success without "data" must still set `data`, holding JSON null, so that an answer with
  // nothing in it is not mistaken for a missing one.
  OneShotServer empty("{\"ok\":true}\n");
  point_at(empty.port());
  const CliResult none = send_cli_request(file_, "status", nullptr, 5);
  ASSERT_TRUE(none.data.has_value());
  EXPECT_TRUE(none.data->is_null());
}

TEST_F(CliClientTest, SilentEndpointTimesOut) {
  // The connection is accepted and the request read, but no answer follows. That has to end as a
  // timeout message and not as unreachable.
  OneShotServer server("", /*silent=*/true);
  point_at(server.port());
  EXPECT_EQ(message_of(send_cli_request(file_, "status", nullptr, 1)),
            "Tarno took too long to answer.");
}

// The start modes find the endpoint file in the profile folder, as the application writes it.
class StripModeTest : public CliClientTest {
 protected:
  // The base has to run first, because it creates dir_, which becomes HOME here. Moving file_
  // below .tarno makes write_file and point_at write to the place where the start modes look.
  void SetUp() override {
    CliClientTest::SetUp();
    home_ = std::make_unique<testing_support::ScopedEnv>("HOME", dir_.string());
    file_ = dir_ / ".tarno" / "cli.json";
    fs::create_directories(file_.parent_path());
  }
  // Held by pointer because the variable can only be set once dir_ is known, in SetUp. The old
  // HOME comes back when the fixture is destroyed, which is after TearDown.
  std::unique_ptr<testing_support::ScopedEnv> home_;
};

TEST_F(StripModeTest, ToggledOnlyWhenTheRunningInstanceSaysSo) {
  const std::vector<std::string> strip = {"tarno", "--strip"};
  EXPECT_FALSE(run_strip_toggle_mode(strip));  // no file: the desktop start follows
  {
    OneShotServer server("{\"ok\":true,\"data\":null}\n");
    point_at(server.port());
    EXPECT_TRUE(run_strip_toggle_mode(strip));
    EXPECT_EQ(server.request(), "{\"args\":{},\"command\":\"strip.toggle\",\"token\":\"abc\"}\n");
  }
  {
    // An instance that answers but does not know the command counts as not toggled, so the caller
    // goes on with a normal start, as it does without an endpoint file.
    OneShotServer server("{\"ok\":false,\"error\":\"unsupported command\"}\n");
    point_at(server.port());
    EXPECT_FALSE(run_strip_toggle_mode(strip));
  }
  EXPECT_FALSE(run_strip_toggle_mode({"tarno", "--agent", "--strip"}));
  EXPECT_FALSE(run_strip_toggle_mode({"tarno"}));
}

TEST_F(StripModeTest, ASilentInstanceIsGivenUpAfterFiveSeconds) {
  OneShotServer server("", /*silent=*/true);
  point_at(server.port());
  // This overload is given no file and finds the endpoint through HOME. The limit is five real
  // seconds, which the test has to wait out.
  EXPECT_EQ(message_of(send_cli_request("strip.toggle", nlohmann::json::object(), 5)),
            "Tarno took too long to answer.");
}

TEST_F(StripModeTest, TheProfileFolderIsAnAbsoluteHomeElseTheAccounts) {
  EXPECT_EQ(profile_folder(), dir_);
  EXPECT_EQ(default_endpoint_file(), file_);
  // Overrides the absolute HOME of the fixture until the end of this test. The folder found
  // instead depends on the account, so only its being absolute is checked.
  testing_support::ScopedEnv relative("HOME", "relative/home");
  const auto fallback = profile_folder();
  ASSERT_TRUE(fallback.has_value());
  EXPECT_TRUE(fallback->is_absolute());
}

// An id that breaks the rules is replaced by "other" as a whole: "Claude" is not lowered to
// "claude", and 33 characters are not cut to the 32 that are still accepted. A missing value gives
// "other" as well.
TEST(AgentIdTest, AcceptsOnlyShortLowerCaseIds) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(agent_id_from_args({"tarno", "mcp", "--agent", "claude"}), "claude");
  EXPECT_EQ(agent_id_from_args({"tarno", "mcp", "--agent", "Claude"}), "other");
  EXPECT_EQ(agent_id_from_args({"tarno", "mcp", "--agent"}), "other");
  EXPECT_EQ(agent_id_from_args({"tarno", "mcp", "--agent", std::string(33, 'a')}), "other");
  EXPECT_EQ(agent_id_from_args({"tarno", "mcp", "--agent", std::string(32, 'a')}),
            std::string(32, 'a'));
  // The first --agent decides, so the invalid "Bad" after it does not turn the result into
  // "other".
  EXPECT_EQ(agent_id_from_args({"tarno", "mcp", "--agent", "cursor", "--agent", "Bad"}), "cursor");
  EXPECT_EQ(agent_id_from_args(Args{"tarno", "mcp"}), "other");
  // Only a first argument "mcp" is the agent mode; nothing here runs the proxy.
  EXPECT_FALSE(run_mcp_mode(Args{"tarno", "--agent", "mcp"}));
  EXPECT_FALSE(run_mcp_mode(Args{"tarno"}));
}

}  // namespace
}  // namespace tarno
