// Events to the pages, the page-to-page broadcast, and the peer-frame channels.
#include "app/builtin_commands.h"
#include "bridge/argument_records.h"
#include "bridge/events.h"
#include "bridge/frame_channels.h"
#include "bridge_test_support.h"
#include "state/lan_state.h"

namespace tarno {
namespace {

using namespace bridge;
using testing::BridgeFixture;
using testing::error_of;
using testing::json_of;

// Flattens each event to "target event payload", so one comparison covers the number of events,
// their order and their content.
std::vector<std::string> lines(std::vector<fake::RecordedEvent> events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.target + " " + e.event + " " + e.payload);
  return out;
}

TEST(BridgeEvents, NamesUseOnlyTheEventAlphabet) {
  for (const auto name : core_event_names()) EXPECT_TRUE(valid_event_name(name)) << name;
  for (const auto& page : page_event_catalogue()) EXPECT_TRUE(valid_event_name(page.name));
  // Between them these names use all four permitted marks, "-", "_", ":" and "/", along with
  // digits and both letter cases.
  for (const char* name : {"a", "A-Z_0:9/x", "tarno://library-change"}) {
    EXPECT_TRUE(valid_event_name(name)) << name;
  }
  // The empty name is refused as well, and so is the dot; the é case shows that letters means
  // ASCII letters.
  for (const char* name : {"", "tarno://bad name", "x.y", "caf\xc3\xa9", "a\"b", "a)(b", "x;y"}) {
    EXPECT_FALSE(valid_event_name(name)) << name;
  }
}

TEST(BridgeEvents, EmittingEncodesOnceAndRefusesBadNames) {
  fake::FakeEvents sink;
  // A broadcast is recorded with the target "*", while emit_to records the window's label.
  EXPECT_TRUE(emit_all(sink, event::kNavigateLibrary, LibraryTarget{"c1", true, std::nullopt}));
  EXPECT_TRUE(emit_to(sink, "strip", event::kPresented, false));
  EXPECT_TRUE(emit_to(sink, "toast", event::kHudDismiss, std::uint64_t{18446744073709551615u}));
  EXPECT_TRUE(emit_all(sink, event::kActivationPending, Done{}));
  // The space makes the name invalid. The list below holds just the four good events, so neither
  // this refusal nor the failed encoding after it leaves anything in the sink.
  const auto bad = emit_all(sink, "navigate://library now", Done{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "Event names may only use letters, digits, \"-\", \"/\", \":\" and \"_\".");
  EXPECT_FALSE(emit_to(sink, "main", "tarno://x", std::string("\xff")));  // cannot be encoded
  EXPECT_EQ(lines(sink.take()),
            (std::vector<std::string>{
                R"(* navigate://library {"collectionId":"c1","search":true,"stack":null})",
                "strip tarno://presented false",
                "toast tarno://hud-dismiss 18446744073709551615",
                "* activation://pending null",
            }));
}

TEST(BridgeEvents, NetworkDiagnosticsCarryTheirFields) {
  fake::FakeEvents sink;
  emit_p2p_diagnostic(sink, "conn_ready", {{"peerId", "p1"}, {"port", 4000}});
  // The details are merged over the event name, so a detail that is itself called "event" wins:
  // conn_ready is sent out as override.
  emit_p2p_diagnostic(sink, "conn_ready", {{"event", "override"}, {"a", 1}});
  emit_p2p_diagnostic(sink, "browse_dial", nullptr);
  // Details that are not an object have no keys to merge. Null and an array both give an event
  // with its name alone, and the array's 1 and 2 are not sent.
  emit_p2p_diagnostic(sink, "browse_dial", nlohmann::json::array({1, 2}));
  EXPECT_EQ(lines(sink.take()),
            (std::vector<std::string>{
                R"(* p2p://diagnostic {"event":"conn_ready","peerId":"p1","port":4000})",
                R"(* p2p://diagnostic {"a":1,"event":"override"})",
                R"(* p2p://diagnostic {"event":"browse_dial"})",
                R"(* p2p://diagnostic {"event":"browse_dial"})",
            }));
}

TEST(BridgeEvents, PageEventsGoToEveryWindowWithTheirOrigin) {
  fake::FakeEvents sink;
  // Calls the relay directly, without the dispatcher, as if page 1 of the strip window had sent
  // the body. The reply is the return value, so the responder has nothing to do.
  const auto relay = [&](std::string body) {
    CommandCall call{"__emit", JsonBody{std::move(body)},   {},
                     "strip",  Responder([](CallReply) {}), 1};
    return relay_page_event(sink, call);
  };
  // The payload comes out with its keys in the order the page wrote them, revision before origin.
  // Passing it through a key-sorting JSON object would break this comparison.
  EXPECT_EQ(
      json_of(relay(
          R"({"event":"tarno://library-change","payload":{"revision":4,"origin":"strip","scope":"clips","operation":"update","ids":["a"]}})")),
      "null");
  // A missing payload is allowed and is broadcast as null; a missing event name, further down, is
  // an error.
  EXPECT_EQ(json_of(relay(R"({"event":"tarno://stack"})")), "null");
  // This name is well formed, but pages may send only what their catalogue lists. Without that
  // check a page could imitate an event that belongs to the native side.
  EXPECT_EQ(error_of(relay(R"({"event":"clipboard://changed","payload":{}})")),
            "clipboard://changed is not an event the pages send.");
  EXPECT_EQ(error_of(relay(R"({"payload":1})")), "missing field `event`");
  EXPECT_EQ(error_of(relay(R"({"event":7})")), "invalid type: integer `7`, expected a string");
  EXPECT_EQ(
      lines(sink.take()),
      (std::vector<std::string>{
          R"(* tarno://library-change {"revision":4,"origin":"strip","scope":"clips","operation":"update","ids":["a"]})",
          "* tarno://stack null",
      }));
  // Adding a bool counts the entries that carry an origin. Both totals are fixed numbers, so
  // adding a page event or changing its flag means updating them here.
  std::size_t with_origin = 0;
  for (const auto& e : page_event_catalogue()) with_origin += e.carries_origin;
  EXPECT_EQ(page_event_catalogue().size(), 10u);
  EXPECT_EQ(with_origin, 6u);
}

class BridgeFrames : public BridgeFixture {
 protected:
  // Swaps the fixture's own registry for the built-in commands, so that subscribing runs the real
  // command through the dispatcher.
  void SetUp() override { services.commands = &builtin_commands(); }
  // Hands a frame straight to the delivery step, with no network peer involved, and returns how
  // many windows took it.
  std::size_t deliver(std::vector<std::uint8_t> frame) {
    return deliver_frame_to_pages(*state.lan, events, frame);
  }
};

TEST_F(BridgeFrames, SubscribingStoresOneChannelPerWindow) {
  EXPECT_EQ(json_of(call("subscribe_p2p_frames", JsonBody{R"({"channel":"__tarno_channel__:3"})"},
                         {}, "main", 7)
                        ->reply),
            "null");
  {
    // The braces release the lock before the delivery below, which works on the same LAN state.
    // The stored pair is the number after the channel prefix, 3, and the page that subscribed, 7.
    std::lock_guard guard(state.lan->lock);
    EXPECT_EQ(state.lan->frame_channels.at("main"), (PageChannel{3, 7}));
  }
  EXPECT_EQ(deliver({1, 2, 3}), 1u);
  // The second subscription of a window replaces its first; another window adds its own.
  call("subscribe_p2p_frames", JsonBody{R"({"channel":"__tarno_channel__:9"})"}, {}, "main", 7);
  call("subscribe_p2p_frames", JsonBody{R"({"channel":"__tarno_channel__:1"})"}, {}, "strip", 2);
  // Two, not three: channel 9 took the place of main's channel 3, and strip added channel 1.
  EXPECT_EQ(deliver({0xff}), 2u);
  // An empty frame is still a frame; it reaches both windows with an empty "bytes" string.
  EXPECT_EQ(deliver({}), 2u);
  // Frames travel as base64 in a JSON object. The bytes 1, 2, 3 give AQID, and the single byte
  // 0xff gives /w== with two padding marks.
  EXPECT_EQ(lines(events.take()), (std::vector<std::string>{
                                      R"(main channel:3 {"bytes":"AQID"})",
                                      R"(main channel:9 {"bytes":"/w=="})",
                                      R"(strip channel:1 {"bytes":"/w=="})",
                                      R"(main channel:9 {"bytes":""})",
                                      R"(strip channel:1 {"bytes":""})",
                                  }));
}

TEST_F(BridgeFrames, AChannelWhosePageIsGoneIsDropped) {
  call("subscribe_p2p_frames", JsonBody{R"({"channel":"__tarno_channel__:1"})"}, {}, "main", 1);
  call("subscribe_p2p_frames", JsonBody{R"({"channel":"__tarno_channel__:2"})"}, {}, "strip", 1);
  events.close_page("main");
  // Only strip is counted. One delivery after the page closed is enough for main's entry to be
  // gone, so later frames are not tried on it again.
  EXPECT_EQ(deliver({1}), 1u);
  std::lock_guard guard(state.lan->lock);
  EXPECT_EQ(state.lan->frame_channels.count("main"), 0u);
  EXPECT_EQ(state.lan->frame_channels.count("strip"), 1u);
}

TEST_F(BridgeFrames, NoChannelNoDeliveryAndOnlyPageChannelsAccepted) {
  EXPECT_EQ(deliver({1}), 0u);
  EXPECT_TRUE(events.take().empty());
  // The bad references cover a missing value, a wrong type, a prefix without a number, a number
  // with a trailing letter and a wrong prefix. The whole text has to match, so 1x is not read as
  // 1.
  const struct {
    const char* args;
    const char* reason;
  } refused[] = {
      {"{}", "command subscribe_p2p_frames missing required key channel"},
      {R"({"channel":5})", "invalid type: integer `5`, expected a channel reference"},
      {R"({"channel":"__tarno_channel__:"})",
       R"(invalid value: string "__tarno_channel__:", expected a channel reference)"},
      {R"({"channel":"__tarno_channel__:1x"})",
       R"(invalid value: string "__tarno_channel__:1x", expected a channel reference)"},
      {R"({"channel":"channel:1"})",
       R"(invalid value: string "channel:1", expected a channel reference)"},
  };
  for (const auto& c : refused) {
    // Every refusal opens with the argument and command names, so the table holds only the part
    // that differs.
    EXPECT_EQ(
        error_of(reply_json("subscribe_p2p_frames", c.args)),
        std::string("invalid args `channel` for command `subscribe_p2p_frames`: ") + c.reason);
  }
  // A refused subscription must leave no entry behind, not even a partly filled one.
  std::lock_guard guard(state.lan->lock);
  EXPECT_TRUE(state.lan->frame_channels.empty());
}

}  // namespace
}  // namespace tarno
