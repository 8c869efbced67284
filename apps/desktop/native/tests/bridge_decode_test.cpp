// Argument records and scalars: what each JSON shape decodes to, and the exact refusal texts,
// alone and inside the argument error of a command.
#include <functional>

#include "bridge/argument_records.h"
#include "bridge/handler.h"
#include "bridge_test_support.h"
#include "cli_server/cli_commands.h"
#include "download/download_records.h"
#include "library/library_records.h"
#include "storage/storage_records.h"
#include "windows/caption.h"

namespace tarno {
namespace {

using namespace bridge;
using testing::BridgeFixture;
using testing::error_of;
using testing::json_of;

// "ok" or the refusal text of decoding `json` as T.
template <typename T>
std::string outcome(std::string_view json) {
  // The "not JSON: " prefix keeps a parse failure apart from a decode refusal, so a test can tell
  // which of the two steps said no.
  auto value = parse_arguments(json);
  if (!value) return "not JSON: " + value.error();
  auto decoded = decode<T>(*value);
  // On success the decoded value is dropped, so an "ok" row proves acceptance only. What the
  // fields hold is checked through decoded() instead.
  return decoded ? "ok" : decoded.error();
}

// For JSON that is expected to decode. The checks are EXPECT and not ASSERT because gtest's ASSERT
// macros return void, which does not compile in a function returning T.
template <typename T>
T decoded(std::string_view json) {
  auto value = parse_arguments(json);
  EXPECT_TRUE(value) << json;
  auto out = decode<T>(*value);
  // The streamed out.error() is evaluated only when the check fails, so a successful result is
  // never asked for its error.
  EXPECT_TRUE(out) << out.error();
  // `*out` is not a plain local name, so without std::move the return would copy the record
  // instead of moving it.
  return std::move(*out);
}

// One row of the table. std::function gives the outcome<T> instantiations a single type, which
// lets rows for different records share one array. `expected` holds either "ok" or the complete
// refusal, compared by content because outcome returns a std::string.
struct Case {
  std::function<std::string(std::string_view)> decode;
  const char* json;
  const char* expected;
};

// Pins whole sentences, not fragments, so a changed word, backtick or number format in the decoder
// fails a row here. The locals below are short names for one outcome<T> each, to keep the rows
// readable. A new record type needs its own local and then its rows.
TEST(BridgeDecode, RefusalTable) {
  const auto hud = outcome<HudMessage>;
  const auto target = outcome<LibraryTarget>;
  // Two records with the same two fields but different rules: `{"sql":"select 1"}` is refused here
  // for the missing `params`, while the `cli` rows accept it.
  const auto statement = outcome<DatabaseStatement>;
  const auto cli = outcome<CliDatabaseArgs>;
  // The limit rows separate two kinds of refusal. 4294967296 is an integer just past the u32
  // maximum, so it is an invalid value; 5.0 and 1e3 are written as floating point, so they are an
  // invalid type even though both are whole numbers.
  const auto search = outcome<LibrarySearchQuery>;
  const auto query = outcome<LibraryQuery>;
  // In a list each element picks its own form: one row mixes `["a",1,"h"]` with an object and
  // passes. A bad element is reported with the element's own refusal, without its index in the
  // list.
  const auto blobs = outcome<std::vector<ArchiveBlob>>;
  const auto located = outcome<std::vector<LocatedBlob>>;
  const auto files = outcome<std::vector<ExpectedFile>>;
  const auto update = outcome<TrayUpdateState>;
  // In the array form the first element is the tag and is not counted in the lengths:
  // `["setPinned",["a"]]` is "invalid length 1" against 2 elements. Variant names are
  // case-sensitive and camelCase, yet the field of moveToTrash is spelled `deleted_at`, so
  // `deletedAt` leaves it missing.
  const auto batch = outcome<MutationBatch>;
  // Seven elements are declared, but the array form accepts six: five rectangles and the scale
  // factor. With five rectangles alone it is refused, as the scale factor has no default.
  // Rectangle edges are i32, so 2147483648, one past the maximum, is an invalid value.
  const auto regions = outcome<CaptionRegions>;
  const auto outgoing = outcome<std::vector<OutgoingFile>>;
  // Decoding a bare string from other shapes shows how the refusal names each kind of value.
  // Floating point is rewritten in plain decimal form: 1e-7 becomes 0.0000001, -25e-1 becomes
  // -2.5, and -0.0 keeps its sign.
  const auto text = outcome<std::string>;
  const auto u32 = outcome<std::uint32_t>;
  // 18446744073709551615 is the largest u64. One more no longer fits an integer and is parsed as a
  // double, which is why the refusal calls it floating point and prints the rounded
  // 18446744073709552000.0.
  const auto u64 = outcome<std::uint64_t>;
  // 9223372036854775808 is one past the i64 maximum but still fits u64, so it stays an integer and
  // is refused for its value, not its type.
  const auto i64 = outcome<std::int64_t>;
  // The conversion goes one way: an integer such as 7 is accepted as f64, whereas integer types
  // refuse floating point.
  const auto f64 = outcome<double>;
  const auto flag = outcome<bool>;
  const auto strings = outcome<std::vector<std::string>>;
  const auto keys = outcome<std::map<std::string, std::string>>;
  const char* rect = R"({"left":0,"top":0,"right":1,"bottom":1})";
  (void)rect;

  // Each row is decoder, input, expected text. Most inputs break a single rule, so the refusal
  // shows which check fired. Where two things are wrong, as in `{"title":1,"kind":2}`, the row
  // pins which one is reported.
  const Case cases[] = {
      // HudMessage: object and array forms, trailing fields left off, seq never null.
      {hud, R"({"kind":"info","title":"Saved"})", "ok"},
      {hud, R"(["info","Saved"])", "ok"},
      {hud, R"(["info"])", "invalid length 1, expected struct HudMessage with 7 elements"},
      {hud, R"(["info","Saved",null,null,null,null,0,"x"])",
       "invalid length 8, expected fewer elements in array"},
      {hud, R"("hello")", R"(invalid type: string "hello", expected struct HudMessage)"},
      {hud, R"({"kind":"info","title":"t","seq":null})", "invalid type: null, expected u64"},
      {hud, R"(["info","t",null,null,null,null,null])", "invalid type: null, expected u64"},
      {hud, R"({"kind":"info","title":"t","color":{"deep":[1]}})", "ok"},
      {hud, R"({"title":"t"})", "missing field `kind`"},
      {hud, R"({"kind":5,"title":"t"})", "invalid type: integer `5`, expected a string"},
      {hud, R"({"kind":"a","title":"b","kind":"c"})", "duplicate field `kind`"},
      {hud, R"({"kind":"a","title":"b","timeoutMs":-5})",
       "invalid value: integer `-5`, expected u64"},
      {hud, "null", "invalid type: null, expected struct HudMessage"},
      {hud, "true", "invalid type: boolean `true`, expected struct HudMessage"},
      // The first value that does not fit, in the order written, wins.
      {hud, R"({"title":1,"kind":2})", "invalid type: integer `1`, expected a string"},
      // LibraryTarget: nothing required, array of exactly 3.
      {target, "{}", "ok"},
      {target, "[]", "invalid length 0, expected struct LibraryTarget with 3 elements"},
      {target, "[null,null,null]", "ok"},
      {target, R"({"search":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
      // DatabaseStatement needs params; CliDatabaseArgs defaults them.
      {statement, R"({"sql":"select 1"})", "missing field `params`"},
      {statement, R"({"sql":"select 1","params":{}})", "invalid type: map, expected a sequence"},
      {statement, R"(["select 1",[1,"a",null,{"x":1}]])", "ok"},
      {cli, R"({"sql":"select 1"})", "ok"},
      {cli, R"(["select 1"])", "ok"},
      {cli, "[]", "invalid length 0, expected struct CliDatabaseArgs with 2 elements"},
      // LibrarySearchQuery: integer ranges and forms.
      {search, R"({"requestId":"r","text":"t","limit":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {search, R"({"requestId":"r","text":"t","limit":-1})",
       "invalid value: integer `-1`, expected u32"},
      {search, R"({"requestId":"r","text":"t","limit":20.5})",
       "invalid type: floating point `20.5`, expected u32"},
      {search, R"({"requestId":"r","text":"t","limit":5.0})",
       "invalid type: floating point `5.0`, expected u32"},
      {search, R"({"requestId":"r","text":"t","limit":1e3})",
       "invalid type: floating point `1000.0`, expected u32"},
      {search, R"({"requestId":"r","text":"t","limit":4294967295})", "ok"},
      {search, "{}", "missing field `requestId`"},
      {search, R"({"text":"t"})", "missing field `requestId`"},
      {search, R"({"requestId":"r","text":"t","cursor":{"id":"x"}})", "missing field `copiedAt`"},
      {search, R"({"requestId":"r","text":"t","cursor":"x"})",
       R"(invalid type: string "x", expected struct LibraryCursor)"},
      {search, R"({"requestId":"r","text":"t","cursor":["a"]})",
       "invalid length 1, expected struct LibraryCursor with 2 elements"},
      {search, R"(["r","t",null,null,null,null,null,null])", "ok"},
      {search, R"(["r","t",null,null,null,null,null])",
       "invalid length 7, expected struct LibrarySearchQuery with 8 elements"},
      {query, R"({"types":["text",3]})", "invalid type: integer `3`, expected a string"},
      {query, R"({"types":"text"})", R"(invalid type: string "text", expected a sequence)"},
      {query, R"({"cursor":null,"limit":null,"pinned":null})", "ok"},
      // Lists of records.
      {blobs, "{}", "invalid type: map, expected a sequence"},
      {blobs, "[]", "ok"},
      {blobs, R"([["id",-1,"hash"]])", "invalid value: integer `-1`, expected u64"},
      {blobs, R"([["a",1,"h"],{"id":"b","size":2,"sha256":"h"}])", "ok"},
      {blobs, R"([["a",1,"h"],["b",2]])",
       "invalid length 2, expected struct ArchiveBlob with 3 elements"},
      {blobs, R"([5])", "invalid type: integer `5`, expected struct ArchiveBlob"},
      {located, R"([["a",1,2,"h","extra"]])", "invalid length 5, expected fewer elements in array"},
      {located, R"([{"id":"a","size":1,"sha256":"h"}])", "missing field `offset`"},
      {files, R"([{"relativePath":"a"}])", "missing field `sha256`"},
      {files, R"([["a","b"]])", "ok"},
      // TrayUpdateState: exactly 5 in the array form.
      {update, R"(["idle","1.0",null,null])",
       "invalid length 4, expected struct TrayUpdateState with 5 elements"},
      {update, R"({"status":"idle","currentVersion":"1","progress":0.5})", "ok"},
      {update, R"({"status":"idle","currentVersion":"1","progress":"x"})",
       R"(invalid type: string "x", expected f64)"},
      {update, R"({"status":"idle"})", "missing field `currentVersion`"},
      // MutationBatch: tagged by kind.
      {batch, R"({"kind":"pin","ids":[]})",
       "unknown variant `pin`, expected one of `setPinned`, `moveToTrash`, `restore`"},
      {batch, R"({"kind":"restore"})", "missing field `ids`"},
      {batch, R"({"ids":[]})", "missing field `kind`"},
      {batch, R"({"kind":1,"ids":[]})", "invalid type: integer `1`, expected variant identifier"},
      {batch, R"(["restore",[]])", "ok"},
      {batch, R"(["setPinned",["a"],true])", "ok"},
      {batch, R"(["setPinned",["a"]])",
       "invalid length 1, expected struct variant MutationBatch::SetPinned with 2 elements"},
      {batch, R"(["moveToTrash"])",
       "invalid length 0, expected struct variant MutationBatch::MoveToTrash with 2 elements"},
      {batch, R"(["restore",[],1])", "invalid length 2, expected fewer elements in array"},
      {batch, "[]", "missing field `kind`"},
      {batch, R"([7,[]])", "invalid type: integer `7`, expected variant identifier"},
      {batch, R"("restore")",
       R"(invalid type: string "restore", expected internally tagged enum MutationBatch)"},
      {batch, R"({"kind":"setPinned","ids":["a"]})", "missing field `pinned`"},
      {batch, R"({"kind":"setPinned","ids":["a"],"pinned":true})", "ok"},
      {batch, R"({"kind":"moveToTrash","ids":[],"deletedAt":"x"})", "missing field `deleted_at`"},
      {batch, R"({"kind":"moveToTrash","ids":[],"deleted_at":"2024-01-01"})", "ok"},
      {batch, R"({"kind":"restore","ids":[1]})", "invalid type: integer `1`, expected a string"},
      {batch, R"({"kind":"Restore","ids":[]})",
       "unknown variant `Restore`, expected one of `setPinned`, `moveToTrash`, `restore`"},
      // CaptionRegions with its rectangles.
      {regions,
       R"({"minimize":5,"maximize":[0,0,1,1],"close":[0,0,1,1],"drag":[0,0,1,1],"scaleFactor":1})",
       "invalid type: integer `5`, expected struct PhysicalRect"},
      {regions, R"([[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,0,0],2])", "ok"},
      {regions, R"([[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,0,0]])",
       "invalid length 5, expected struct CaptionRegions with 7 elements"},
      {regions,
       R"({"minimize":[0,0,2147483648,1],"maximize":[0,0,1,1],"close":[0,0,1,1],"drag":[0,0,1,1],"scaleFactor":1})",
       "invalid value: integer `2147483648`, expected i32"},
      {regions, R"({"maximize":[0,0,1,1]})", "missing field `minimize`"},
      {outgoing, R"([{"name":"a.txt"}])", "missing field `uri`"},
      // Scalars and the way values are named.
      {text, R"("ok")", "ok"},
      {text, "true", "invalid type: boolean `true`, expected a string"},
      {text, "-7", "invalid type: integer `-7`, expected a string"},
      {text, "0.25", "invalid type: floating point `0.25`, expected a string"},
      {text, "[]", "invalid type: sequence, expected a string"},
      {text, "1e-7", "invalid type: floating point `0.0000001`, expected a string"},
      {text, "-25e-1", "invalid type: floating point `-2.5`, expected a string"},
      {text, "-0.0", "invalid type: floating point `-0.0`, expected a string"},
      {flag, R"("he said \"hi\"\\")",
       R"(invalid type: string "he said \"hi\"\\", expected a boolean)"},
      {flag, R"("tab\there")", R"(invalid type: string "tab\there", expected a boolean)"},
      {u64, "18446744073709551615", "ok"},
      {u64, "18446744073709551616",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {u32, "4294967295", "ok"},
      {i64, "-9223372036854775808", "ok"},
      {i64, "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {f64, "7", "ok"},
      {f64, "null", "invalid type: null, expected f64"},
      {strings, R"(["a",null])", "invalid type: null, expected a string"},
      {keys, R"({"peer":"a","other":"b"})", "ok"},
      {keys, R"([])", "invalid type: sequence, expected a map"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and streaming the input tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.json), c.expected) << c.json;
}

// Complements the refusal table: here the decoded values are read, above all those of fields left
// out of the JSON.
TEST(BridgeDecode, AbsentFieldsTakeTheirAbsentValues) {
  const auto short_form = decoded<HudMessage>(R"(["info","Saved"])");
  const auto object_form = decoded<HudMessage>(R"({"kind":"info","title":"Saved"})");
  // The same expectations run over the array and the object form, so the two cannot drift apart in
  // the defaults they give.
  for (const auto& m : {short_form, object_form}) {
    EXPECT_EQ(m.kind, "info");
    EXPECT_EQ(m.title, "Saved");
    EXPECT_FALSE(m.detail || m.icon || m.clip || m.timeout_ms);
    // seq is a plain number and not an optional: leaving it out gives 0, while writing null is
    // refused, as the table shows.
    EXPECT_EQ(m.seq, 0u);
  }
  // Sets boundary values: an explicit null, a zero timeout and the largest u64. The last one would
  // be rounded if it passed through a double on the way.
  const auto full = decoded<HudMessage>(
      R"({"kind":"saved","title":"T","detail":null,"clip":{"id":"c1","thumbUrl":null},"timeoutMs":0,"seq":18446744073709551615})");
  EXPECT_FALSE(full.detail);
  EXPECT_EQ(full.clip->at("id"), "c1");
  // An empty optional never equals a value, so this proves that 0 arrived as a given timeout and
  // was not taken for an absent one.
  EXPECT_EQ(full.timeout_ms, 0u);
  EXPECT_EQ(full.seq, 18446744073709551615u);

  // Since each field is optional, an empty object is a complete target. The empty array is refused
  // in the table, because that form must give all three.
  const auto target = decoded<LibraryTarget>("{}");
  EXPECT_FALSE(target.collection_id || target.search || target.stack);

  const auto cli = decoded<CliDatabaseArgs>(R"({"sql":"select 1"})");
  EXPECT_TRUE(cli.params.empty());

  // Bound values keep their JSON kind. nlohmann's is_number_integer() is also true for unsigned
  // numbers, so the check on 1 is the stricter one; -2 can only be a signed integer, and 2.5 stays
  // floating point.
  const auto statement = decoded<DatabaseStatement>(R"(["insert",[1,-2,2.5,"x",null,true]])");
  // ASSERT stops the test here on a wrong count, before the lines below index into the list.
  ASSERT_EQ(statement.params.size(), 6u);
  EXPECT_TRUE(statement.params[0].is_number_unsigned());
  EXPECT_TRUE(statement.params[1].is_number_integer());
  EXPECT_TRUE(statement.params[2].is_number_float());
  EXPECT_TRUE(statement.params[4].is_null());

  // Rectangles may mix both forms within one record. `[1,2,3,4]` fills the fields in the order
  // left, top, right, bottom, and the integer 2 is accepted for the floating-point scale factor.
  const auto regions = decoded<CaptionRegions>(
      R"({"minimize":[1,2,3,4],"maximize":[0,0,1,1],"close":[0,0,1,1],"drag":{"left":-5,"top":0,"right":9,"bottom":30},"scaleFactor":2})");
  EXPECT_EQ(regions.minimize, (PhysicalRect{1, 2, 3, 4}));
  EXPECT_EQ(regions.drag.left, -5);
  // A rectangle that is left out becomes the all-zero one, not an error; the first four rectangles
  // have no such default.
  EXPECT_EQ(regions.drag_right, PhysicalRect{});
  EXPECT_EQ(regions.scale_factor, 2.0);
  EXPECT_FALSE(regions.dark);

  const auto pinned =
      decoded<MutationBatch>(R"({"kind":"setPinned","ids":["a","b"],"pinned":true})");
  // std::get throws on the wrong alternative, so the variant is checked first to get a readable
  // failure.
  ASSERT_TRUE(std::holds_alternative<SetPinned>(pinned.change));
  EXPECT_EQ(std::get<SetPinned>(pinned.change).ids, (std::vector<std::string>{"a", "b"}));
  // Here `kind` comes last. The decoder must find the tag wherever it stands in the object, so it
  // cannot count on reading it before the variant's fields.
  const auto trashed =
      decoded<MutationBatch>(R"({"deleted_at":"d","ids":[],"kind":"moveToTrash"})");
  EXPECT_EQ(std::get<MoveToTrash>(trashed.change).deleted_at, "d");

  // A nested record may use the array form inside an object: `["2024","id1"]` fills copied_at
  // first and id second.
  const auto search = decoded<LibrarySearchQuery>(
      R"({"requestId":"r","text":"t","cursor":["2024","id1"],"types":["text"],"limit":20})");
  EXPECT_EQ(search.cursor->copied_at, "2024");
  EXPECT_EQ(search.cursor->id, "id1");
  EXPECT_EQ(search.limit, 20u);
  EXPECT_FALSE(search.offset);
}

// Input that the parser itself must turn down, before any record decoding starts.
TEST(BridgeDecode, HostileBodiesAreRefusedNotFollowed) {
  // Nesting of 200 arrays is refused and 128 is accepted. Decoding as nlohmann::json puts no
  // demand on the shape, so depth is what separates the two cases. Without a limit, deep input
  // could exhaust the stack of a recursive parser.
  EXPECT_EQ(outcome<nlohmann::json>(std::string(200, '[') + std::string(200, ']')),
            "not JSON: recursion limit exceeded");
  EXPECT_EQ(outcome<nlohmann::json>(std::string(128, '[') + std::string(128, ']')), "ok");
  // An unclosed string, then a second value after a complete one. Only the "not JSON: " prefix is
  // looked for, which leaves the parser's own wording free to change.
  EXPECT_NE(outcome<std::string>(R"("unterminated)").find("not JSON: "), std::string::npos);
  EXPECT_NE(outcome<std::string>(R"("a" "b")").find("not JSON: "), std::string::npos);
}

// Arguments as a command takes them: sources in order, the first failure wrapped in the
// argument error, the body never run after a failure.
class BridgeArguments : public BridgeFixture {
 protected:
  // Counts the handler bodies that ran. It is atomic because, depending on the command, a body may
  // run on a thread other than the test's.
  std::atomic<int> body_runs = 0;

  // Registers small bodies under real command names, since the registry refuses names it does not
  // know. Most bodies return what they were given, so a reply shows how the arguments were
  // decoded.
  void SetUp() override {
    // "(none)" makes an absent html visible in the reply: text "a" alone gives "a|(none)".
    registry.register_handler(
        "copy_text", with(Arg<std::string>{"text"}, OptionalArg<std::string>{"html"})
                         .run([this](Services&, std::string text, std::optional<std::string> html) {
                           ++body_runs;
                           return text + "|" + html.value_or("(none)");
                         }));
    registry.register_handler("show_hud",
                              with(Arg<HudMessage>{"message"}).run([this](Services&, HudMessage m) {
                                ++body_runs;
                                return m;
                              }));
    // The sources fill the body's parameters in the order listed, after Services&. CallingWindow
    // takes its value from the caller and not from the JSON, so it needs no key. The html
    // parameter is unnamed but must stay, as each source needs its place.
    registry.register_handler(
        "paste_text",
        with(CallingWindow{}, Arg<std::string>{"text"}, OptionalArg<std::string>{"html"},
             Arg<bool>{"plainText"}, OptionalArg<std::uint64_t>{"cursorOffset"})
            .run([this](Services&, std::string window, std::string text, std::optional<std::string>,
                        bool plain, std::optional<std::uint64_t> cursor) {
              ++body_runs;
              return window + ":" + text + ":" + (plain ? "plain" : "rich") + ":" +
                     std::to_string(cursor.value_or(0));
            }));
    // Returning the optional shows its encoding: a missing `minutes` comes back as null.
    registry.register_handler("set_capture_paused",
                              with(Arg<bool>{"paused"}, OptionalArg<std::uint32_t>{"minutes"})
                                  .run([this](Services&, bool, std::optional<std::uint32_t> m) {
                                    ++body_runs;
                                    return m;
                                  }));
    registry.register_handler(
        "open_library", with(Arg<LibraryTarget>{"target"}).run([this](Services&, LibraryTarget t) {
          ++body_runs;
          return t;
        }));
    // Arg<nlohmann::json> takes any JSON value, null included, so a null `fields` reaches the
    // body, whereas Arg<std::string> refuses null.
    registry.register_handler("log_capture_debug",
                              with(Arg<std::string>{"event"}, Arg<nlohmann::json>{"fields"})
                                  .run([this](Services&, std::string, nlohmann::json fields) {
                                    ++body_runs;
                                    return fields;
                                  }));
    // No sources at all, so nothing in the request body can make this command fail.
    registry.register_handler("quit_app", with().run([this](Services&) {
      ++body_runs;
      return Done{};
    }));
  }
};

// The expected text is the key, the command and then the reason. For a value that does not fit,
// the reason is the same sentence the decoder gives alone: `minutes` of -1 ends in "invalid value:
// integer `-1`, expected u32". An absent key has its own sentence, which names the command again.
// Keys are case-sensitive, so `Text` does not count as `text`.
TEST_F(BridgeArguments, FailuresAreWrappedWithKeyAndCommand) {
  // `expected` is the full error, or nullptr when just its beginning is compared.
  const struct {
    const char* command;
    const char* args;
    const char* expected;
  } cases[] = {
      {"copy_text", "{}",
       "invalid args `text` for command `copy_text`: command copy_text missing required key text"},
      {"copy_text", R"({"text":null})",
       "invalid args `text` for command `copy_text`: invalid type: null, expected a string"},
      {"copy_text", R"({"text":"a","html":7})",
       "invalid args `html` for command `copy_text`: invalid type: integer `7`, expected a string"},
      {"copy_text", R"({"Text":"a"})",
       "invalid args `text` for command `copy_text`: command copy_text missing required key text"},
      {"show_hud", R"({"message":["info"]})",
       "invalid args `message` for command `show_hud`: invalid length 1, expected struct "
       "HudMessage with 7 elements"},
      {"show_hud", R"({"message":"hello"})",
       "invalid args `message` for command `show_hud`: invalid type: string \"hello\", expected "
       "struct HudMessage"},
      // Declaration order: `text` fails before `plainText` is looked at.
      {"paste_text", R"({"plainText":"no"})",
       "invalid args `text` for command `paste_text`: command paste_text missing required key "
       "text"},
      {"paste_text", R"({"text":"a","plainText":"no"})",
       "invalid args `plainText` for command `paste_text`: invalid type: string \"no\", expected a "
       "boolean"},
      {"set_capture_paused", R"({"paused":true,"minutes":-1})",
       "invalid args `minutes` for command `set_capture_paused`: invalid value: integer `-1`, "
       "expected u32"},
      {"set_capture_paused", R"({"paused":true,"minutes":4294967296})",
       "invalid args `minutes` for command `set_capture_paused`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"open_library", "{}",
       "invalid args `target` for command `open_library`: command open_library missing required "
       "key target"},
      {"copy_text", "{\"text\":", nullptr},  // not JSON: checked below by prefix
  };
  for (const auto& c : cases) {
    const auto reply = reply_json(c.command, c.args);
    if (c.expected) {
      EXPECT_EQ(error_of(reply), c.expected) << c.command << " " << c.args;
    } else {
      // rfind with position 0 tests for a prefix. Malformed JSON is blamed on the first JSON
      // argument, `text`; what follows is the parser's message and is left open.
      EXPECT_EQ(error_of(reply).rfind("invalid args `text` for command `copy_text`: ", 0), 0u)
          << error_of(reply);
    }
  }
  // Checked once after the loop, so it covers all rows, including those where an earlier argument
  // decoded well and a later one failed.
  EXPECT_EQ(body_runs, 0);
}

TEST_F(BridgeArguments, OptionalAndUnknownKeysAndWindows) {
  // For an optional argument null means the same as leaving the key out.
  EXPECT_EQ(json_of(reply_json("copy_text", R"({"text":"a","html":null})")), "\"a|(none)\"");
  EXPECT_EQ(json_of(reply_json("copy_text", R"({"text":"a","extra":{"x":[1]}})")), "\"a|(none)\"");
  // At the top level a repeated key is not an error and the last value wins. Inside a record such
  // as HudMessage the same thing is refused as a duplicate field.
  EXPECT_EQ(json_of(reply_json("copy_text", R"({"text":"a","text":"b"})")), "\"b|(none)\"");
  // An empty body counts as one without keys, so the error is about the missing `text` and not
  // about JSON syntax.
  EXPECT_EQ(json_of(reply_json("copy_text", "")),
            "(error: invalid args `text` for command "
            "`copy_text`: command copy_text missing "
            "required key text)");
  EXPECT_EQ(json_of(reply_json("set_capture_paused", R"({"paused":false})")), "null");
  // An empty target object is enough, while a missing `target` key is an error. Absent fields are
  // written out as null and not dropped.
  EXPECT_EQ(json_of(reply_json("open_library", R"({"target":{}})")),
            R"({"collectionId":null,"search":null,"stack":null})");
  EXPECT_EQ(json_of(reply_json("log_capture_debug", R"({"event":"e","fields":null})")), "null");
  // The comparison is on text, so it also pins the order of the keys and the camelCase spelling of
  // `timeoutMs`.
  EXPECT_EQ(
      json_of(reply_json("show_hud", R"({"message":{"kind":"info","title":"Saved"}})")),
      R"({"kind":"info","title":"Saved","detail":null,"icon":null,"clip":null,"timeoutMs":null,"seq":0})");

  // The last argument is the calling window. It comes back as the first part of the reply, which
  // shows it was not looked up in the JSON.
  auto answer = call("paste_text", JsonBody{R"({"text":"x","plainText":true,"cursorOffset":3})"},
                     {}, "strip");
  ASSERT_TRUE(answer);
  EXPECT_EQ(json_of(answer->reply), R"("strip:x:plain:3")");
}

// A bytes payload has no keys to read, so the first JSON argument fails; `html` is never reached
// and the error names `text` alone.
TEST_F(BridgeArguments, RawBodiesFailOnTheFirstJsonArgumentOnly) {
  EXPECT_EQ(error_of(reply_raw("copy_text", {1, 2, 3})),
            "invalid args `text` for command `copy_text`: command copy_text expected a value for "
            "key text but the IPC call used a bytes payload");
  // A command without JSON arguments takes either body.
  EXPECT_EQ(json_of(reply_raw("quit_app", {1, 2, 3})), "null");
  // With no argument asking for JSON the body is not parsed, so even malformed text passes.
  EXPECT_EQ(json_of(reply_json("quit_app", "not json at all")), "null");
  // Both runs come from quit_app; the refused copy_text call added none.
  EXPECT_EQ(body_runs, 2);
}

}  // namespace
}  // namespace tarno
