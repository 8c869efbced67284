// The relay program as devices meet it: admission, presence, forwarding, heartbeat answers, unpair,
// replacement, limits, the mailbox over HTTP, and two nodes sharing one Redis.
#include <gtest/gtest.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "identity.h"
#include "support.h"

namespace tarno::relay {
namespace {

using testing::Device;
using testing::json;

// Runs the relay as a child program and talks to it over real sockets, a fresh relay for each test
// that needs one. A Device joins by hello, challenge, a signed auth and ready, after which
// presence, peer-gone and forwarded envelopes arrive on the same connection. Reading is
// sequential: next() gives the following frame, or nothing once the connection has closed, and
// next_of() reads on to a message of the wanted type. To show that something did not happen, tests
// send a ping and look at what comes before the pong, or check that the pong still comes.
TEST(RelayService, AdmitsADeviceThatSignsTheLabelledChallenge) {
  auto relay = testing::start_relay();
  Device a(relay->address(), testing::make_identity(), "group-one");
  a.send_json(a.hello());
  auto challenge = a.next_of("challenge");
  auto nonce = challenge["nonce"].get<std::string>();
  EXPECT_EQ(nonce.size(), 44u);
  // The signature covers the label followed by the nonce exactly as it came in the JSON, with no
  // decoding between.
  a.send_json(
      {{"t", "auth"}, {"signature", a.identity().sign(std::string(kRelayAuthLabel) + nonce)}});
  auto ready = a.next_of("ready");
  EXPECT_EQ(ready["features"], json::array({"ping"}));
  EXPECT_EQ(ready["deviceCount"], 1);
  // The first presence follows ready and is already on its way, so it is read before the pong. The
  // count in ready includes the device itself, while the presence list leaves it out: 1 against an
  // empty array.
  a.send_json({{"t", "ping"}});
  EXPECT_EQ(a.next_of("presence")["devices"], json::array()) << "alone in its group";
  EXPECT_EQ(a.next()->message["t"], "pong");
}

TEST(RelayService, ARelayWithoutPingAdvertisesNoFeatures) {
  auto relay = testing::start_relay({"--no-ping"});
  Device a(relay->address(), testing::make_identity(), "group-one");
  EXPECT_EQ(a.join()["features"], json::array());
}

TEST(RelayService, RefusesHellosAndAnswersItCannotTrust) {
  auto relay = testing::start_relay();
  // Each act plays one client up to the point where it must be refused; the loop below then checks
  // the code and the close in the same way for every case.
  struct Case {
    const char* name;
    std::function<void(Device&)> act;
    const char* code;
  };
  std::vector<Case> cases{
      {"protocol version 2", [](Device& d) { d.send_json(d.hello(2)); }, "upgrade-required"},
      {"an id that does not begin the key",
       [](Device& d) {
         auto hello = d.hello();
         hello["deviceId"] = "AAAAAAAAAAAA";
         d.send_json(hello);
       },
       "auth-failed"},
      {"a signature over the bare nonce",
       [](Device& d) {
         // The key is the right one and only the label is missing, so this fails if the relay ever
         // accepts a signature over the nonce alone.
         d.send_json(d.hello());
         auto nonce = d.next_of("challenge")["nonce"].get<std::string>();
         d.send_json({{"t", "auth"}, {"signature", d.identity().sign(nonce)}});
       },
       "auth-failed"},
      {"a signature by another key",
       [](Device& d) {
         d.send_json(d.hello());
         auto nonce = d.next_of("challenge")["nonce"].get<std::string>();
         // The signed text is correct here, but the key is not the one announced in the hello.
         auto other = testing::make_identity();
         d.send_json(
             {{"t", "auth"}, {"signature", other.sign(std::string(kRelayAuthLabel) + nonce)}});
       },
       "auth-failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A refusal ends the connection, so every case needs a new device; the relay itself is shared
    // and has to survive them all.
    Device d(relay->address(), testing::make_identity(), "group-one");
    c.act(d);
    EXPECT_EQ(d.next_of("error")["code"], c.code);
    // The error has to be the last frame: the client learns the reason first and then sees the
    // close. The text after the check is printed only when it fails.
    EXPECT_FALSE(d.next().has_value()) << "the connection stays open";
  }
}

TEST(RelayService, PresenceLeavesOutTheReceiverAndFollowsJoinsAndLeaves) {
  auto relay = testing::start_relay();
  // Held by pointer so that the test can drop this connection halfway through with reset().
  auto a = std::make_unique<Device>(relay->address(), testing::make_identity(), "group-one");
  a->join();
  // Reading the empty list now matters: otherwise the later wait for a presence on A would return
  // this one instead of the one that B's join causes.
  EXPECT_EQ(a->next_of("presence")["devices"], json::array());
  // Copied because the device is destroyed before its id is compared for the last time.
  auto a_id = a->id();
  Device b(relay->address(), testing::make_identity(), "group-one");
  EXPECT_EQ(b.join()["deviceCount"], 2);
  auto seen_by_b = b.next_of("presence");
  ASSERT_EQ(seen_by_b["devices"].size(), 1u);
  EXPECT_EQ(seen_by_b["devices"][0]["deviceId"], a_id);
  EXPECT_EQ(seen_by_b["devices"][0]["publicKey"], a->identity().public_key);
  EXPECT_EQ(seen_by_b["devices"][0]["online"], true);
  EXPECT_EQ(seen_by_b["legacyDevices"], 0);
  auto seen_by_a = a->next_of("presence");
  ASSERT_EQ(seen_by_a["devices"].size(), 1u);
  EXPECT_EQ(seen_by_a["devices"][0]["deviceId"], b.id());

  a.reset();
  // The order counts: peer-gone names the device that left, and the shortened presence list
  // follows it.
  EXPECT_EQ(b.next_of("peer-gone")["deviceId"], a_id);
  EXPECT_EQ(b.next_of("presence")["devices"], json::array());
}

TEST(RelayService, AnEnvelopeReachesOnlyItsTargetWithTheSendersId) {
  auto relay = testing::start_relay();
  Device a(relay->address(), testing::make_identity(), "group-one");
  Device b(relay->address(), testing::make_identity(), "group-one");
  Device c(relay->address(), testing::make_identity(), "group-two");
  a.join();
  b.join();
  c.join();
  // Two envelopes that must go nowhere are sent ahead of the good one on the same connection. When
  // B gets the third, the relay has already dealt with the first two, and neither has cost A its
  // connection.
  a.send_binary(Device::envelope(c.id(), "not for another group"));
  a.send_binary(Device::envelope("nobody-known", "dropped"));
  // The explicit length keeps the zero byte and what follows it: 6 + 1 + 5 = 12 bytes. Without it
  // the string would end at "sealed", and the test would not show that payloads pass as raw bytes.
  a.send_binary(Device::envelope(b.id(), std::string("sealed\0frame", 12)));
  for (;;) {
    auto frame = b.next();
    ASSERT_TRUE(frame);
    if (frame->text) continue;
    // The id in an envelope changes meaning on the way: A writes the target's id, and B reads A's
    // id in the same place.
    EXPECT_EQ(frame->binary, Device::envelope(a.id(), std::string("sealed\0frame", 12)));
    break;
  }
  // Whatever C received before its pong would have been the envelope of the other group.
  c.send_json({{"t", "ping"}});
  for (;;) {
    auto frame = c.next();
    ASSERT_TRUE(frame);
    // C may get text such as presence before its pong, but a single binary frame fails the test.
    ASSERT_TRUE(frame->text);
    if (frame->message["t"] == "pong") break;
  }
}

TEST(RelayService, UnpairOnlyForTheSendersOwnId) {
  auto relay = testing::start_relay();
  Device a(relay->address(), testing::make_identity(), "group-one");
  Device b(relay->address(), testing::make_identity(), "group-one");
  a.join();
  b.join();
  b.next_of("presence");
  // The request for B's id comes first and must have no effect: the only unpaired that A reads
  // carries its own id, and B still answers to a ping at the end.
  a.send_json({{"t", "unpair"}, {"deviceId", b.id()}});
  a.send_json({{"t", "unpair"}, {"deviceId", a.id()}});
  EXPECT_EQ(a.next_of("unpaired")["deviceId"], a.id());
  // After its own unpair the device is told and then disconnected, with no frame between the two.
  EXPECT_FALSE(a.next().has_value());
  EXPECT_EQ(b.next_of("peer-gone")["deviceId"], a.id());
  b.send_json({{"t", "ping"}});
  b.next_of("pong");
}

TEST(RelayService, ANewerConnectionReplacesTheOlder) {
  auto relay = testing::start_relay();
  // Both connections use one identity and so one device id, which is why the count in the second
  // ready stays at 1.
  auto identity = testing::make_identity();
  Device first(relay->address(), identity, "group-one");
  first.join();
  Device second(relay->address(), identity, "group-one");
  EXPECT_EQ(second.join()["deviceCount"], 1);
  // Frames may still arrive on the older connection before it closes, so they are read and ignored
  // until next() gives nothing.
  for (;;) {
    auto frame = first.next();
    if (!frame) break;
  }
  // The end of the older connection must not take the device's entry or the newer connection with
  // it.
  second.send_json({{"t", "ping"}});
  second.next_of("pong");
}

TEST(RelayService, ATextFrameOver64KiBClosesTheConnection) {
  auto relay = testing::start_relay();
  Device a(relay->address(), testing::make_identity(), "group-one");
  a.join();
  // The padding alone is 65536 characters, the whole of kMaxTextFrame, so the JSON around it
  // pushes the frame over the bound.
  a.send_json({{"t", "ping"}, {"padding", std::string(64 * 1024, 'x')}});
  for (;;) {
    auto frame = a.next();
    if (!frame) break;
    // A pong would mean the oversized ping had been parsed and answered; other messages may still
    // precede the close.
    EXPECT_NE(frame->message.value("t", ""), "pong");
  }
}

TEST(RelayService, AGroupHoldsSixtyFourDevices) {
  auto relay = testing::start_relay();
  // The devices stay in the vector to keep their connections open; a device destroyed inside the
  // loop would leave the group, and the count would not climb.
  std::vector<std::unique_ptr<Device>> devices;
  for (int i = 0; i < 64; ++i) {
    devices.push_back(
        std::make_unique<Device>(relay->address(), testing::make_identity(), "group-one"));
    EXPECT_EQ(devices.back()->join()["deviceCount"], i + 1);
  }
  Device extra(relay->address(), testing::make_identity(), "group-one");
  // The handshake is written out because it has to end in an error instead of ready. The challenge
  // still comes and the signature is valid, so it is the full group that refuses the device.
  extra.send_json(extra.hello());
  auto nonce = extra.next_of("challenge")["nonce"].get<std::string>();
  extra.send_json(
      {{"t", "auth"}, {"signature", extra.identity().sign(std::string(kRelayAuthLabel) + nonce)}});
  EXPECT_EQ(extra.next_of("error")["code"], "group-full");
}

TEST(RelayService, AReaderFarBehindIsClosed) {
  auto relay = testing::start_relay();
  Device a(relay->address(), testing::make_identity(), "group-one");
  Device b(relay->address(), testing::make_identity(), "group-one");
  a.join();
  b.join();
  a.next_of("presence");
  // B reads nothing more: past 32 MiB waiting for it (and what the sockets hold), it is closed.
  const std::string mebibyte(1024 * 1024, 'x');
  std::optional<json> gone;
  // Sends 1 MiB at a time and stops at the first peer-gone; 256 rounds bound the test if B is
  // never closed.
  for (int sent = 0; sent < 256 && !gone; ++sent) {
    a.send_binary(Device::envelope(b.id(), mebibyte));
    // The first 32 rounds only fill the queue. From the 33rd envelope on there can be more than 32
    // MiB waiting, so only then is it worth asking.
    if (sent >= 32) {
      // The pong marks where to stop reading. If B is already gone, its peer-gone turns up before
      // the pong; if not, the next envelope is sent instead of waiting for a message that may not
      // come yet.
      a.send_json({{"t", "ping"}});
      for (;;) {
        auto frame = a.next();
        ASSERT_TRUE(frame);
        if (!frame->text) continue;
        if (frame->message["t"] == "peer-gone") gone = frame->message;
        if (frame->message["t"] == "pong") break;
      }
    }
  }
  ASSERT_TRUE(gone) << "B was never closed";
  EXPECT_EQ((*gone)["deviceId"], b.id());
}

TEST(RelayMailbox, StoresUnderTheSlotAndTheCodeAndLimitsPostsPerMinute) {
  auto relay = testing::start_relay();
  const std::string slot = "0123456789abcdef01234567";
  auto [status, body] = testing::http(relay->address(), "POST", "/pairing",
                                      json{{"payload", "tarno://pair?x"}, {"slot", slot}}.dump());
  ASSERT_EQ(status, 200);
  auto code = json::parse(body)["code"].get<std::string>();
  // regex_match has to cover the whole string, so the code is exactly six characters, from an
  // alphabet without 0, 1, I, L and O.
  EXPECT_TRUE(std::regex_match(code, std::regex("[23456789ABCDEFGHJKMNPQRSTUVWXYZ]{6}")));
  // One post is readable under two names, the slot chosen by the client and the code made by the
  // relay, and reading by the first does not use the entry up.
  for (const auto& name : {slot, code}) {
    auto [s, b] = testing::http(relay->address(), "GET", "/pairing/" + name);
    EXPECT_EQ(s, 200);
    EXPECT_EQ(json::parse(b)["payload"], "tarno://pair?x");
  }
  // A well-formed slot that nobody stored is a 404, while the malformed slot in the post below is
  // a 400.
  EXPECT_EQ(testing::http(relay->address(), "GET", "/pairing/fedcba9876543210fedcba98").first, 404);
  EXPECT_EQ(testing::http(relay->address(), "POST", "/pairing",
                          json{{"payload", "x"}, {"slot", "NOT-A-SLOT"}}.dump())
                .first,
            400);
  EXPECT_EQ(testing::http(relay->address(), "POST", "/pairing",
                          json{{"payload", std::string(64 * 1024 + 1, 'x')}}.dump())
                .first,
            400);
  // Three posts so far this minute.
  for (int i = 3; i < 30; ++i) {
    ASSERT_EQ(
        testing::http(relay->address(), "POST", "/pairing", json{{"payload", "p"}}.dump()).first,
        200);
  }
  auto [refused, why] =
      testing::http(relay->address(), "POST", "/pairing", json{{"payload", "p"}}.dump());
  EXPECT_EQ(refused, 429);
  EXPECT_EQ(json::parse(why)["error"], "rate-limited");
}

TEST(RelayLabels, TheAuthLabelIsThePagesOwn) {
  // The path comes from the build. The file is read as plain text to compare its relayAuth string
  // with the relay's constant; if the two differed, signatures made with one label would fail
  // against the other.
  std::ifstream file(TARNO_PAGES_LABELS);
  ASSERT_TRUE(file) << TARNO_PAGES_LABELS;
  std::stringstream text;
  text << file.rdbuf();
  std::smatch match;
  // The text needs a variable of its own because the match holds iterators into it and is read
  // after the search.
  auto content = text.str();
  ASSERT_TRUE(std::regex_search(content, match, std::regex(R"re(relayAuth:\s*"([^"]*)")re")));
  EXPECT_EQ(match[1].str(), kRelayAuthLabel);
}

TEST(RelayService, ServesTlsWhenGivenACertificate) {
  namespace beast = boost::beast;
  namespace net = boost::asio;
  // The process id in the name keeps test runs at the same time from overwriting each other's key
  // and certificate.
  auto folder =
      std::filesystem::temp_directory_path() / ("relay-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto cert = (folder / "cert.pem").string();
  auto key = (folder / "key.pem").string();
  // Makes a throwaway self-signed certificate with the openssl command, which therefore has to be
  // on the path where the tests run.
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                         "-nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                         key + " -out " + cert + " 2>/dev/null")
                            .c_str()),
            0);
  auto relay = testing::start_relay({"--tls-cert", cert, "--tls-key", key});
  // Splits host and port at the last colon, since the resolver takes them separately.
  auto colon = relay->address().rfind(':');
  net::io_context io;
  net::ssl::context tls(net::ssl::context::tls_client);
  tls.load_verify_file(cert);
  net::ip::tcp::resolver resolver(io);
  auto endpoints =
      resolver.resolve(relay->address().substr(0, colon), relay->address().substr(colon + 1));

  beast::ssl_stream<beast::tcp_stream> https(io, tls);
  beast::get_lowest_layer(https).connect(endpoints);
  https.handshake(net::ssl::stream_base::client);
  // The code has a valid form but was never stored, so the 404 is the mailbox's own answer and
  // shows that the request got through TLS to it. The 11 is HTTP/1.1.
  beast::http::request<beast::http::empty_body> get(beast::http::verb::get, "/pairing/ABCDEF", 11);
  get.set(beast::http::field::host, relay->address());
  beast::http::write(https, get);
  beast::flat_buffer buffer;
  beast::http::response<beast::http::string_body> response;
  beast::http::read(https, buffer, response);
  EXPECT_EQ(response.result_int(), 404u);

  beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>> wss(io, tls);
  // The layers are opened from the bottom up, TCP, then TLS, then the WebSocket upgrade, as each
  // handshake travels over the one before.
  beast::get_lowest_layer(wss).connect(endpoints);
  wss.next_layer().handshake(net::ssl::stream_base::client);
  wss.handshake(relay->address(), "/sync");
  // An unsupported version draws an answer without any identity or signature, so one write and one
  // read are enough to prove the path in both directions.
  wss.write(net::buffer(json{{"t", "hello"}, {"protocolVersion", 2}}.dump()));
  beast::flat_buffer reply;
  wss.read(reply);
  EXPECT_EQ(json::parse(beast::buffers_to_string(reply.data()))["code"], "upgrade-required");
  std::filesystem::remove_all(folder);
}

// Two relays on one Redis, new for each test. The order of the members matters: Redis is up before
// its address is passed to the relays, and because members are destroyed in reverse, both relays
// go before it.
class TwoNodes : public ::testing::Test {
 protected:
  testing::Redis redis;
  std::unique_ptr<testing::Child> one = testing::start_relay({"--redis", redis.address()});
  std::unique_ptr<testing::Child> two = testing::start_relay({"--redis", redis.address()});
};

TEST_F(TwoNodes, DevicesOnEitherNodeSeeEachOtherAndExchangeEnvelopes) {
  Device a(one->address(), testing::make_identity(), "group-one");
  Device b(two->address(), testing::make_identity(), "group-one");
  a.join();
  b.join();
  // B learns of A from Redis, A of B from B's announcement.
  for (;;) {
    // The first presence can come before the other node's device is known, so lists are read until
    // one holds exactly the expected device.
    auto p = b.next_of("presence");
    if (p["devices"].size() == 1 && p["devices"][0]["deviceId"] == a.id()) break;
  }
  for (;;) {
    auto p = a.next_of("presence");
    if (p["devices"].size() == 1 && p["devices"][0]["deviceId"] == b.id()) break;
  }
  a.send_binary(Device::envelope(b.id(), "to b"));
  b.send_binary(Device::envelope(a.id(), "to a"));
  // Skips presence and other text on the way to the first binary frame. It throws on a close
  // because a gtest ASSERT cannot return from a lambda that has a result.
  auto binary_of = [](Device& d) {
    for (;;) {
      auto f = d.next();
      if (!f) throw std::runtime_error("closed");
      if (!f->text) return f->binary;
    }
  };
  EXPECT_EQ(binary_of(b), Device::envelope(a.id(), "to b"));
  EXPECT_EQ(binary_of(a), Device::envelope(b.id(), "to a"));
}

TEST_F(TwoNodes, TheMailboxIsShared) {
  const std::string slot = "00112233445566778899aabb";
  ASSERT_EQ(testing::http(one->address(), "POST", "/pairing",
                          json{{"payload", "shared"}, {"slot", slot}}.dump())
                .first,
            200);
  auto [status, body] = testing::http(two->address(), "GET", "/pairing/" + slot);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(json::parse(body)["payload"], "shared");
}

TEST_F(TwoNodes, ADeviceOnBothNodesKeepsOnlyItsNewerConnection) {
  auto identity = testing::make_identity();
  Device older(one->address(), identity, "group-one");
  older.join();
  Device newer(two->address(), identity, "group-one");
  newer.join();
  // The two connections are on different nodes, so the first node can learn of the newer one only
  // through Redis; this reads until it has closed the older.
  while (older.next()) {
  }
  newer.send_json({{"t", "ping"}});
  newer.next_of("pong");
}

// What redis-cli answers for the given arguments, without its final line break.
std::string redis_cli(const std::string& address, const std::vector<std::string>& args) {
  // Only the port is taken from the address; redis-cli connects to the local host by default.
  std::string command = "redis-cli -p " + address.substr(address.rfind(':') + 1);
  for (const auto& arg : args) {
    // Quotes each argument for the shell, since JSON is full of characters it would interpret. A
    // single quote closes the string, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    std::string quoted = "'";
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += " " + quoted + "'";
  }
  std::string out;
  // The pipe is closed by its deleter on every way out. If popen fails the pointer is null, the
  // loop does not run and the result is empty.
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  char buffer[4096];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(TwoNodes, AJoinHeardAfterANewerOneOfTheSameDeviceChangesNothing) {
  auto identity = testing::make_identity();
  const std::string key = "tarno-relay:device:" + identity.id();
  Device older(one->address(), identity, "group-one");
  older.join();
  std::string older_record;
  // The record may reach Redis a little after the join has been answered, so it is polled for. A
  // missing key prints as an empty line, which redis_cli() returns as an empty string. It must be
  // captured before the newer join, which uses the same key.
  while ((older_record = redis_cli(redis.address(), {"GET", key})).empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Device newer(two->address(), identity, "group-one");
  newer.join();
  while (older.next()) {
  }
  // The older join reaches the second node late, as a loaded subscriber delivers it; then a join
  // of another device, whose presence tells that the late one has been handled before it.
  auto stale = json{{"t", "join"}, {"device", json::parse(older_record)}}.dump();
  redis_cli(redis.address(), {"PUBLISH", "tarno-relay:events", stale});
  auto other = testing::make_identity();
  // This device exists only as a record and an event; no connection or node stands behind it. It
  // shares the group, so the newer device's presence must come to list it.
  auto record = json{{"id", other.id()},    {"publicKey", other.public_key}, {"name", "Elsewhere"},
                     {"platform", "linux"}, {"group", "group-one"},          {"node", "node-three"},
                     {"connection", "1"}};
  // The record is stored before the join is published, so a node that hears the event can already
  // find the key.
  redis_cli(redis.address(), {"SET", "tarno-relay:device:" + other.id(), record.dump()});
  redis_cli(redis.address(),
            {"PUBLISH", "tarno-relay:events", json{{"t", "join"}, {"device", record}}.dump()});
  for (;;) {
    auto p = newer.next_of("presence");
    if (p.dump().find(other.id()) != std::string::npos) break;
  }
  // Had the late join counted as a newer connection, the second node would have closed this one as
  // replaced; the pong shows that it did not.
  newer.send_json({{"t", "ping"}});
  newer.next_of("pong");
}

TEST_F(TwoNodes, ADeadNodesDevicesGoAndComeBackThroughTheOther) {
  auto a_identity = testing::make_identity();
  auto a = std::make_unique<Device>(one->address(), a_identity, "group-one");
  a->join();
  Device b(two->address(), testing::make_identity(), "group-one");
  b.join();
  // B has to know of A before the node dies, otherwise there would be no departure to report to
  // it.
  for (;;) {
    auto p = b.next_of("presence");
    if (p["devices"].size() == 1) break;
  }
  // A killed node cannot announce that its devices leave, so only the expiry of their keys can
  // reveal it. That takes up to about 30 + 10 = 40 seconds, and the wait below allows 90.
  one->kill_hard();
  a.reset();
  // The key lives 30 s and the check runs every 10 s.
  EXPECT_EQ(b.next_of("peer-gone", std::chrono::seconds(90))["deviceId"], a_identity.id());
  // The same identity returns through the surviving node, and what is left of its earlier
  // connection must not keep it out of B's presence.
  Device again(two->address(), a_identity, "group-one");
  again.join();
  for (;;) {
    auto p = b.next_of("presence");
    if (p["devices"].size() == 1 && p["devices"][0]["deviceId"] == a_identity.id()) break;
  }
}

}  // namespace
}  // namespace tarno::relay
