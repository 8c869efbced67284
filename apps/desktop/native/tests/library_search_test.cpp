// Full-text search: the match expression built from the user's words, exact hits before bm25,
// page sizes and offsets, filters, the blank-text list path, and cancellation by request id.
#include <future>
#include <thread>

#include "library/library_search.h"
#include "library_test_env.h"

namespace tarno {
namespace {

using testing_support::ClipRow;
using testing_support::iso_from_now;

TEST(LibrarySearchText, MatchExpressionsQuoteEveryWord) {
  struct Case {
    const char* text;
    const char* match;
  };
  const Case cases[] = {
      {"hello", R"("hello"*)"},
      {"  two\twords\n", R"("two"* AND "words"*)"},
      {R"(say "hi")", R"("say"* AND """hi"""*)"},
      {"a\xC2\xA0"
       "b\xE3\x80\x80"
       "c\xE2\x80\xA8"
       "d",
       R"("a"* AND "b"* AND "c"* AND "d"*)"},
      {"x OR y", R"("x"* AND "OR"* AND "y"*)"},
      {"NEAR(a b) col:*", R"x("NEAR(a"* AND "b)"* AND "col:*"*)x"},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20",
       R"("1"* AND "2"* AND "3"* AND "4"* AND "5"* AND "6"* AND "7"* AND "8"* AND "9"* AND )"
       R"("10"* AND "11"* AND "12"* AND "13"* AND "14"* AND "15"* AND "16"*)"},
      {"\xE2\x80\x8B", "\"\xE2\x80\x8B\"*"},  // a zero-width space is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(build_fts_match(c.text), c.match) << c.text;
  EXPECT_EQ(trim_search_text("\xE3\x80\x80 x y\t\n"), "x y");
  EXPECT_EQ(lowercase_text("\xC3\x84PFEL Stra\xC3\x9F"
                           "E"),
            "\xC3\xA4pfel stra\xC3\x9F"
            "e");
}

class LibrarySearchTest : public testing_support::LibraryTest {
 protected:
  Json search(const std::string& fields) {
    return ok("library_search", R"({"query":{"requestId":"r",)" + fields + "}}");
  }
};

TEST_F(LibrarySearchTest, AnExactHitComesBeforeABetterRank) {
  // "alpha beta" in this order only in the title of the weaker clip; the other repeats both
  // words in title and preview, which bm25 rates far higher.
  add({.id = "exact",
       .content = "nothing more",
       .preview = "x",
       .title = "Alpha Beta notes",
       .created_at = "2020-01-01T00:00:00.000Z"});
  add({.id = "strong",
       .content = "beta beta alpha alpha",
       .preview = "beta beta alpha alpha",
       .title = "beta beta alpha alpha"});
  add({.id = "unrelated", .content = "gamma"});
  EXPECT_EQ(ids_of(search(R"("text":"alpha beta")")),
            (std::vector<std::string>{"exact", "strong"}));
  EXPECT_EQ(ids_of(search(R"("text":"ALPHA BETA")")),
            (std::vector<std::string>{"exact", "strong"}));
  // Prefix terms: a word's start finds it.
  EXPECT_EQ(ids_of(search(R"("text":"gam")")), (std::vector<std::string>{"unrelated"}));
}

TEST_F(LibrarySearchTest, PagesByOffsetWithClampedSizes) {
  for (int i = 0; i < 205; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "s%03d", i);
    add({.id = id, .content = "common word", .created_at = "2024-01-01T00:00:00.000Z"});
  }
  struct Case {
    const char* fields;
    std::size_t items;
    bool has_more;
    const char* first;
  };
  const Case cases[] = {
      {R"("text":"common")", 80, true, "s204"},
      {R"("text":"common","limit":0)", 1, true, "s204"},
      {R"("text":"common","limit":500)", 200, true, "s204"},
      {R"("text":"common","limit":200,"offset":5)", 200, false, "s199"},
      {R"("text":"common","offset":125)", 80, false, "s079"},
      {R"("text":"common","offset":124)", 80, true, "s080"},
      {R"("text":"common","offset":9999)", 0, false, nullptr},
  };
  for (const auto& c : cases) {
    const Json page = search(c.fields);
    EXPECT_EQ(page["items"].size(), c.items) << c.fields;
    EXPECT_EQ(page["hasMore"], c.has_more) << c.fields;
    EXPECT_TRUE(page["nextCursor"].is_null()) << c.fields;
    if (c.first) {
      EXPECT_EQ(page["items"][0]["id"], c.first) << c.fields;
    }
  }
}

TEST_F(LibrarySearchTest, FiltersAndWhatNeverAppears) {
  add({.id = "plain", .content = "kiwi"});
  add({.id = "pinned", .content = "kiwi", .pinned = 1});
  add({.id = "link", .type = "link", .content = "kiwi"});
  add({.id = "filed", .content = "kiwi", .collection_ids = R"(["k"])"});
  add({.id = "trashed", .content = "kiwi", .deleted_at = "2024-01-01T00:00:00.000Z"});
  add({.id = "expired", .content = "kiwi", .expires_at = iso_from_now(-std::chrono::hours(1))});
  add({.id = "twenty", .content = "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16"});
  add({.id = "quote", .content = R"(he said "kiwi")"});
  using V = std::vector<std::string>;
  struct Case {
    const char* fields;
    V ids;
  };
  const Case cases[] = {
      {R"("text":"kiwi")", {"quote", "plain", "pinned", "link", "filed"}},
      {R"("text":"kiwi","pinned":false)", {"quote", "plain", "link", "filed"}},
      {R"("text":"kiwi","pinned":true)", {"pinned"}},
      {R"("text":"kiwi","types":["link"])", {"link"}},
      {R"("text":"kiwi","types":[])", {"quote", "plain", "pinned", "link", "filed"}},
      {R"("text":"kiwi","collectionId":"k")", {"filed"}},
      // The last four of twenty words are not terms: the row need not hold them.
      {R"("text":"w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 nope no none nil")",
       {"twenty"}},
      {R"("text":"kiwi\" OR \"x")", {}},
      {R"("text":"*")", {}},
  };
  for (const auto& c : cases) {
    V ids = ids_of(search(c.fields));
    // Equal ranks fall back to creation time and id; compare as sets where ranks tie.
    if (c.ids.size() > 1 && ids.size() == c.ids.size()) {
      V got = ids, want = c.ids;
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << c.fields;
    } else {
      EXPECT_EQ(ids, c.ids) << c.fields;
    }
  }
}

TEST_F(LibrarySearchTest, PagesOverManyMatchesAreThoseOfEveryMatchOrdered) {
  const std::string past = "2020-01-01T00:00:00.000Z";
  const char* filler[] = {"one", "two", "three", "four", "five"};
  const auto words = [&](int n) {
    std::string out;
    for (int w = 0; w < n; ++w) out += std::string(" ") + filler[w];
    return out;
  };
  char id[16];
  // Lengths and times repeat, so ranks and times tie and only the id tells rows apart.
  for (int i = 0; i < 300; ++i) {
    std::snprintf(id, sizeof id, "a%03d", i);
    add({.id = id,
         .type = i % 4 == 0 ? "link" : "text",
         .content = (i % 5 == 0 ? "alpha one" : "alpha") + words(i % 4),
         .preview = "p",
         .title = "alpha" + words(i % 6),
         .pinned = i % 40 == 3 ? 1 : 0,
         .expires_at = i % 11 == 0 ? std::optional<std::string>(past) : std::nullopt,
         .collection_ids = i % 50 == 7 ? R"(["c1"])" : "[]",
         .created_at = "2024-01-01T00:00:0" + std::to_string(i % 3) + ".000Z",
         .deleted_at = i % 9 == 0 ? std::optional<std::string>(past) : std::nullopt});
  }
  // The best ranked are all gone, so the best matches pass no filter.
  for (int i = 0; i < 150; ++i) {
    std::snprintf(id, sizeof id, "g%03d", i);
    add({.id = id, .content = "gamma", .preview = "p", .title = "gamma", .deleted_at = past});
  }
  for (int i = 0; i < 20; ++i) {
    std::snprintf(id, sizeof id, "h%03d", i);
    add({.id = id, .content = "gamma" + words(5), .preview = "p", .title = "t"});
  }
  // More equal ranks than the best matches hold.
  for (int i = 0; i < 150; ++i) {
    std::snprintf(id, sizeof id, "d%03d", i);
    add({.id = id, .content = "delta", .preview = "p", .title = "delta"});
  }
  // Both words, never side by side, ranked far above the few that hold the whole text.
  for (int i = 0; i < 150; ++i) {
    std::snprintf(id, sizeof id, "k%03d", i);
    add({.id = id,
         .content = "zeta kappa" + words(i % 5),
         .preview = "zeta kappa",
         .title = "zeta kappa"});
  }
  for (int i = 0; i < 3; ++i) {
    std::snprintf(id, sizeof id, "z%03d", i);
    add({.id = id, .content = "kappa zeta" + words(5) + words(5), .preview = "p", .title = "t"});
  }
  add({.id = "rare", .content = "zanzibar alpha", .preview = "p", .title = "a zanzibar note"});

  struct Case {
    const char* text;
    std::int64_t limit;
    std::int64_t offset;
    const char* filter;  // a clause of the query, and its fields
    const char* fields;
  };
  const Case cases[] = {
      {"zanzibar", 5, 0, "", ""},
      {"alpha", 5, 0, "", ""},
      {"alpha", 80, 0, "", ""},
      {"alpha", 5, 40, "", ""},
      {"alpha", 200, 100, "", ""},
      {"alpha", 1, 0, "", ""},
      {"alpha one", 5, 0, "", ""},
      {"alpha one", 30, 20, "", ""},
      {"alp", 5, 0, "", ""},
      {"alpha", 5, 0, " AND c.type IN ('link')", R"(,"types":["link"])"},
      {"alpha", 5, 0, " AND c.pinned = 1", R"(,"pinned":true)"},
      {"alpha", 5, 0, " AND c.collection_ids = '[\"c1\"]'", R"(,"collectionId":"c1")"},
      {"gamma", 5, 0, "", ""},
      {"delta", 5, 0, "", ""},
      {"delta", 5, 120, "", ""},
      {"kappa zeta", 5, 0, "", ""},
      {"omega", 5, 0, "", ""},
  };
  for (const auto& c : cases) {
    const std::string fields = std::string(R"("text":")") + c.text + R"(","limit":)" +
                               std::to_string(c.limit) + R"(,"offset":)" +
                               std::to_string(c.offset) + c.fields;
    const Json page = search(fields);
    // The statement that joins and orders every match.
    const std::string exact =
        "(instr(lower(clips_fts.title),$2)>0 OR instr(lower(clips_fts.preview),$2)>0 OR "
        "instr(lower(clips_fts.body),$2)>0)";
    const auto every = select(
        "SELECT c.id FROM clips_fts JOIN clips c ON c.id=clips_fts.id WHERE clips_fts MATCH $1 "
        "AND c.deleted_at IS NULL AND (c.expires_at IS NULL OR c.expires_at > $3)" +
            std::string(c.filter) + " ORDER BY " + exact +
            " DESC,bm25(clips_fts,0.0,5.0,3.0,0.0,1.0) ASC,c.created_at DESC,c.id DESC LIMIT $4 "
            "OFFSET $5",
        {build_fts_match(c.text), c.text, iso_from_now(std::chrono::seconds(0)), c.limit + 1,
         c.offset});
    std::vector<std::string> want;
    for (const auto& row : every) want.push_back(row["id"]);
    const bool more = want.size() > static_cast<std::size_t>(c.limit);
    if (more) want.pop_back();
    EXPECT_EQ(ids_of(page), want) << fields;
    EXPECT_EQ(page["hasMore"], more) << fields;
  }
}

TEST_F(LibrarySearchTest, QuotesInTheTextAreWordsNotSyntax) {
  add({.id = "plain", .content = "kiwi fruit"});
  add({.id = "quote", .content = R"(he said "kiwi")"});
  // The tokenizer drops the quotes, so both match; only one holds the text with its quotes.
  EXPECT_EQ(ids_of(search(R"("text":"\"kiwi\"")")), (std::vector<std::string>{"quote", "plain"}));
  EXPECT_TRUE(ids_of(search(R"("text":"\"")")).empty());
}

TEST_F(LibrarySearchTest, BlankTextServesTheListWithItsCursor) {
  add({.id = "a", .created_at = "2024-01-01T00:00:01.000Z"});
  add({.id = "b", .pinned = 1, .created_at = "2024-01-01T00:00:02.000Z"});
  add({.id = "c", .created_at = "2024-01-01T00:00:03.000Z"});
  const Json first = search(R"("text":" \t\n","limit":1,"pinned":false,"offset":7)");
  EXPECT_EQ(ids_of(first), (std::vector<std::string>{"c"}));
  EXPECT_EQ(first["nextCursor"]["id"], "c");
  const Json next =
      search(R"("text":"","limit":1,"pinned":false,"cursor":)" + first["nextCursor"].dump());
  EXPECT_EQ(ids_of(next), (std::vector<std::string>{"a"}));
  EXPECT_FALSE(next["hasMore"]);
}

TEST_F(LibrarySearchTest, CancellationByRequestId) {
  add({.id = "a", .content = "kiwi"});
  EXPECT_EQ(ok("cancel_search", R"({"requestId":"twice"})"), true);
  EXPECT_EQ(ok("cancel_search", R"({"requestId":"twice"})"), false);
  // A mark made before the search started does not cancel it, and the search clears it.
  EXPECT_EQ(ids_of(ok("library_search", R"({"query":{"requestId":"twice","text":"kiwi"}})")),
            (std::vector<std::string>{"a"}));
  EXPECT_EQ(ok("cancel_search", R"({"requestId":"twice"})"), true);

  // A cancel that arrives while the statement runs: hold the reader, start the search, cancel.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> holding;
  std::thread blocker([&] {
    (void)request_read<int>(reader(), [&](Connection&) -> Outcome<int> {
      holding.set_value();
      released.wait();
      return 0;
    });
  });
  holding.get_future().wait();
  auto searched = std::async(std::launch::async, [&] {
    return shown(call_json("library_search", R"({"query":{"requestId":"late","text":"kiwi"}})"));
  });
  // A cancel before the search starts is cleared by its first step, so keep marking the id
  // while the search waits behind the held reader.
  for (int i = 0; i < 25; ++i) {
    (void)call_json("cancel_search", R"({"requestId":"late"})");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  release.set_value();
  blocker.join();
  EXPECT_EQ(searched.get(), "error:search cancelled");
  // The mark went with that search: the next one with the id runs.
  EXPECT_EQ(ids_of(ok("library_search", R"({"query":{"requestId":"late","text":"kiwi"}})")),
            (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace tarno
