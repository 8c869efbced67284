// Library pages, counts and the bootstrap of a window, through the bridge as the pages call them:
// page sizes, keyset order and cursors, filters, reply key order, expiry, counts and settings.
#include "library_test_env.h"

namespace tarno {
namespace {

using testing_support::ClipRow;
using testing_support::iso_from_now;

// Tests fill the library with add or add_many, ask for pages and compare ids, flags and cursors.
// Pages run newest first by copy time, then by id, and a page's nextCursor goes into the next
// query to carry on from there. The last tests check that counts, bootstrap and search leave out
// expired clips just as the pages do.
class LibraryPagesTest : public testing_support::LibraryTest {
 protected:
  // `n` clips c000, c001, ... each one second newer than the one before.
  void add_many(int n) {
    // c121 gets 00:02:01, so ids and times rise together and the newest clip has the highest id.
    // Keep n at 1,000 or below, or the three-digit ids no longer sort as numbers.
    for (int i = 0; i < n; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "c%03d", i);
      char at[48];
      std::snprintf(at, sizeof at, "2024-01-01T00:%02d:%02d.000Z", i / 60, i % 60);
      add({.id = id, .created_at = at});
    }
  }
  Json page(const std::string& query) { return ok("library_page", R"({"query":)" + query + "}"); }
};

TEST_F(LibraryPagesTest, PageSizesAreClampedAndTheProbeRowSetsTheCursor) {
  // One more than the largest page, so that even a full page of 200 leaves c000 behind and reports
  // more. The newest is c200, so 80 items end at c121.
  add_many(201);
  struct Case {
    const char* query;
    std::size_t items;
    bool has_more;
    const char* last;
  };
  const Case cases[] = {
      {"{}", 80, true, "c121"},                  // absent: 80
      {R"({"limit":0})", 1, true, "c200"},       // 0 is 1
      {R"({"limit":1000})", 200, true, "c001"},  // above 200 is 200
      {R"({"limit":200})", 200, true, "c001"},
      {R"({"limit":null})", 80, true, "c121"},
  };
  for (const auto& c : cases) {
    const Json p = page(c.query);
    EXPECT_EQ(p["items"].size(), c.items) << c.query;
    EXPECT_EQ(p["hasMore"], c.has_more) << c.query;
    EXPECT_EQ(p["items"].back()["id"], c.last) << c.query;
    // The cursor names the last clip shown, not the extra row read to learn whether more follow.
    EXPECT_EQ(p["nextCursor"]["id"], c.last) << c.query;
  }
  // Exactly L clips left: L items, no more, no cursor.
  const Json rest =
      page(R"({"limit":1,"cursor":{"copiedAt":"2024-01-01T00:00:01.000Z","id":"c001"}})");
  EXPECT_EQ(ids_of(rest), (std::vector<std::string>{"c000"}));
  EXPECT_FALSE(rest["hasMore"]);
  EXPECT_TRUE(rest["nextCursor"].is_null());
}

TEST_F(LibraryPagesTest, AnEmptyLibraryAnswersAnEmptyPage) {
  EXPECT_EQ(text("library_page", R"({"query":{}})"),
            R"({"items":[],"nextCursor":null,"hasMore":false,"revision":)" +
                std::to_string(revision()) + "}");
}

TEST_F(LibraryPagesTest, EqualRecencyKeysGoByIdAndTheCursorContinuesBetweenThem) {
  const std::string same = "2024-03-01T12:00:00.000Z";
  add({.id = "a", .created_at = same});
  // b was created in 2023, but its last copy time beats that and ties it with a and c. Ties go by
  // id from high to low: c, b, a, then old.
  add({.id = "b",
       .meta = R"({"lastCopiedAt":")" + same + R"("})",
       .created_at = "2023-01-01T00:00:00.000Z"});
  add({.id = "c", .created_at = same});
  add({.id = "old", .created_at = "2020-01-01T00:00:00.000Z"});

  const Json first = page(R"({"limit":1})");
  EXPECT_EQ(ids_of(first), (std::vector<std::string>{"c"}));
  std::vector<std::string> walked = ids_of(first);
  Json cursor = first["nextCursor"];
  EXPECT_EQ(cursor.dump(), R"({"copiedAt":")" + same + R"(","id":"c"})");
  // A clip re-copied between pages moves to the top and is neither repeated nor a cause of skips.
  execute("UPDATE clips SET meta='{\"lastCopiedAt\":\"2025-01-01T00:00:00.000Z\"}' WHERE id='a'");
  // Each page holds what sorts strictly after the pair of time and id in its cursor. a now sorts
  // before that pair, so the walk from c goes on to b and old and ends at the null cursor.
  while (!cursor.is_null()) {
    const Json next = page(R"({"limit":1,"cursor":)" + cursor.dump() + "}");
    for (const auto& id : ids_of(next)) walked.push_back(id);
    cursor = next["nextCursor"];
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"c", "b", "old"}));
  // The array form of the cursor continues the same way.
  EXPECT_EQ(ids_of(page(R"({"cursor":[")" + same + R"(","c"]})")),
            (std::vector<std::string>{"b", "old"}));
  // The item of a clip re-copied carries its copy time; the others their creation time.
  const Json all = page("{}");
  EXPECT_EQ(all["items"][0]["copiedAt"], "2025-01-01T00:00:00.000Z");
  EXPECT_EQ(all["items"][3]["copiedAt"], all["items"][3]["createdAt"]);
}

TEST_F(LibraryPagesTest, ItemsKeepTheirKeyOrderAndColumnRules) {
  // The stored values differ from what is sent: pinned 2 becomes true, and the keys of meta and
  // blob come out sorted. Braces in reverse order still count as placeholders. The expiry lies
  // some fifty years ahead, so the clip cannot lapse during the test.
  add({.id = "x1",
       .content = "}} then {{",
       .meta = R"({"sourceApp":"Editor","lastCopiedAt":"2024-02-02T00:00:00.000Z"})",
       .pinned = 2,
       .expires_at =
           iso_from_now(std::chrono::hours(24 * 365 * 50)).substr(0, 4) + "-01-01T00:00:00.000Z",
       .collection_ids = R"(["k1"])",
       .blob = R"({"id":"b","bytes":3})"});
  const Json p = page("{}");
  ASSERT_EQ(p["items"].size(), 1u);
  const Json& item = p["items"][0];
  // nlohmann sorts its keys; the order on the wire comes from the reply text itself.
  const CallReply reply = call_json("library_page", R"({"query":{}})");
  const std::string text = std::get<JsonReply>(reply).text;
  // The expiry and the revision vary from run to run, so they are taken from the parsed reply; the
  // rest is fixed text.
  const std::string expected =
      R"({"items":[{"id":"x1","type":"text","preview":"preview","title":"title",)"
      R"("meta":{"lastCopiedAt":"2024-02-02T00:00:00.000Z","sourceApp":"Editor"},"pinned":true,)"
      R"("sensitive":false,"ephemeral":false,"expiresAt":")" +
      item["expiresAt"].get<std::string>() +
      R"(","collectionIds":["k1"],"createdAt":"2024-01-01T00:00:00.000Z",)"
      R"("updatedAt":"2024-01-01T00:00:00.000Z","deletedAt":null,"blob":{"bytes":3,"id":"b"},)"
      R"("copiedAt":"2024-02-02T00:00:00.000Z","hasPlaceholders":true}],"nextCursor":null,)"
      R"("hasMore":false,"revision":)" +
      std::to_string(p["revision"].get<std::uint64_t>()) + "}";
  EXPECT_EQ(text, expected);
}

TEST_F(LibraryPagesTest, FiltersKeepOnlyWhatTheyName) {
  // Creation times fall by one second per clip, so each expected list reads in the order the clips
  // are added here.
  add({.id = "text", .created_at = "2024-01-01T00:00:09.000Z"});
  add({.id = "link", .type = "link", .created_at = "2024-01-01T00:00:08.000Z"});
  add({.id = "pinned", .pinned = 1, .created_at = "2024-01-01T00:00:07.000Z"});
  add({.id = "filed",
       .collection_ids = R"(["k1","k2"])",
       .created_at = "2024-01-01T00:00:06.000Z"});
  // Collection ids that are not JSON, and in the next clip a meta that is not an object, keep a
  // clip out of every list below without failing the page.
  add({.id = "badids", .collection_ids = "k1", .created_at = "2024-01-01T00:00:05.000Z"});
  add({.id = "badmeta", .meta = "[]", .created_at = "2024-01-01T00:00:04.000Z"});
  add({.id = "trashed",
       .created_at = "2024-01-01T00:00:03.000Z",
       .deleted_at = "2024-02-01T00:00:00.000Z"});
  // Expiry hides only live clips: in the trash an expired clip is still listed.
  add({.id = "trashedexpired",
       .expires_at = "2000-01-01T00:00:00.000Z",
       .created_at = "2024-01-01T00:00:02.000Z",
       .deleted_at = "2024-02-01T00:00:00.000Z"});
  add({.id = "expired",
       .expires_at = iso_from_now(-std::chrono::hours(1)),
       .created_at = "2024-01-01T00:00:01.000Z"});
  add({.id = "expiring",
       .expires_at = iso_from_now(std::chrono::hours(1)),
       .created_at = "2024-01-01T00:00:00.000Z"});

  using V = std::vector<std::string>;
  struct Case {
    const char* query;
    V ids;
  };
  // An empty types list filters nothing, but pinned false is a filter of its own and drops pinned
  // clips. includeDeleted shows the trash alone, not live clips as well. In the array form the
  // third entry is types and the fourth pinned, so link and pinned both drop out.
  const Case cases[] = {
      {"{}", {"text", "link", "pinned", "filed", "expiring"}},
      {R"({"types":[]})", {"text", "link", "pinned", "filed", "expiring"}},
      {R"({"types":["link","code"]})", {"link"}},
      {R"({"pinned":true})", {"pinned"}},
      {R"({"pinned":false})", {"text", "link", "filed", "expiring"}},
      {R"({"collectionId":"k2"})", {"filed"}},
      {R"({"collectionId":"k1"})", {"filed"}},  // never the clip whose ids are not JSON
      {R"({"includeDeleted":true})", {"trashed", "trashedexpired"}},
      {R"([null,null,["text"],false,null,null])", {"text", "filed", "expiring"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_of(page(c.query)), c.ids) << c.query;
}

TEST_F(LibraryPagesTest, ARowMissingARequiredTextFailsThePage) {
  add({.id = "fine"});
  add({.id = "blobtitle"});
  // A blob is the one value a TEXT column keeps as it is; the list names the column.
  execute("UPDATE clips SET title=X'6869' WHERE id='blobtitle'");
  EXPECT_EQ(shown(call_json("library_page", R"({"query":{}})")),
            "error:native library row is missing title");
}

TEST_F(LibraryPagesTest, CountsBootstrapAndTotal) {
  // Empty library, no settings row.
  EXPECT_EQ(text("app_bootstrap", R"({"surface":"main"})"),
            R"({"surface":"main","page":{"items":[],"nextCursor":null,"hasMore":false,)"
            R"("revision":)" +
                std::to_string(revision()) +
                R"(},"counts":{"total":0,"pinned":0,"concealed":0,"trash":0},)"
                R"("collectionCounts":{},"settings":null})");
  EXPECT_EQ(ok("library_total_count", "{}"), 0);

  add_many(120);
  add({.id = "pinnedtrash", .pinned = 1, .deleted_at = "2024-02-01T00:00:00.000Z"});
  add({.id = "pinnedexpired", .pinned = 1, .expires_at = iso_from_now(-std::chrono::hours(1))});
  // A stored 2 shows as pinned on an item but is not counted as pinned.
  add({.id = "pinnedtwo", .pinned = 2});
  add({.id = "secret", .sensitive = 1, .collection_ids = R"(["k1","k2"])"});
  add({.id = "filedtrash",
       .collection_ids = R"(["k1"])",
       .deleted_at = "2024-02-01T00:00:00.000Z"});
  add({.id = "expiring", .expires_at = iso_from_now(std::chrono::hours(1))});
  execute("INSERT INTO kv (key, value) VALUES ('settings', 'not json')");

  struct Case {
    const char* surface;
    std::size_t page;
  };
  // The surface name is matched by case: strip gets 80 items, tray 20, and the others 100, even
  // Strip or an empty name.
  for (const Case& c : {Case{"strip", 80}, Case{"tray", 20}, Case{"Strip", 100}, Case{"main", 100},
                        Case{"", 100}}) {
    const Json b = ok("app_bootstrap", std::string(R"({"surface":")") + c.surface + R"("})");
    EXPECT_EQ(b["surface"], c.surface);
    EXPECT_EQ(b["page"]["items"].size(), c.page) << c.surface;
    // The total is the 120 plus pinnedtwo, secret and expiring; expired and trashed clips are left
    // out of it. The two clips that hold a pinned value of 1 are trashed or expired, so pinned is
    // 0. pinnedtrash and filedtrash make up the trash.
    EXPECT_EQ(b["counts"], Json::parse(R"({"total":123,"pinned":0,"concealed":1,"trash":2})"));
    // Only secret counts for k1, as filedtrash is in the trash.
    EXPECT_EQ(b["collectionCounts"].dump(), R"({"k1":1,"k2":1})");
    // Settings that do not parse answer null and do not fail the bootstrap.
    EXPECT_TRUE(b["settings"].is_null());
  }
  EXPECT_EQ(ok("library_total_count", "{}"), 123);

  execute("UPDATE kv SET value='{\"theme\":\"dark\"}' WHERE key='settings'");
  const CallReply reply = call_json("app_bootstrap", R"({"surface":"tray"})");
  const std::string text = std::get<JsonReply>(reply).text;
  EXPECT_EQ(text.substr(0, 28), R"({"surface":"tray","page":{"i)");
  EXPECT_NE(text.find(R"(,"settings":{"theme":"dark"}})"), std::string::npos);
}

TEST_F(LibraryPagesTest, AClipThatExpiredAnHourAgoIsGoneEverywhereAtOnce) {
  // Stored times carry "T": compared with the engine's "YYYY-MM-DD HH:MM:SS", an expiry earlier
  // the same day would still look later than now until midnight.
  add({.id = "gone", .content = "zebra", .expires_at = iso_from_now(-std::chrono::hours(1))});
  // Both clips hold the searched word, so expiry alone tells them apart in each of the reads
  // below. Five minutes leaves room for a slow run.
  add({.id = "stays", .content = "zebra", .expires_at = iso_from_now(std::chrono::minutes(5))});
  EXPECT_EQ(ids_of(page("{}")), (std::vector<std::string>{"stays"}));
  EXPECT_EQ(ok("library_total_count", "{}"), 1);
  EXPECT_EQ(ok("app_bootstrap", R"({"surface":"main"})")["counts"]["total"], 1);
  const Json found = ok("library_search", R"({"query":{"requestId":"r","text":"zebra"}})");
  EXPECT_EQ(ids_of(found), (std::vector<std::string>{"stays"}));
}

}  // namespace
}  // namespace tarno
