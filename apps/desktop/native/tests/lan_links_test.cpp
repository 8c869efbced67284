// Sync links between services in one process: the connection rule, the table's limit, frame
// delivery, and the dial deferral of the greater id. Discovery is the in-process fake; sockets are
// real (loopback, or socket pairs where no network is needed).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_service_discovery.h"
#include "sync/lan_service.h"

namespace tarno {
namespace {

using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;

// An upper bound for waits on real threads and sockets; a wait ends as soon as its condition
// holds, so only failures take this long.
constexpr auto kWait = std::chrono::seconds(30);

// One device: its state, events, clock and discovery.
struct Device {
  std::shared_ptr<LanState> lan = std::make_shared<LanState>();
  fake::FakeEvents events;
  fake::FakeClock clock;
  fake::FakeServiceDiscovery discovery;
  // Taking events empties the recorder, so everything taken is kept here, and counts cover the
  // device's whole life rather than the time since the last look.
  std::vector<fake::RecordedEvent> seen;

  // Devices given the same registry can discover each other; separate registries keep them apart.
  explicit Device(std::shared_ptr<fake::FakeDiscoveryRegistry> registry)
      : discovery(std::move(registry)) {}
  // The contexts handed out hold plain pointers to `events`, `clock` and `discovery`. The service
  // must therefore end in the destructor's body, before these members are destroyed, and a failure
  // to end within ten seconds is reported.
  ~Device() { EXPECT_TRUE(end_lan_service(ctx(), std::chrono::seconds(10))); }

  // Shares ownership of the state but only borrows the other three members, so no context may be
  // used once the Device is gone.
  LanContext ctx() { return LanContext{lan, &events, &clock, &discovery}; }

  // Holds `control_lock` across the whole start, as the stop and retag calls below do too. A
  // failed start is reported and gives port 0.
  std::uint16_t start(const std::string& id, const std::string& tag = "group-tag") {
    std::lock_guard control(lan->control_lock);
    auto port = start_lan_service(ctx(), id, tag);
    EXPECT_TRUE(port.ok()) << (port.ok() ? "" : port.error());
    return port.ok() ? *port : 0;
  }

  // Events so far, waiting until `done` holds for them (or the wait runs out).
  const std::vector<fake::RecordedEvent>& until(
      const std::function<bool(const std::vector<fake::RecordedEvent>&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      for (auto& e : events.take()) seen.push_back(std::move(e));
      // The condition is tested before the deadline, so it gets at least one look. On a timeout
      // the events are returned all the same, and the caller has to check them.
      if (done(seen) || std::chrono::steady_clock::now() > deadline) return seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::size_t count(std::string_view event) {
    for (auto& e : events.take()) seen.push_back(std::move(e));
    return std::count_if(seen.begin(), seen.end(), [&](const auto& e) { return e.event == event; });
  }
  // Waits for at least `n` events but returns the real number, counted after taking once more.
  // Comparing it with `n` for equality therefore also catches a surplus event that has already
  // arrived.
  std::size_t wait_count(std::string_view event, std::size_t n) {
    until([&](const auto& all) {
      return std::count_if(all.begin(), all.end(),
                           [&](const auto& e) { return e.event == event; }) >= static_cast<long>(n);
    });
    return count(event);
  }
  std::vector<LanConnection*> links() {
    return lan->connections.with([](auto& table) {
      std::vector<LanConnection*> out;
      for (auto& c : table) out.push_back(&c);
      return out;
    });
  }
  // Copies id and direction while the table is locked, so the result stays valid when links come
  // and go. The flag is true for an inbound link and false for one this device dialled.
  std::vector<std::pair<std::string, bool>> link_ids() {
    return lan->connections.with([](const auto& table) {
      std::vector<std::pair<std::string, bool>> out;
      for (const auto& c : table) out.emplace_back(c.device_id, c.inbound);
      return out;
    });
  }
};

std::string endpoint_of(std::uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

// Connects over loopback and sends nothing, leaving the hello to the caller.
OwnedFd dial(std::uint16_t port) {
  OwnedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  return fd;
}

// The encoded frame is dereferenced unchecked, so the id must not be empty and both texts must fit
// their fields.
OwnedFd dial_with_hello(std::uint16_t port, std::string_view tag, std::string_view id) {
  auto fd = dial(port);
  EXPECT_TRUE(write_all(fd.get(), *encode_lan_hello_frame(tag, id)).ok());
  return fd;
}

// Whether the other end closed the connection (a read sees its end).
bool closed_by_peer(int fd) {
  // Blocks until a byte, an end or an error arrives. An orderly close gives 0 and a reset gives
  // -1, and both count as closed. On a link that stays open and silent this would not return, so
  // it is called only where a close is expected.
  char byte;
  return ::recv(fd, &byte, 1, 0) <= 0;
}

json payload_of(const fake::RecordedEvent& e) {
  return json::parse(e.payload);
}

std::size_t diagnostics(Device& d, std::string_view name) {
  // Called for its side effect: it moves new events into `seen`, and the number it returns is not
  // used.
  d.count("");
  return std::count_if(d.seen.begin(), d.seen.end(), [&](const auto& e) {
    return e.event == "p2p://diagnostic" && payload_of(e)["event"] == name;
  });
}

// With a shared registry each device finds the other. "aaaa" is the smaller id and dials at once,
// while "bbbb" holds back, so a lists the link as outbound and b lists the same link as inbound.
TEST(LanLinks, BothSeeingEachOtherKeepTheLinkTheSmallerIdDialled) {
  auto registry = std::make_shared<fake::FakeDiscoveryRegistry>();
  Device a(registry), b(registry);
  a.start("aaaa");
  b.start("bbbb");
  ASSERT_EQ(a.wait_count("p2p://peer", 1), 1u);
  ASSERT_EQ(b.wait_count("p2p://peer", 1), 1u);
  EXPECT_EQ(a.link_ids(), (std::vector<std::pair<std::string, bool>>{{"bbbb", false}}));
  EXPECT_EQ(b.link_ids(), (std::vector<std::pair<std::string, bool>>{{"aaaa", true}}));
  const auto& peer = *std::find_if(b.seen.begin(), b.seen.end(),
                                   [](const auto& e) { return e.event == "p2p://peer"; });
  EXPECT_EQ(payload_of(peer), (json{{"deviceId", "aaaa"}, {"discoveryTag", "group-tag"}}));

  // Past the deferral the greater id finds the link and dials nothing.
  b.clock.advance(std::chrono::seconds(13));
  // 13 seconds are past the 12-second deferral, so the existing link is all that can stop this
  // dial.
  dial_lan_peer(b.ctx(), "retry");
  EXPECT_EQ(b.link_ids().size(), 1u);
  EXPECT_EQ(b.count("p2p://peer"), 1u);
}

TEST(LanLinks, TheGreaterIdDialsOnlyTwelveSecondsAfterFirstConsideringThePeer) {
  // Separate registries: neither device discovers the other, so the only dials are those asked for
  // here.
  Device a(std::make_shared<fake::FakeDiscoveryRegistry>());
  Device b(std::make_shared<fake::FakeDiscoveryRegistry>());
  const auto port_a = a.start("aaaa");
  b.start("bbbb");
  // Stands in for a discovery result, giving b an address to dial.
  b.lan->known_endpoints.set({{"aaaa", endpoint_of(port_a)}});
  // This first look at the peer starts the deferral. At 11'999 ms the next call still dials
  // nothing; one more millisecond makes 12'000, and the call after that dials.
  dial_lan_peer(b.ctx(), "retry");
  b.clock.advance(std::chrono::milliseconds(11'999));
  dial_lan_peer(b.ctx(), "retry");
  EXPECT_EQ(diagnostics(b, "browse_dial"), 0u);
  EXPECT_TRUE(b.link_ids().empty());
  b.clock.advance(std::chrono::milliseconds(1));
  dial_lan_peer(b.ctx(), "retry");
  ASSERT_EQ(a.wait_count("p2p://peer", 1), 1u);
  // The flag is false because b dialled. As b has the greater id, this is the direction that gives
  // way when the other one appears.
  EXPECT_EQ(b.link_ids(), (std::vector<std::pair<std::string, bool>>{{"aaaa", false}}));

  // The link the smaller id dials replaces this one on b: one more peer event, no peer-lost.
  auto preferred = dial_with_hello(b.lan->port.get().value(), "group-tag", "aaaa");
  // The count covers b's whole life: one event for the link it dialled and one for the link that
  // replaced it.
  ASSERT_EQ(b.wait_count("p2p://peer", 2), 2u);
  EXPECT_EQ(b.link_ids(), (std::vector<std::pair<std::string, bool>>{{"aaaa", true}}));
  EXPECT_EQ(b.count("p2p://peer-lost"), 0u);
  // a's side of the replaced link ends like any link.
  EXPECT_EQ(a.wait_count("p2p://peer-lost", 1), 1u);

  // A second link of the same direction is refused; the first stays.
  auto second = dial_with_hello(b.lan->port.get().value(), "group-tag", "aaaa");
  EXPECT_TRUE(closed_by_peer(second.get()));
  EXPECT_EQ(b.link_ids(), (std::vector<std::pair<std::string, bool>>{{"aaaa", true}}));
  EXPECT_EQ(b.count("p2p://peer"), 2u);
}

// A socket pair: the service's end and the peer's.
struct Pair {
  // `ours` is moved into the service, which then owns it; `theirs` stays with the caller to play
  // the remote device.
  OwnedFd ours;
  OwnedFd theirs;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ours.reset(fds[0]);
    theirs.reset(fds[1]);
  }
};

// Gives "p100" for 0 and "p103" for 3, and each such name sorts after the id "a" used below.
std::string peer_name(int i) {
  return "p" + std::to_string(100 + i);
}

// The limit counts links, and a full table refuses a new peer. A peer already in it may still swap
// its link for one in the preferred direction, since that leaves the number at 16.
TEST(LanLinks, SixteenLinksAtMostButALinkedPeerMayReplaceItsOwn) {
  Device d(std::make_shared<fake::FakeDiscoveryRegistry>());
  d.start("a");  // smaller than every peer: the preferred links are the ones it dials
  std::vector<OwnedFd> peers;
  for (int i = 0; i < 16; ++i) {
    Pair p;
    // The last argument marks the link as inbound. For "a", the smaller id, that is not the
    // preferred direction, so any of these may later be replaced.
    register_lan_peer(d.ctx(), std::move(p.ours), std::nullopt, "e" + std::to_string(i),
                      peer_name(i), true);
    // The remote ends have to stay open: closing one ends its link and frees a place in the table.
    peers.push_back(std::move(p.theirs));
  }
  ASSERT_EQ(d.link_ids().size(), 16u);

  Pair newcomer;
  register_lan_peer(d.ctx(), std::move(newcomer.ours), std::nullopt, "e16", peer_name(16), true);
  EXPECT_TRUE(closed_by_peer(newcomer.theirs.get()));

  // Peer 3 comes back with an outbound link, the preferred direction. It takes the place of its
  // inbound one, whose remote end then sees the close.
  Pair replacing;
  register_lan_peer(d.ctx(), std::move(replacing.ours), std::nullopt, "e3", peer_name(3), false);
  EXPECT_EQ(d.link_ids().size(), 16u);
  EXPECT_TRUE(closed_by_peer(peers[3].get()));
  // 16 first links and one replacement make 17; the refused newcomer raised no event.
  EXPECT_EQ(d.wait_count("p2p://peer", 17), 17u);

  // A new link of the other direction than the kept preferred one is refused.
  Pair other_direction;
  register_lan_peer(d.ctx(), std::move(other_direction.ours), std::nullopt, "e3b", peer_name(3),
                    true);
  EXPECT_TRUE(closed_by_peer(other_direction.theirs.get()));

  // Closing the remote end makes the service drop that link, and 16 less one leaves the 15
  // reported as remaining.
  peers[0].reset();
  d.wait_count("p2p://peer-lost", 1);
  const auto lost = std::find_if(d.seen.begin(), d.seen.end(),
                                 [](const auto& e) { return e.event == "p2p://peer-lost"; });
  ASSERT_NE(lost, d.seen.end());
  EXPECT_EQ(payload_of(*lost), (json{{"deviceId", peer_name(0)}, {"remainingPeers", 15}}));
  EXPECT_EQ(d.count("p2p://peer-lost"), 1u);  // the replaced link went without one
}

TEST(LanLinks, FramesReachThePagesExceptTransferCalls) {
  Device d(std::make_shared<fake::FakeDiscoveryRegistry>());
  d.start("a");
  {
    std::lock_guard guard(d.lan->lock);
    // Set under the state's lock and before the link exists, so the first frame already finds a
    // page. Frames for channel 7 are recorded as events named "channel:7".
    d.lan->frame_channels["main"] = PageChannel{7, 1};
  }
  Pair p;
  register_lan_peer(d.ctx(), std::move(p.ours), std::nullopt, "e", "peer", true);
  // The payload beginning with 5 is the transfer call and is kept from the page. The empty payload
  // and "x" are ordinary frames.
  for (const Bytes& payload : {Bytes{5, 1, 2}, Bytes{}, Bytes{'x'}}) {
    ASSERT_TRUE(write_all(p.theirs.get(), *frame_lan_payload(payload)).ok());
  }
  // Two deliveries are enough to wait for: the transfer call was sent first, so a wrong delivery
  // of it would show up in the list ahead of the others.
  d.wait_count("channel:7", 2);
  std::vector<std::string> delivered;
  for (const auto& e : d.seen) {
    if (e.event == "channel:7") delivered.push_back(payload_of(e)["bytes"]);
  }
  // Payloads reach the page as base64: the empty one as "", the single byte "x" as "eA==".
  EXPECT_EQ(delivered, (std::vector<std::string>{"", "eA=="}));

  const Bytes body = {'h', 'i'};
  // The result is the number of links the frame went to: none for an unknown peer, and none for a
  // payload one byte over the limit.
  EXPECT_EQ(send_frame_to_peer(*d.lan, "peer", body), 1u);
  EXPECT_EQ(send_frame_to_peer(*d.lan, "nobody", body), 0u);
  EXPECT_EQ(send_frame_to_peer(*d.lan, "peer", Bytes(kLanMaxFrame + 1)), 0u);
  EXPECT_EQ(broadcast_lan_frame(*d.lan, Bytes(kLanMaxFrame + 1)), 0u);
  EXPECT_EQ(broadcast_lan_frame(*d.lan, body), 1u);
  LanReader reader(p.theirs.get());
  // The accepted send and the accepted broadcast come out as two whole frames in a row, so the
  // refused oversized ones left no bytes on the link.
  for (int i = 0; i < 2; ++i) {
    auto frame = read_lan_frame(reader, kLanMaxFrame);
    ASSERT_TRUE(frame.ok());
    EXPECT_EQ(std::get<Bytes>(*frame), body);
  }
}

// A hello with another group's tag and one carrying the device's own id are both closed, each with
// its own diagnostic, and neither enters the link table.
TEST(LanLinks, InboundHelloChecks) {
  auto registry = std::make_shared<fake::FakeDiscoveryRegistry>();
  Device d(registry);
  const auto port = d.start("self");
  auto other_tag = dial_with_hello(port, "another", "peer");
  auto self = dial_with_hello(port, "group-tag", "self");
  EXPECT_TRUE(closed_by_peer(other_tag.get()));
  EXPECT_TRUE(closed_by_peer(self.get()));
  // The closes don't show that both diagnostics have been recorded, so they are waited for
  // separately.
  d.until([](const auto& all) {
    return std::count_if(all.begin(), all.end(), [](const fake::RecordedEvent& e) {
             return e.event == "p2p://diagnostic" &&
                    payload_of(e)["event"].get<std::string>().starts_with("conn_");
           }) >= 2;
  });
  std::vector<std::string> names;
  for (const auto& e : d.seen) {
    const auto name = payload_of(e)["event"];
    if (e.event == "p2p://diagnostic" && name.get<std::string>().starts_with("conn_")) {
      names.push_back(name);
    }
  }
  // The two connections are independent and their diagnostics may come in either order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"conn_self", "conn_tag_mismatch"}));
  EXPECT_TRUE(d.link_ids().empty());
}

}  // namespace
}  // namespace tarno

namespace tarno {
namespace {

// An empty id or tag leaves its TXT entry out altogether, which is how a service without that
// entry is made. The port is 4000 for each of them.
ResolvedService resolved(std::string id, std::string tag, std::vector<std::string> addresses) {
  ResolvedService s{"tarno-" + id + "-x._tarno-sync._tcp.local.", 4000, {}, std::move(addresses)};
  if (!id.empty()) s.txt["device_id"] = id;
  if (!tag.empty()) s.txt["tag"] = tag;
  return s;
}

TEST(LanDiscovery, BrowseChecksAndAddressChoice) {
  Device d(std::make_shared<fake::FakeDiscoveryRegistry>());
  d.start("zz", "tag");
  // Peers with smaller ids: their dials wait for the deferral, so nothing is dialled here.
  handle_resolved_service(d.ctx(), resolved("", "tag", {"10.0.0.1"}), "zz", "tag");
  // The device's own id, as when it finds its own announcement.
  handle_resolved_service(d.ctx(), resolved("zz", "tag", {"10.0.0.1"}), "zz", "tag");
  handle_resolved_service(d.ctx(), resolved("aa", "other", {"10.0.0.1"}), "zz", "tag");
  handle_resolved_service(d.ctx(), resolved("bb", "", {"10.0.0.1"}), "zz", "tag");
  // The unique-local address comes first in the list, but the private IPv4 one has the lower rank,
  // 0 against 4, and is chosen.
  handle_resolved_service(d.ctx(), resolved("cc", "tag", {"fd00::5", "192.168.1.5"}), "zz", "tag");
  // Neither address belongs to a class that may be dialled, so the peer gets no endpoint and its
  // classes are reported instead.
  handle_resolved_service(d.ctx(), resolved("dd", "tag", {"2001:db8::1", "100.64.0.1"}), "zz",
                          "tag");
  EXPECT_EQ(diagnostics(d, "browse_no_txt"), 1u);
  // Two, because a missing tag counts as a mismatch just as a different one does; only a missing
  // id is reported as "browse_no_txt".
  EXPECT_EQ(diagnostics(d, "browse_tag_mismatch"), 2u);
  // A lower bound, since the running service browses as well and may come across its own
  // announcement.
  EXPECT_GE(diagnostics(d, "browse_self"), 1u);
  EXPECT_EQ(diagnostics(d, "browse_dial"), 0u);
  const auto non_lan = std::find_if(d.seen.begin(), d.seen.end(), [](const auto& e) {
    return e.event == "p2p://diagnostic" && payload_of(e)["event"] == "browse_non_lan";
  });
  ASSERT_NE(non_lan, d.seen.end());
  // The rejected classes are not in the order of the addresses: the global IPv6 address was given
  // first, yet "ipv4-cgnat" leads.
  EXPECT_EQ(payload_of(*non_lan), (json{{"event", "browse_non_lan"},
                                        {"name", "tarno-dd-x._tarno-sync._tcp.local."},
                                        {"rejected", {"ipv4-cgnat", "ipv6-global"}},
                                        {"dialable", nullptr}}));
  EXPECT_EQ(d.lan->known_endpoints.get(),
            (std::map<std::string, std::string>{{"cc", "192.168.1.5:4000"}}));
  const auto address = lan_peer_address(*d.lan, "cc");
  ASSERT_TRUE(address.has_value());
  EXPECT_EQ(address->address, "192.168.1.5");
  EXPECT_EQ(address->port, 4000);
  EXPECT_FALSE(lan_peer_address(*d.lan, "dd").has_value());
  EXPECT_EQ(lan_reachable_peers(*d.lan), (std::vector<std::string>{"cc"}));
  EXPECT_EQ(local_lan_identity(*d.lan), (std::pair<std::string, std::string>{"zz", "tag"}));
  {
    std::lock_guard control(d.lan->control_lock);
    // Stopping forgets the peers found so far, so an address from an earlier run can't be used
    // after it.
    stop_lan_service(d.ctx());
  }
  EXPECT_FALSE(lan_peer_address(*d.lan, "cc").has_value());
  EXPECT_TRUE(lan_reachable_peers(*d.lan).empty());
  // The id is kept as it is. The second text loses "-", "_" and "." and is then cut to 8
  // characters: "a-b_c.d1234567" becomes "abcd1234567", then "abcd1234".
  EXPECT_EQ(lan_instance_name("AB+c/0123456", "a-b_c.d1234567"), "tarno-AB+c/0123456-abcd1234");
}

TEST(LanDiscovery, InboundPeersOfClassesNotAcceptedAreRefused) {
  Device d(std::make_shared<fake::FakeDiscoveryRegistry>());
  d.start("zz", "tag");
  for (const std::string address : {"100.64.0.1", "8.8.8.8"}) {
    Pair p;
    // Nothing was written to the pair, so the refusal rests on the address alone and comes without
    // waiting for a hello.
    handle_inbound_lan_connection(d.ctx(), std::move(p.ours), address, 5000);
    EXPECT_TRUE(closed_by_peer(p.theirs.get()));
  }
  EXPECT_EQ(diagnostics(d, "conn_rejected_non_lan"), 2u);
  // A link-local IPv6 peer is accepted: its hello links.
  Pair p;
  // The hello is written first because the handler reads it during the call; the link is expected
  // in the table as soon as the call returns.
  ASSERT_TRUE(write_all(p.theirs.get(), *encode_lan_hello_frame("tag", "aa")).ok());
  handle_inbound_lan_connection(d.ctx(), std::move(p.ours), "fe80::1", 5000);
  EXPECT_EQ(d.link_ids(), (std::vector<std::pair<std::string, bool>>{{"aa", true}}));
  // The handshake count must return to zero on refusal as well as on success, or places would stay
  // taken.
  EXPECT_EQ(d.lan->handshakes.load(), 0u);
}

// A page still running at the end of the process may ask for a start after the service ended: it
// gets no listener, so no accept thread outlives the end.
TEST(LanLinks, AStartAfterTheEndIsRefusedAndLeavesNoThread) {
  auto registry = std::make_shared<fake::FakeDiscoveryRegistry>();
  Device d(registry);
  // The service was never started here, and ending it still succeeds. The Device's destructor ends
  // it a second time, which must succeed as well.
  EXPECT_TRUE(end_lan_service(d.ctx(), std::chrono::seconds(10)));
  {
    std::lock_guard control(d.lan->control_lock);
    const auto port = start_lan_service(d.ctx(), "device-a", "group-tag");
    ASSERT_FALSE(port.ok());
    EXPECT_EQ(port.error(), kLanEnded);
    // A new tag is refused with the same error, so retagging is no way around the end.
    EXPECT_EQ(retag_lan_service(d.ctx(), "other-tag").error(), kLanEnded);
  }
  // The live-thread count is read under the lock that belongs to the threads.
  std::lock_guard threads(d.lan->threads_lock);
  EXPECT_EQ(d.lan->threads_live, 0u);
}

// Device ids are base64 and may hold "/", which the folder-backed discovery's file names escape.
TEST(FolderDiscovery, InstanceNamesWithSlashesAndPercentsAreAnnouncedAndReadBack) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/tarno-folder-discovery-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path folder = pattern;
  {
    // The inner scope ends the session and the discovery before their folder is removed.
    fake::FolderServiceDiscovery discovery(folder);
    // The name holds real slashes and also the literal text "%2F". If "%" were not escaped as
    // well, that text would be read back as "/" and the name would change.
    auto session = discovery.register_and_browse({"ab/c+d%2F/", 4242, {{"v", "1"}}});
    ASSERT_TRUE(session) << session.error();
    // The session also browses, so it reads back its own announcement from the folder.
    auto seen = session.value().browse.next();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->name, "ab/c+d%2F/." + std::string(kLanServiceType) + ".local.");
    EXPECT_EQ(seen->port, 4242);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tarno
