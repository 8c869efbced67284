// The endpoint's ten commands. Each runs on its connection's thread and may block it; database
// statements reach only the workers, which serialise them and apply the SQL guard of every
// worker connection on top of this gate.
#include "cli_server/cli_commands.h"

#include <limits>

#include "bridge/encode.h"
#include "bridge/events.h"
#include "capture/capture_state.h"
#include "core/utf8.h"
#include "storage/database_workers.h"
#include "storage/paths.h"
#include "storage/secure_store_access.h"
#include "storage/storage_commands.h"

namespace tarno {
namespace {

using nlohmann::json;

constexpr const char* kOneStatement =
    "CLI database statements must contain exactly one SQL statement";

// The code points with Unicode's White_Space property, not just the ASCII ones; the zero width
// space U+200B is not among them.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point ending at `end` (exclusive) of valid UTF-8, and its length in bytes.
std::pair<char32_t, std::size_t> last_code_point(std::string_view text, std::size_t end) {
  // Needs `end` above 0. The loop steps back over continuation bytes (10xxxxxx): for U+3000, bytes
  // E3 80 80, it passes both 80s and stops at E3, a length of 3.
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const auto decoded = decode_utf8(text.substr(start, end - start));
  // Code point 0 is not a space, so bytes that do not decode end the trimming.
  if (!decoded || decoded->size() != 1) return {0, end - start};
  return {(*decoded)[0], end - start};
}

std::pair<char32_t, std::size_t> first_code_point(std::string_view text, std::size_t start) {
  const auto lead = static_cast<unsigned char>(text[start]);
  // The lead byte tells the length, E3 giving 3. A sequence cut off by the end of the text yields
  // a shorter piece, which fails to decode and is answered as 0.
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  const auto decoded = decode_utf8(text.substr(start, length));
  if (!decoded || decoded->size() != 1) return {0, 1};
  return {(*decoded)[0], length};
}

// A reply that cannot be encoded becomes the text "null", which keeps the parse in capture_json
// from throwing on it.
std::string encoded_text(const auto& value) {
  auto text = bridge::encode_reply(value);
  return text ? std::move(text.value()) : std::string("null");
}

// Goes through the bridge's encoder and back, so the field names come from the one encode_fields
// of CaptureState and the result can nest inside a larger reply.
json capture_json(Services& services) {
  return json::parse(encoded_text(capture_state_snapshot(services.state, services.clock)));
}

// An unknown path is answered as an empty string, not as a failure of the command.
std::string database_path_text() {
  auto path = database_file_path();
  return path ? path.value().string() : std::string();
}

// Takes {"sql": ..., "params": [...]} or the same by position, as in ["SELECT ?", [5]]. Only the
// shape is checked here; which statements may run is decided in check_cli_sql.
Outcome<CliDatabaseArgs> read_database_args(const json& args) {
  const json* sql = nullptr;
  const json* params = nullptr;
  if (args.is_object()) {
    const auto s = args.find("sql");
    if (s == args.end()) return fail("missing field `sql`");
    sql = &*s;
    if (const auto p = args.find("params"); p != args.end()) params = &*p;
  } else if (args.is_array()) {
    if (args.empty() || args.size() > 2) {
      return fail("invalid length " + std::to_string(args.size()) +
                  ", expected an array of one or two elements");
    }
    sql = &args[0];
    if (args.size() == 2) params = &args[1];
  } else {
    return fail("invalid type: expected an object {sql, params} or an array [sql, params]");
  }
  if (!sql->is_string()) return fail("invalid type: `sql` must be a string");
  CliDatabaseArgs out;
  out.sql = sql->get<std::string>();
  // Missing and null params both mean an empty list; any other value that is not an array is an
  // error.
  if (params != nullptr && !params->is_null()) {
    if (!params->is_array()) return fail("invalid type: `params` must be an array");
    out.params.assign(params->begin(), params->end());
  }
  return out;
}

// Expects text without leading space, or the word comes out empty. It ends only at the listed
// ASCII blanks, so "select 1" gives SELECT while "select*" gives SELECT* and matches no allowed
// word. Only ASCII letters are raised, whatever the locale.
std::string first_word_upper(std::string_view trimmed) {
  std::string word;
  for (const char c : trimmed) {
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') break;
    word += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return word;
}

// A missing store, a failed read, an absent entry and text that is not JSON each get their own
// error; the stored value is returned parsed, not as a string.
json keys_group(Services& services) {
  if (services.secure_store == nullptr) return cli_failure(kNoSecureStore);
  auto stored = secure_store_get(*services.secure_store, kGroupKeyEntry);
  if (!stored) return cli_failure(stored.error());
  if (!stored.value()) return cli_failure("group key is not available");
  json value = json::parse(*stored.value(), nullptr, false);
  if (value.is_discarded()) return cli_failure("stored group key is invalid");
  return cli_success(std::move(value));
}

// Unusable minutes do not fail the command: the pause is set all the same, without an end.
json capture_pause(Services& services, const json& args) {
  std::optional<std::uint64_t> minutes;
  if (args.is_object()) {
    const auto m = args.find("minutes");
    // Only an integer written as one: 15.0 or "15" pause without an end, like no value at all.
    const bool whole = m != args.end() && m->is_number_integer() &&
                       (m->is_number_unsigned() || m->get<std::int64_t>() >= 0);
    // The sign was checked above, so reading the value as unsigned is exact. Anything over
    // 4'294'967'295 counts as no value.
    if (whole && m->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
      minutes = m->get<std::uint64_t>();
    }
  }
  set_capture_paused(services.state, services.clock, true, minutes, capture_data_folder());
  // set_capture_paused tells nobody, so the tray is notified here, after the state has changed.
  services.state.tray_notice->send(TrayStatusChanged{});
  return cli_success(capture_json(services));
}

// The statement is checked before anything is sent, so a refused one takes no time from the read
// workers. The bounds carry the time budget and the caller's disconnection to the request.
json database_select(Services& services, const json& args, const RequestBounds& bounds) {
  auto checked = check_cli_sql(args, {"SELECT"});
  if (!checked) return cli_failure(checked.error());
  auto rows =
      request_query_rows(read_worker_sender(*services.state.database_workers),
                         std::move(checked.value().sql), std::move(checked.value().params), bounds);
  if (!rows) return cli_failure(rows.error());
  json columns = json::array();
  for (auto& name : rows.value().columns) columns.push_back(std::move(name));
  json out_rows = json::array();
  for (auto& row : rows.value().rows) out_rows.push_back(json(std::move(row)));
  return cli_success(json{{"columns", std::move(columns)}, {"rows", std::move(out_rows)}});
}

// Runs on the write worker and tells the pages only once the answer is a success; a refused or
// failed statement sends no event.
json database_execute(Services& services, const json& args, const RequestBounds& bounds) {
  auto checked = check_cli_sql(args, {"INSERT", "UPDATE", "DELETE"});
  if (!checked) return cli_failure(checked.error());
  auto answer =
      request_execute(write_worker_sender(*services.state.database_workers),
                      std::move(checked.value().sql), std::move(checked.value().params), bounds);
  if (!answer) return cli_failure(answer.error());
  // The revision from this answer goes into both the event and the reply, so the caller can match
  // the two.
  const ExecuteReply& a = answer.value();
  // Announced after every successful statement, also one that changed nothing: the pages reload.
  const json change{{"ids", json::array()},
                    {"operation", "reset"},
                    {"origin", "cli"},
                    {"revision", a.revision},
                    {"scope", "clips"}};
  services.events.emit_all(bridge::event::kLibraryChange, change.dump());
  return cli_success(json{{"lastInsertId", a.last_insert_id},
                          {"revision", a.revision},
                          {"rowsAffected", a.rows_affected}});
}

// A hook that was not set answers just like an unknown command; calling an empty std::function
// would throw.
json relay(const std::function<Outcome<json>(const json&)>& hook, const json& args) {
  if (!hook) return cli_failure(kUnsupportedCommand);
  auto reply = hook(args);
  if (!reply) return cli_failure(reply.error());
  return cli_success(std::move(reply.value()));
}

}  // namespace

// Each command answers in one of two shapes: "ok" true with "data", or "ok" false with "error".
json cli_success(json data) {
  return json{{"data", std::move(data)}, {"ok", true}};
}

json cli_failure(std::string_view error) {
  return json{{"error", std::string(error)}, {"ok", false}};
}

// Trims the end, and the start too when `both` is set. It goes by code points because a space such
// as U+3000 takes three bytes. The result is a view into the caller's text and must not outlive
// it.
std::string_view trim_unicode_space(std::string_view text, bool both) {
  while (!text.empty()) {
    const auto [c, length] = last_code_point(text, text.size());
    if (!is_unicode_space(c)) break;
    text.remove_suffix(length);
  }
  while (both && !text.empty()) {
    const auto [c, length] = first_code_point(text, 0);
    if (!is_unicode_space(c)) break;
    text.remove_prefix(length);
  }
  return text;
}

// Reads the arguments, then looks at the trimmed text and its first word. What it returns is the
// statement as sent, untrimmed. For " delete from t" the word is DELETE: database_execute accepts
// it, database_select refuses it by name.
Outcome<CliDatabaseArgs> check_cli_sql(const json& args,
                                       const std::vector<std::string_view>& allowed) {
  if (args.is_null()) return fail("database arguments are required");
  auto read = read_database_args(args);
  if (!read) return fail("invalid database arguments: " + read.error());
  const std::string_view trimmed = trim_unicode_space(read.value().sql, true);
  // Any semicolon is refused, even a closing one or one inside a quoted string, because the text
  // is not parsed. A leading comment is refused since it would stand where the first word is read.
  if (trimmed.empty() || trimmed.find(';') != std::string_view::npos || trimmed.starts_with("--") ||
      trimmed.starts_with("/*")) {
    return fail(kOneStatement);
  }
  const std::string word = first_word_upper(trimmed);
  for (const auto& ok : allowed) {
    if (word == ok) return read;
  }
  return fail("CLI database statement " + word + " is not allowed");
}

// Names are matched exactly, case included. Failures come back as an "ok" false reply, and
// `caller_gone` matters only to the two database commands.
json dispatch_cli_command(CliContext& context, const CliRequest& request,
                          const std::function<bool()>& caller_gone) {
  Services& services = context.services;
  const std::string& command = request.command;
  if (command == "status") {
    return cli_success(json{
        {"capture", capture_json(services)}, {"dbPath", database_path_text()}, {"running", true}});
  }
  if (command == "db.path") return cli_success(json{{"path", database_path_text()}});
  if (command == "keys.group") return keys_group(services);
  if (command == "strip.toggle") {
    // Without the hook there is no strip to toggle, so the command counts as unsupported.
    if (!context.hooks.toggle_paste_strip) return cli_failure(kUnsupportedCommand);
    context.hooks.toggle_paste_strip();
    return cli_success(nullptr);
  }
  if (command == "capture.pause") return capture_pause(services, request.args);
  if (command == "capture.resume") {
    // Lifts a timed and an endless pause alike and removes the pause file, so a restart does not
    // bring it back.
    set_capture_paused(services.state, services.clock, false, std::nullopt, capture_data_folder());
    services.state.tray_notice->send(TrayStatusChanged{});
    return cli_success(capture_json(services));
  }
  // The pages wait on the same workers: a statement from outside gives them back soon.
  const RequestBounds bounds{kEndpointStatementBudget, caller_gone};
  if (command == "database.select") return database_select(services, request.args, bounds);
  if (command == "database.execute") return database_execute(services, request.args, bounds);
  if (command == "mcp.message") return relay(context.hooks.mcp_message, request.args);
  if (command == "mcp.close") return relay(context.hooks.mcp_close, request.args);
  return cli_failure(kUnsupportedCommand);
}

}  // namespace tarno
