// The full-text rebuild inside the core. The texts follow the pages' own rules word for word:
// where those rules lean on the pages' engine (Unicode case folding, its JSON reader, property
// look-ups on arbitrary names), the clip is left to the pages rather than guessed at.
#include "storage/full_text_rebuild.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <optional>
#include <regex>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "storage/schema.h"

namespace tarno {
namespace {

using Json = nlohmann::json;

// Rebuilds the full-text index of the clips one page of rows at a time. rebuild_full_text sends
// page requests to the writer, and rebuild_full_text_page wraps each in a transaction around
// write_page. For each clip read, a RowMaker copies the columns, checks them and answers a
// Verdict: no row, a finished FullTextRow, or an id handed back in the reply. The last rowid read
// is the cursor for the next page, and the connection's change count, carried between pages, tells
// whether earlier rows must be looked up before inserting.
const std::unordered_map<std::string_view, std::vector<std::string_view>>& type_words() {
  static const std::unordered_map<std::string_view, std::vector<std::string_view>> words = {
      {"text", {}},
      {"link", {"link", "url", "website", "web page", "open link"}},
      {"code", {"code", "snippet", "script", "command", "developer", "programming"}},
      {"color", {"color", "colour", "hex", "rgb", "rgba", "swatch"}},
      {"email", {"email", "mail", "email address", "compose"}},
      {"phone", {"phone", "telephone", "mobile", "call", "number"}},
      {"address", {"address", "location", "place", "map", "maps", "directions", "navigate"}},
      {"image", {"image", "photo", "picture", "screenshot"}},
      {"file", {"file", "document", "attachment"}},
      {"password",
       {"password", "secret", "credential", "credentials", "login", "concealed", "sensitive"}},
      {"tracking",
       {"tracking", "tracking number", "shipment", "package", "parcel", "delivery", "track package",
        "courier"}},
  };
  return words;
}

// Keyed by the metadata's sensitiveReason and consulted only for clips of type password. A reason
// with no entry here sends the clip to the pages, so a new kind needs its words added before the
// core can index it.
const std::unordered_map<std::string_view, std::vector<std::string_view>>& secret_words() {
  static const std::unordered_map<std::string_view, std::vector<std::string_view>> words = {
      {"credit-card", {"credit card", "card number", "payment card", "bank card"}},
      {"ssn", {"ssn", "social security", "social security number", "identity number"}},
      {"jwt", {"jwt", "json web token", "token", "bearer token"}},
      {"api-token", {"api key", "api token", "access token", "secret key", "developer token"}},
      {"magic-link", {"magic link", "login link", "reset link", "verification link", "token link"}},
      {"credential",
       {"credential", "password", "private key", "database password", "login secret"}},
      {"temporary-password",
       {"temporary password", "temp password", "reset password", "one time password", "otp"}},
      {"license-key",
       {"license key", "activation key", "product key", "serial key", "serial number"}},
  };
  return words;
}

constexpr std::string_view kSnippetPhrase =
    "snippet template text expansion placeholder placeholders fill in variable reusable canned "
    "response";

// The pages' white space within ASCII.
bool ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The pages' white space: ASCII's, the no-break spaces, the Unicode space separators, the line and
// paragraph separators and the byte-order mark.
bool page_space(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x20 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Whether a well-formed UTF-8 text is empty once the pages trim it.
bool blank(std::string_view text) {
  // This pass settles most texts without decoding: the first ASCII character that is not white
  // space proves the text is not blank. Only texts made of ASCII spaces and non-ASCII bytes go on
  // to be decoded.
  for (unsigned char c : text) {
    if (c < 0x80 && !ascii_space(static_cast<char>(c))) return false;
  }
  auto points = decode_utf8(text);
  // Ill-formed text counts as not blank, so it is kept rather than dropped as empty.
  if (!points) return false;
  for (char32_t c : *points) {
    if (!page_space(c)) return false;
  }
  return true;
}

bool ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// Each run of white space as one space, then trimmed (ASCII texts only).
std::string squeeze(std::string_view text) {
  // A space is only remembered when seen and written before the next visible character, and only
  // if something was already written. That drops leading and trailing runs without a second trim:
  // "  a \t b " becomes "a b".
  std::string out;
  bool space = false;
  for (char c : text) {
    if (ascii_space(c)) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    // The address comparison tells the first part from the later ones even while the output is
    // still empty, so an empty first part keeps its separator: {"", "a"} gives " a", not "a".
    if (!out.empty() || &part != &parts.front()) out += ' ';
    out += part;
  }
  return out;
}

// A JSON text as the pages read it; none when this reader refuses it, which the pages' reader
// might not (a lone surrogate escape, a leading byte-order mark it would refuse instead).
std::optional<Json> parsed(std::string_view text) {
  // The JSON library would skip a leading byte-order mark and accept the text, so the mark has to
  // be refused before parsing.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The false argument turns exceptions off; a syntax error comes back as a discarded value, which
  // becomes nullopt below.
  auto value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool is_object(const Json& value) {
  return value.is_object();
}

// Null stands for both a value that is not an object and a missing name, so callers can chain
// look-ups without checking the kind first. The pointer leads into the given object and must not
// outlive it.
const Json* member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

bool member_is_string(const Json& object, const char* name) {
  const Json* value = member(object, name);
  return value && value->is_string();
}

bool is_clock(const Json& value) {
  const Json* counter = member(value, "counter");
  return counter && counter->is_number() && member_is_string(value, "deviceId");
}

// One column of the row being read.
struct Column {
  int type = SQLITE_NULL;
  std::string_view text;
  std::int64_t integer = 0;
};

// The text is a view of SQLite's own buffer, not a copy, and holds only until the statement steps
// or resets. Kinds other than text and integer leave text empty and integer 0, so readers must
// look at type before trusting either.
Column column(sqlite3_stmt* stmt, int index) {
  Column out;
  out.type = sqlite3_column_type(stmt, index);
  if (out.type == SQLITE_TEXT) {
    // The text is fetched before its byte count, because asking for the text may convert it and
    // the count must describe the converted form.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
    out.text = std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
  } else if (out.type == SQLITE_INTEGER) {
    out.integer = sqlite3_column_int64(stmt, index);
  }
  return out;
}

// The columns the rebuild reads, in the order of kPageSql.
enum Col {
  // These values are used directly as result column indexes, so a column added to the query must
  // be added here at the same place. kColumns stays last: it is the count, 22, that sizes the
  // RowMaker's array and bounds its copying loop.
  kRowid,
  kId,
  kType,
  kContent,
  kPreview,
  kTitle,
  kMeta,
  kSensitive,
  kDeletedAt,
  kExpiresAt,
  kCollectionIds,
  kFieldsClock,
  kMembers,
  kBlob,
  kEnriched,
  kOcrText,
  kTranslatedText,
  kSourceLanguage,
  kTargetLanguage,
  kLabels,
  kIntent,
  kLinkPreview,
  kColumns
};

// The left join keeps clips without enrichment; for them the IS NOT NULL column reads 0 and the
// other enrichment columns NULL. Ordering by rowid is what lets the last row read serve as the
// start of the next page.
constexpr const char* kPageSql =
    "SELECT c.rowid, c.id, c.type, c.content, c.preview, c.title, c.meta, c.sensitive, "
    "c.deleted_at, c.expires_at, c.collection_ids, c.fields_clock, c.members, c.blob, "
    "e.clip_id IS NOT NULL, e.ocr_text, e.translated_text, e.source_language, e.target_language, "
    "e.labels, e.intent, e.link_preview FROM clips c LEFT JOIN clip_ai_enrichment e ON "
    "e.clip_id = c.id WHERE c.rowid > ?1 ORDER BY c.rowid LIMIT ?2";

struct FullTextRow {
  std::string id;
  std::string title;
  std::string preview;
  std::string type;
  std::string body;
};

// What becomes of one clip: no row, a row, or the pages' work.
enum class Verdict { NoRow, Row, Pages };

class RowMaker {
 public:
  // Takes the statement's current row. Its columns view the statement's memory, so a maker must be
  // finished with before the next step, and the request is held by reference and must outlive it.
  RowMaker(sqlite3_stmt* stmt, const FullTextRebuild& request) : request_(request) {
    for (int i = 0; i < kColumns; ++i) columns_[static_cast<std::size_t>(i)] = column(stmt, i);
  }

  const Column& at(Col index) const { return columns_[static_cast<std::size_t>(index)]; }

  // Decides the clip's fate and fills the row only at the very end, so any verdict other than Row
  // leaves the previous clip's texts in it and the caller must not use them. The order matters:
  // row_is_valid stores the metadata and the blob flag that the word and body steps read.
  Verdict make(FullTextRow& row) {
    // Every text must read the same on both sides: the pages see ill-formed UTF-8 replaced.
    for (const auto& c : columns_) {
      if (c.type == SQLITE_TEXT && !is_valid_utf8(c.text)) return Verdict::Pages;
      if (c.type == SQLITE_BLOB || c.type == SQLITE_FLOAT) return Verdict::Pages;
    }
    // This comes after the encoding and kind checks, so even a deleted clip goes to the pages if
    // one of its columns failed them.
    if (at(kDeletedAt).type != SQLITE_NULL) return Verdict::NoRow;
    const Column& expires = at(kExpiresAt);
    if (expires.type == SQLITE_INTEGER || (expires.type == SQLITE_TEXT && !ascii(expires.text)))
      return Verdict::Pages;
    // Times are compared as text, which follows the clock when both have the same fixed-width
    // form. A clip expiring exactly at now has already expired: with both at
    // 2026-01-02T03:04:05.678Z the text is not greater, so it gets no row.
    if (expires.type == SQLITE_TEXT && !(expires.text > std::string_view(request_.now)))
      return Verdict::NoRow;
    for (Col text :
         {kId, kType, kContent, kPreview, kTitle, kMeta, kCollectionIds, kFieldsClock, kMembers}) {
      if (at(text).type != SQLITE_TEXT) return Verdict::Pages;
    }
    // Two layers of answer: an empty optional means the JSON could not be judged here and goes to
    // the pages, while false means the row is definitely invalid and gets no index row.
    auto valid = row_is_valid();
    if (!valid) return Verdict::Pages;
    if (!*valid) return Verdict::NoRow;

    const bool sensitive = at(kSensitive).type == SQLITE_INTEGER && at(kSensitive).integer == 1;
    // Must run before snippet_words, which ignores the ASCII check's result because this call has
    // already refused such clips.
    auto words = search_words();
    if (!words) return Verdict::Pages;
    auto snippet = snippet_words();
    std::string ai;
    if (!sensitive) {
      auto learned = ai_text();
      if (!learned) return Verdict::Pages;
      ai = std::move(*learned);
    }
    auto body = body_text(sensitive);
    if (!body) return Verdict::Pages;

    std::vector<std::string> parts;
    // A sensitive clip gives up its preview, its AI text and, through body_text, its body; the
    // title and the search and snippet words are still written. Blank parts are left out so that
    // joining adds no stray spaces.
    for (std::string_view part :
         {sensitive ? std::string_view() : at(kPreview).text, std::string_view(*words),
          std::string_view(snippet), std::string_view(ai)}) {
      if (!blank(part)) parts.emplace_back(part);
    }
    row.id = at(kId).text;
    row.title = at(kTitle).text;
    row.preview = joined(parts);
    row.type = at(kType).text;
    row.body = std::move(*body);
    return Verdict::Row;
  }

 private:
  // The column checks every clip row must pass; none when this reader cannot tell.
  std::optional<bool> row_is_valid() {
    auto meta = parsed(at(kMeta).text);
    auto ids = parsed(at(kCollectionIds).text);
    auto clock = parsed(at(kFieldsClock).text);
    auto members = parsed(at(kMembers).text);
    // Parsing failures are settled before any shape check, so a clip with one unreadable column
    // and one badly shaped column goes to the pages instead of being rejected.
    if (!meta || !ids || !clock || !members) return std::nullopt;
    std::optional<Json> blob;
    if (at(kBlob).type == SQLITE_TEXT) {
      blob = parsed(at(kBlob).text);
      if (!blob) return std::nullopt;
    }
    if (!is_object(*meta) || !ids->is_array() || !is_clock(*clock) || !is_object(*members))
      return false;
    for (const auto& id : *ids) {
      if (!id.is_string()) return false;
    }
    // Iterating a JSON object visits its values, so each member is checked whatever its key; an
    // empty object passes.
    for (const auto& entry : *members) {
      const Json* present = member(entry, "present");
      const Json* clock_of = member(entry, "clock");
      if (!present || !present->is_boolean() || !clock_of || !is_clock(*clock_of)) return false;
    }
    if (blob) {
      const Json* bytes = member(*blob, "bytes");
      if (!member_is_string(*blob, "id") || !member_is_string(*blob, "keyId") ||
          !member_is_string(*blob, "iv") || !bytes || !bytes->is_number())
        return false;
      has_blob_ = true;
    }
    // Kept only once every check has passed; the snippet, search word and language look-ups all
    // read this copy.
    meta_ = std::move(*meta);
    return true;
  }

  // A metadata text as a search word, or none when it is not ASCII: the pages fold case and
  // white space over all of Unicode.
  static bool add_entry(std::vector<std::string>& entries, const Json* value) {
    // A missing or non-string value is simply skipped and counts as success. False is reserved for
    // non-ASCII text, which makes search_words give the whole clip to the pages.
    if (!value || !value->is_string()) return true;
    const auto& text = value->get_ref<const std::string&>();
    if (!ascii(text)) return false;
    entries.push_back(text);
    return true;
  }

  const Json* snippet() const {
    const Json* value = member(meta_, "snippet");
    return value && value->is_object() ? value : nullptr;
  }

  // The snippet's folder, abbreviation, aliases and allowed applications; false on a text that
  // is not ASCII.
  bool snippet_parts(std::vector<std::string>& out) const {
    // No snippet is success with nothing added, so clips of other kinds pass through unchanged.
    const Json* snip = snippet();
    if (!snip) return true;
    if (!add_entry(out, member(*snip, "folder"))) return false;
    if (!add_entry(out, member(*snip, "abbreviation"))) return false;
    for (const char* list : {"aliases", "allowedApps"}) {
      const Json* values = member(*snip, list);
      if (!values || !values->is_array()) continue;
      for (const auto& value : *values) {
        if (!add_entry(out, &value)) return false;
      }
    }
    return true;
  }

  std::optional<std::string> search_words() const {
    const auto type = at(kType).text;
    auto words = type_words().find(type);
    // An unknown type is different from a known one with no words: "text" has an empty list and
    // still gets a row, while a type absent from the table goes to the pages.
    if (words == type_words().end()) return std::nullopt;
    std::vector<std::string> entries(words->second.begin(), words->second.end());
    if (type == "password") {
      const Json* reason = member(meta_, "sensitiveReason");
      if (reason && reason->is_string()) {
        // For reason "credential" the list gains "credential", "password", "private key",
        // "database password" and "login secret". The first two are already among the password
        // type's words and fall out in the duplicate check below. A reason that is missing or not
        // a string adds nothing.
        auto secret = secret_words().find(reason->get_ref<const std::string&>());
        if (secret == secret_words().end()) return std::nullopt;
        entries.insert(entries.end(), secret->second.begin(), secret->second.end());
      }
    }
    if (type == "code" && !add_entry(entries, member(meta_, "language"))) return std::nullopt;
    if (type == "color" && !add_entry(entries, member(meta_, "colorHex"))) return std::nullopt;
    if (snippet()) {
      entries.emplace_back(kSnippetPhrase);
      if (!snippet_parts(entries)) return std::nullopt;
    }
    std::vector<std::string> kept;
    std::vector<std::string> seen;
    for (const auto& entry : entries) {
      // Entries are compared by their squeezed, lower-case form, but the first spelling met is the
      // one kept. A code clip whose language is "Code" adds nothing, since "code" is already seen;
      // "Shell  Script" is kept as "Shell Script".
      auto text = squeeze(entry);
      auto key = ascii_lower(text);
      if (text.empty() || std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(std::move(key));
      kept.push_back(std::move(text));
    }
    return joined(kept);
  }

  std::string snippet_words() const {
    // Unlike search_words, this neither removes duplicates nor squeezes inner white space; it only
    // trims each text and drops the empty ones. A folder name can therefore appear twice in the
    // row's preview, once from each method.
    std::vector<std::string> parts;
    std::vector<std::string> kept;
    // Already checked to be ASCII by search_words.
    (void)snippet_parts(parts);
    for (const auto& part : parts) {
      auto trimmed = trim_ascii(part);
      if (!trimmed.empty()) kept.emplace_back(trimmed);
    }
    return joined(kept);
  }

  // What the AI jobs learned, as one text; none when the pages might read it otherwise.
  std::optional<std::string> ai_text() const {
    // Without an enrichment row there is nothing to add, and an empty text, unlike nullopt, lets
    // the clip go on to get its row.
    if (at(kEnriched).integer != 1) return std::string();
    std::vector<std::string_view> parts;
    auto text_column = [&](Col c) -> bool {
      const Column& value = at(c);
      if (value.type == SQLITE_NULL) return true;
      if (value.type != SQLITE_TEXT) return false;
      parts.push_back(value.text);
      return true;
    };
    if (!text_column(kOcrText) || !text_column(kTranslatedText) || !text_column(kSourceLanguage) ||
        !text_column(kTargetLanguage))
      return std::nullopt;
    // Declared at this level because parts holds views into the label strings; the parsed value
    // has to live until the text is put together at the end. The link preview below is kept for
    // the same reason.
    std::optional<Json> labels;
    if (at(kLabels).type == SQLITE_TEXT) {
      labels = parsed(at(kLabels).text);
      if (!labels) return std::nullopt;
    } else if (at(kLabels).type != SQLITE_NULL) {
      return std::nullopt;
    }
    if (labels && labels->is_array()) {
      for (const auto& label : *labels) {
        if (label.is_string()) {
          parts.push_back(label.get_ref<const std::string&>());
        } else if (label.is_object()) {
          const Json* named = member(label, "label");
          // The name is tried only when label is missing or null. A label of another kind, as in
          // {"label": 5, "name": "x"}, adds nothing and does not fall back.
          if (!named || named->is_null()) named = member(label, "name");
          if (named && named->is_string()) parts.push_back(named->get_ref<const std::string&>());
        }
      }
    }
    if (!text_column(kIntent)) return std::nullopt;
    std::optional<Json> link;
    if (at(kLinkPreview).type == SQLITE_TEXT) {
      link = parsed(at(kLinkPreview).text);
      if (!link) return std::nullopt;
    } else if (at(kLinkPreview).type != SQLITE_NULL) {
      return std::nullopt;
    }
    if (link && link->is_object()) {
      for (const char* field : {"title", "description", "siteName"}) {
        const Json* value = member(*link, field);
        if (value && value->is_string()) parts.push_back(value->get_ref<const std::string&>());
      }
    }
    std::string out;
    // Parts are added in a fixed order: recognised text, translation, the two languages, labels,
    // intent, then the link's title, description and site name.
    for (auto part : parts) {
      if (blank(part)) continue;
      if (!out.empty()) out += ' ';
      out += part;
    }
    return out;
  }

  // The body: the content in plain, unless the switch is off, the clip is sensitive or a picture;
  // none for content an older version sealed, which only the pages can open.
  std::optional<std::string> body_text(bool sensitive) const {
    // Returning here, before the content is looked at, means that sealed content does not send the
    // clip to the pages when no body is wanted anyway.
    if (!request_.with_body || sensitive || has_blob_) return std::string();
    const auto content = at(kContent).text;
    if (content.starts_with("{")) {
      // Only content that opens with a brace at its very first byte is tested for being sealed. It
      // counts as sealed when iv, ciphertext and keyId are all strings; {"a":1} parses but lacks
      // them, so it is indexed as plain text.
      auto value = Json::parse(content, nullptr, false);
      if (value.is_discarded()) {
        if (content.find("\\u") != std::string_view::npos) return std::nullopt;
      } else if (member_is_string(value, "iv") && member_is_string(value, "ciphertext") &&
                 member_is_string(value, "keyId")) {
        return std::nullopt;
      }
    }
    return std::string(content);
  }

  const FullTextRebuild& request_;
  std::array<Column, kColumns> columns_;
  Json meta_;
  bool has_blob_ = false;
};

// Checks the shape only, not the calendar: month 13 would pass. The fixed width and trailing Z are
// what the text comparison against expiry times relies on.
bool valid_now(std::string_view now) {
  static const std::regex iso(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
  return std::regex_match(now.begin(), now.end(), iso);
}

Status run(Connection& connection, std::string_view sql) {
  return connection.exec(sql);
}

// The reset readies the statement for the next clip, as SQLite refuses new bindings on a statement
// that has been stepped and not reset.
Status step_done(Statement& statement) {
  auto stepped = statement.step();
  if (!stepped) return stepped.failure();
  return statement.reset();
}

// Removes the clip's row that another writer keyed since the rebuild began, if there is one.
Status drop_earlier_row(Statement& key_of, Statement& drop, std::string_view id) {
  if (auto b = key_of.bind_text(1, id); !b) return b;
  auto keyed = key_of.step();
  if (!keyed) return keyed.failure();
  // The rowid is copied out before the reset, after which the column can no longer be read.
  const std::int64_t old = keyed.value() ? key_of.column_int64(0) : 0;
  if (auto s = key_of.reset(); !s) return s;
  if (!keyed.value()) return done();
  // The delete asks for both rowid and id, so a key pointing at another clip's row removes
  // nothing. The key itself stays; the upsert after the insert points it at the new row.
  if (auto b = drop.bind_int64(1, old); !b) return b;
  if (auto b = drop.bind_text(2, id); !b) return b;
  return step_done(drop);
}

// The page's work inside the caller's transaction.
Outcome<std::int64_t> write_page(Connection& connection, const FullTextRebuild& request,
                                 std::int64_t after, std::int64_t limit,
                                 FullTextRebuildReply& reply, std::int64_t& changes) {
  // Every write to the library goes through this connection, so an unchanged count of its
  // changes means nobody wrote between the pages.
  const bool alone = after == 0 || changes == sqlite3_total_changes64(connection.handle());
  // All of this is inside the page's transaction: if the first page fails, the rollback brings
  // back the old table and its keys.
  if (after == 0) {
    // Emptied together with its keys, the table holds keyed rows only, and the record says so.
    // Made again rather than emptied: deleting every row of a full-text table reads each one back
    // to unindex it, which took a fifth of the rebuild.
    if (auto s = run(connection, std::string("DROP TABLE IF EXISTS clips_fts; ") + kFullTextTable +
                                     "; DELETE FROM clips_fts_rowid; "
                                     "INSERT INTO kv (key,value) VALUES ('fullTextRowKeys',"
                                     "'{\"version\":1}') ON CONFLICT(key) DO UPDATE SET "
                                     "value=excluded.value");
        !s)
      return s.failure();
  }
  // Prepared only after the table has been made, since a statement naming a table that does not
  // exist cannot be compiled.
  auto page = connection.prepare(kPageSql);
  auto key_of = connection.prepare("SELECT fts_rowid FROM clips_fts_rowid WHERE id = ?1");
  auto drop = connection.prepare("DELETE FROM clips_fts WHERE rowid = ?1 AND id = ?2");
  auto insert = connection.prepare(
      "INSERT INTO clips_fts (id,title,preview,type,body) VALUES (?1,?2,?3,?4,?5)");
  auto keep = connection.prepare(
      "INSERT INTO clips_fts_rowid (id, fts_rowid) VALUES (?1, ?2) "
      "ON CONFLICT(id) DO UPDATE SET fts_rowid = excluded.fts_rowid");
  for (auto* s : {&page, &key_of, &drop, &insert, &keep}) {
    if (!*s) return s->failure();
  }
  if (auto b = page->bind_int64(1, after); !b) return b.failure();
  if (auto b = page->bind_int64(2, limit); !b) return b.failure();
  std::int64_t last = after;
  FullTextRow row;
  for (;;) {
    auto more = page->step();
    if (!more) return more.failure();
    if (!more.value()) break;
    RowMaker maker(page->handle(), request);
    // Advanced before the verdict, so clips without a row also move the cursor. If only written
    // rows counted, a page of nothing but deleted clips would answer its own starting point and
    // end the rebuild early.
    last = maker.at(kRowid).integer;
    const Verdict verdict = maker.make(row);
    if (verdict == Verdict::NoRow) continue;
    if (verdict == Verdict::Pages) {
      // Only the id is recorded; no row is written for this clip here. An id of a kind other than
      // text is read through the statement instead, since its view would be empty.
      reply.left_to_pages.emplace_back(maker.at(kId).type == SQLITE_TEXT
                                           ? std::string(maker.at(kId).text)
                                           : page->column_text(kId));
      continue;
    }
    // A writer may have given this clip a row since the table was emptied; none did when no
    // other request has written since the last page.
    if (!alone) {
      if (auto s = drop_earlier_row(*key_of, *drop, row.id); !s) return s.failure();
    }
    const std::string_view texts[] = {row.id, row.title, row.preview, row.type, row.body};
    for (int i = 0; i < 5; ++i) {
      if (auto b = insert->bind_text(i + 1, texts[i]); !b) return b.failure();
    }
    if (auto s = step_done(*insert); !s) return s.failure();
    if (auto b = keep->bind_text(1, row.id); !b) return b.failure();
    // The rowid must be read while the insert into clips_fts is still the latest one: stepping
    // keep inserts into another table and may change it.
    if (auto b = keep->bind_int64(2, sqlite3_last_insert_rowid(connection.handle())); !b)
      return b.failure();
    if (auto s = step_done(*keep); !s) return s.failure();
    ++reply.rows;
  }
  return last;
}

}  // namespace

Outcome<std::int64_t> rebuild_full_text_page(Connection& connection, const FullTextRebuild& request,
                                             std::int64_t after, std::int64_t limit,
                                             FullTextRebuildReply& reply, std::int64_t& changes) {
  if (!valid_now(request.now)) return fail(kRebuildNowInvalid);
  // Takes the write lock at the start, so the page does not read first and then fail to gain the
  // lock at its first write.
  if (auto begun = run(connection, "BEGIN IMMEDIATE"); !begun) return begun.failure();
  const auto rows_before = reply.rows;
  const auto left_before = reply.left_to_pages.size();
  auto written = write_page(connection, request, after, limit, reply, changes);
  if (written) {
    auto committed = run(connection, "COMMIT");
    if (committed) {
      // Read after the commit, so it includes this page's own writes; any difference seen by the
      // next page comes from someone else.
      changes = sqlite3_total_changes64(connection.handle());
      return written;
    }
    written = committed.failure();
  }
  // Reached when the page or its commit failed. The count is made unusable so a later page looks
  // up earlier rows, and the reply is cut back to its state before the page, so it never reports
  // rows that were rolled back.
  changes = -1;
  (void)run(connection, "ROLLBACK");
  reply.rows = rows_before;
  reply.left_to_pages.resize(left_before);
  return written;
}

Outcome<FullTextRebuildReply> rebuild_full_text(const RequestSender& writer,
                                                const FullTextRebuild& request) {
  // Checked here as well as in each page, so a bad time is refused before any request reaches the
  // writer.
  if (!valid_now(request.now)) return fail(kRebuildNowInvalid);
  FullTextRebuildReply reply;
  std::int64_t changes = -1;
  // With rowids 1 to 2500 and pages of 1000, the pages answer 1000, 2000 and 2500, and a fourth
  // finds nothing, answers 2500 again and ends the loop. An empty library ends after one page,
  // which still makes the table anew.
  for (std::int64_t after = 0;;) {
    auto last = request_write<std::int64_t>(writer, [&](Connection& connection) {
      return rebuild_full_text_page(connection, request, after, kFullTextRebuildPage, reply,
                                    changes);
    });
    // Pages already committed stay in place on a failure, leaving the index partly filled.
    // Starting again from 0 makes the table afresh.
    if (!last) return last.failure();
    if (last.value() == after) break;
    after = last.value();
  }
  return reply;
}

}  // namespace tarno
