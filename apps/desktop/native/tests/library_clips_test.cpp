// One clip in full, card previews, thumbnail paths and mutation batches, through the bridge.
#include "library/library_reads.h"
#include "library_test_env.h"

namespace tarno {
namespace {

using testing_support::ClipRow;

// Tests seed rows with add or raw SQL, send JSON commands through the bridge and compare the
// answers. ok hands back parsed JSON for checks on values, while call_json keeps the reply itself
// for key order and error text. Only the preview text and query plan tests step around the bridge.
class LibraryClipsTest : public testing_support::LibraryTest {};

TEST_F(LibraryClipsTest, DetailAnswersTheClipWithContentAndEnrichment) {
  // A trashed clip must still be answered in full here, unlike in the card previews.
  add({.id = "t",
       .content = "the text",
       .deleted_at = "2024-05-01T00:00:00.000Z",
       .html = "<b>x</b>"});
  add({.id = "e", .content = "with enrichment"});
  add({.id = "n", .content = "no enrichment"});
  // The confidence goes in as the integer 1 and must come out as 1.0, and the labels text as a
  // JSON array. Columns left out here must appear in the reply as null, not vanish.
  execute(
      "INSERT INTO clip_ai_enrichment (clip_id, labels, model, updated_at, ocr_confidence) "
      "VALUES ('e', '[]', 'm', '2024-06-01T00:00:00.000Z', 1)");

  EXPECT_TRUE(ok("clip_detail", R"({"id":"missing"})").is_null());
  const Json trashed = ok("clip_detail", R"({"id":"t"})");
  EXPECT_EQ(trashed["deletedAt"], "2024-05-01T00:00:00.000Z");
  EXPECT_EQ(trashed["content"], "the text");
  EXPECT_EQ(trashed["html"], "<b>x</b>");
  EXPECT_TRUE(trashed["enrichment"].is_null());
  EXPECT_TRUE(ok("clip_detail", R"({"id":"n"})")["html"].is_null());

  // Searched as text because parsing sorts the keys and would hide the wire order. The fragment
  // ends with both closing braces, so enrichment has to be the clip's last key.
  const CallReply reply = call_json("clip_detail", R"({"id":"e"})");
  const std::string text = std::get<JsonReply>(reply).text;
  EXPECT_NE(text.find(R"("hasPlaceholders":false,"content":"with enrichment","html":null,)"
                      R"("enrichment":{"ocrText":null,"ocrConfidence":1.0,"ocrScript":null,)"
                      R"("translatedText":null,"sourceLanguage":null,"targetLanguage":null,)"
                      R"("labels":[],"classificationConfidence":null,"suggestedType":null,)"
                      R"("suggestedTypeConfidence":null,"intent":null,"link":null,"model":"m",)"
                      R"("updatedAt":"2024-06-01T00:00:00.000Z"}})"),
            std::string::npos)
      << text;
}

TEST(LibraryCardPreviewText, LinesAndBytesAreCapped) {
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "l" + std::to_string(i) + "\n";
  // Lines l0 to l11 with no break at the end: twelve of the twenty lines are kept, and the break
  // after the last kept one goes.
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += (i ? "\n" : "") + ("l" + std::to_string(i));
  // 999 ASCII bytes, then "é" (two bytes) that would cross 1,000.
  const std::string crossing = std::string(999, 'a') + "\xC3\xA9" + "tail";
  struct Case {
    std::string text;
    std::string preview;
  };
  // CRLF becomes one newline and the final break is dropped, while a lone CR is ordinary text and
  // leading empty lines stay. After 999 letters a newline is byte 1,000 and survives; after 1,000
  // it would be byte 1,001 and is cut. In the crossing case the two-byte letter would fill bytes
  // 1,000 and 1,001, so it goes whole.
  const Case cases[] = {
      {"a\r\nb\r\n", "a\nb"},
      {"a\rb", "a\rb"},
      {"", ""},
      {"\n\nx", "\n\nx"},
      {twenty, twelve},
      {std::string(5000, 'z'), std::string(1000, 'z')},
      {crossing, std::string(999, 'a')},
      {std::string(999, 'a') + "\nnext", std::string(999, 'a') + "\n"},
      {std::string(1000, 'a') + "\nnext", std::string(1000, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(card_preview_text(c.text), c.preview) << c.text.size();
}

TEST_F(LibraryClipsTest, CardPreviewsSkipConcealedTrashedAndLateIds) {
  std::string ids = "[";
  for (int i = 0; i < 450; ++i) {
    const std::string id = "p" + std::to_string(1000 + i);
    add({.id = id, .content = "line one\nline two"});
    ids += (i ? "," : "") + ("\"" + id + "\"");
  }
  ids += "]";
  add({.id = "secret", .content = "hidden", .sensitive = 1});
  add({.id = "trash", .content = "gone", .deleted_at = "2024-01-01T00:00:00.000Z"});
  add({.id = "linked", .content = "see"});
  execute(
      "INSERT INTO clip_ai_enrichment (clip_id, model, updated_at, link_preview) VALUES "
      "('linked', 'm', 'u', '{\"title\":\"Site\"}')");

  // Only the first 400 of the 450 ids are served, p1000 to p1399, and the surplus is dropped
  // without an error.
  const Json many = ok("clip_card_previews", R"({"ids":)" + ids + "}");
  EXPECT_EQ(many.size(), 400u);
  for (const auto& entry : many) {
    EXPECT_LT(entry["id"].get<std::string>(), "p1400");  // ids 401 to 450 never looked at
    EXPECT_EQ(entry["preview"], "line one\nline two");
  }
  // Concealed, trashed and unknown ids leave no entry, not even a null, and p1000 asked for twice
  // is answered once.
  const CallReply reply = call_json(
      "clip_card_previews", R"({"ids":["secret","trash","missing","linked","p1000","p1000"]})");
  const Json few = Json::parse(std::get<JsonReply>(reply).text);
  std::vector<std::string> got;
  for (const auto& entry : few) got.push_back(entry["id"]);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"linked", "p1000"}));
  EXPECT_NE(std::get<JsonReply>(reply).text.find(
                R"({"id":"linked","preview":"see","link":{"title":"Site"}})"),
            std::string::npos);
  // The object closes right after the preview: a clip with no link preview has no link key at all.
  EXPECT_NE(
      std::get<JsonReply>(reply).text.find(R"({"id":"p1000","preview":"line one\nline two"})"),
      std::string::npos);
  EXPECT_EQ(ok("clip_card_previews", R"({"ids":[]})").dump(), "[]");
}

// Without the planner's statistics, an index led by deleted_at looks narrower than the ids: a
// plan through it reads every live clip for a page of cards.
TEST_F(LibraryClipsTest, CardPreviewsLookTheirIdsUp) {
  add({.id = "a"});
  add({.id = "b", .deleted_at = "2024-05-01T00:00:00.000Z"});
  // The plan may depend on how many ids are bound. They need not exist, as EXPLAIN QUERY PLAN does
  // not run the statement.
  for (const std::size_t count : {std::size_t{1}, std::size_t{181}, kMaxCardPreviewIds}) {
    std::vector<Json> ids;
    for (std::size_t i = 0; i < count; ++i) ids.emplace_back("id" + std::to_string(i));
    std::string plan;
    for (const auto& row : select("EXPLAIN QUERY PLAN " + card_previews_statement(count), ids)) {
      plan += row["detail"].get<std::string>() + "\n";
    }
    // The autoindex is the one SQLite makes itself for a key of the table, here on id. The text is
    // matched literally, so renaming the alias c breaks this check.
    EXPECT_NE(plan.find("SEARCH c USING INDEX sqlite_autoindex_clips_1 (id=?)"), std::string::npos)
        << count << " ids:\n"
        << plan;
    EXPECT_EQ(plan.find("idx_clips_"), std::string::npos) << count << " ids:\n" << plan;
    EXPECT_EQ(plan.find("SCAN c"), std::string::npos) << count << " ids:\n" << plan;
  }
}

TEST_F(LibraryClipsTest, ThumbnailPathsComeOnlyFromBlobIds) {
  const std::string hex(64, 'a');
  const std::string card(64, 'c');
  const std::string blobs = (data_dir() / "blobs").string() + "/";
  struct Row {
    const char* clip;
    std::string list;
    std::string card;
  };
  // Each row after the good one has a different flaw: capital letters, a path in place of an id, a
  // hash without an id, text that is not JSON, too few digits.
  const Row rows[] = {
      {"ok", R"({"id":")" + hex + R"(","keyId":"k","iv":"i","bytes":1,"mime":"image/png"})",
       R"({"id":")" + card + R"("})"},
      {"upper", R"({"id":")" + std::string(64, 'A') + R"("})", "{}"},
      {"escape", R"({"id":"../../../etc/passwd"})", "{}"},
      {"hashonly", R"({"hash":")" + hex + R"("})", "{}"},
      {"notjson", "not json", "{}"},
      {"short", R"({"id":"abc"})", "{}"},
  };
  for (const auto& r : rows) {
    execute("INSERT INTO clip_thumbnails (clip_id, thumb_list, thumb_card) VALUES ($1,$2,$3)",
            {r.clip, r.list, r.card});
  }
  struct Case {
    const char* args;
    Json answer;
  };
  // Only the exact word card picks the card image; an empty size or CARD falls back to the list
  // image. A bad row and a clip with no row both answer null, not an error.
  const Case cases[] = {
      {R"({"id":"ok","size":"list"})", blobs + hex},
      {R"({"id":"ok","size":""})", blobs + hex},
      {R"({"id":"ok","size":"CARD"})", blobs + hex},
      {R"({"id":"ok","size":"card"})", blobs + card},
      {R"({"id":"upper","size":"list"})", nullptr},
      {R"({"id":"escape","size":"list"})", nullptr},
      {R"({"id":"hashonly","size":"list"})", nullptr},
      {R"({"id":"notjson","size":"list"})", nullptr},
      {R"({"id":"short","size":"list"})", nullptr},
      {R"({"id":"nothumb","size":"list"})", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(ok("thumbnail_asset", c.args), c.answer) << c.args;
}

TEST_F(LibraryClipsTest, MutationBatchesChangeOneColumnOfEveryListedClip) {
  add({.id = "a"});
  add({.id = "b", .pinned = 1});
  add({.id = "c"});
  add({.id = "t", .deleted_at = "2024-01-01T00:00:00.000Z"});
  const auto updated = [&](const std::string& id) {
    return select("SELECT updated_at FROM clips WHERE id=$1", {id})[0]["updated_at"];
  };
  const auto column = [&](const std::string& name, const std::string& id) {
    return select("SELECT " + name + " AS v FROM clips WHERE id=$1", {id})[0]["v"];
  };

  const std::uint64_t before = revision();
  Json r = ok("mutate_clips", R"({"batch":{"kind":"setPinned","ids":[],"pinned":true}})");
  EXPECT_EQ(r.dump(), R"({"changed":0,"revision":)" + std::to_string(before) + "}");

  // b was pinned already and still counts: changed is the number of clips matched, not of values
  // that differ.
  r = ok("mutate_clips", R"({"batch":{"kind":"setPinned","ids":["a","b","c"],"pinned":true}})");
  EXPECT_EQ(r["changed"], 3);
  EXPECT_GT(r["revision"].get<std::uint64_t>(), before);
  for (const char* id : {"a", "b", "c"}) {
    EXPECT_EQ(column("pinned", id), 1);
    // The clips' own ISO form, to the millisecond.
    const std::string at = updated(id);
    EXPECT_EQ(at.size(), 24u) << at;
    EXPECT_EQ(at[10], 'T');
    EXPECT_EQ(at.back(), 'Z');
  }

  // The unknown id is passed over without failing the batch or being counted, and the given time
  // is stored exactly as sent.
  r = ok("mutate_clips",
         R"({"batch":{"kind":"moveToTrash","ids":["nope","a"],"deleted_at":"2024-09-09"}})");
  EXPECT_EQ(r["changed"], 1);
  EXPECT_EQ(column("deleted_at", "a"), "2024-09-09");

  // The array form gives the kind, then its ids. a is listed twice but counts once, and c counts
  // although it was never trashed, which makes 3.
  r = ok("mutate_clips", R"({"batch":["restore",["a","c","t","a"]]})");
  EXPECT_EQ(r["changed"], 3);
  for (const char* id : {"a", "c", "t"}) EXPECT_TRUE(column("deleted_at", id).is_null());

  // A batch that does not decode changes nothing.
  EXPECT_EQ(shown(call_json("mutate_clips", R"({"batch":{"kind":"moveToTrash","ids":["b"]}})")),
            "error:invalid args `batch` for command `mutate_clips`: missing field `deleted_at`");
  EXPECT_TRUE(column("deleted_at", "b").is_null());
}

}  // namespace
}  // namespace tarno
