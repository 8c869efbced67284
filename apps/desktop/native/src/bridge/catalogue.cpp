// The command table. Raw-body commands list the headers they read; everything else takes a JSON
// argument object.
#include "bridge/catalogue.h"

#include <array>
#include <unordered_map>

namespace tarno::bridge {
namespace {

// Header rules for blob_put, whose body is the raw blob and so leaves no JSON object to carry
// arguments. The id has to come with the request, while the overwrite header may be left out. The
// arrays here only declare what is expected; nothing in this file reads a request. They stand
// before the table because its rows refer to them by name.
constexpr HeaderRule kBlobPutHeaders[] = {{"tarno-blob-id", Need::Required},
                                          {"tarno-blob-overwrite", Need::Optional}};
// Every header of blob_seal may be absent, so its handler has to cope with each combination, such
// as an IV without a key. Unlike blob_put, the list holds no blob id, so a caller is not asked for
// one. Making a rule Required here would turn a request that is now acceptable into one that
// breaks the rules.
constexpr HeaderRule kBlobSealHeaders[] = {{"tarno-blob-key", Need::Optional},
                                           {"tarno-blob-iv", Need::Optional},
                                           {"tarno-blob-overwrite", Need::Optional}};
// The only rule in this file that uses RequiredNonEmpty: for send_p2p_frame a header that is
// present but blank does not count. broadcast_p2p_frame, which also takes a raw body, names no
// peer and so has no header list.
constexpr HeaderRule kSendFrameHeaders[] = {{"tarno-peer-id", Need::RequiredNonEmpty}};
// The body of backup_archive_import_append is raw bytes, so the archive they belong to has to be
// named in a header. backup_archive_create also has a raw body but lists no headers.
constexpr HeaderRule kImportAppendHeaders[] = {{"tarno-archive", Need::Required}};

// Each row gives the name, a number, the mode, the body kind, the header rules, the reply kind and
// an optional text. `{}` means no headers, and ocr_image is the only row with a text instead of
// nullptr. A row describes a command but attaches no handler; that happens through the
// registration calls in builtin_commands.cpp, so a listed name is not proof that the command can
// run. Rows are grouped by ascending number and sorted by name inside a group. Lookup does not
// depend on that order, but catalogue_index does: a row inserted in the middle moves the index of
// each row after it.
constexpr CommandInfo kCommands[] = {
    {"diagnostic_log_lines", 1, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"open_library", 1, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"open_main_window", 1, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"open_new_clip", 1, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"open_settings", 1, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"open_updates", 1, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"purge_webview_memory", 1, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"quit_app", 1, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"record_support_line", 1, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"set_windows_caption_regions", 1, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"support_log_lines", 1, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"window_presented", 1, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"windows_shell_capabilities", 1, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"blob_delete", 3, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"blob_get", 3, Mode::AsyncPool, Body::Json, {}, Reply::Bytes, nullptr},
    {"blob_has", 3, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"blob_list", 3, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"blob_open", 3, Mode::AsyncPool, Body::Json, {}, Reply::Bytes, nullptr},
    {"blob_put", 3, Mode::AsyncPool, Body::Raw, kBlobPutHeaders, Reply::Json, nullptr},
    {"blob_seal", 3, Mode::AsyncPool, Body::Raw, kBlobSealHeaders, Reply::Json, nullptr},
    {"database_execute", 3, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"database_execute_batch", 3, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"database_rebuild_full_text", 3, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"database_revision", 3, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"database_select", 3, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"factory_reset", 3, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"secure_store_get", 3, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"secure_store_remove", 3, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"secure_store_set", 3, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"app_icon", 4, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"claim_capture_owner", 4, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"copy_text", 4, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"get_capture_state", 4, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"image_fingerprint_of", 4, Mode::AsyncPool, Body::RawOrNull, {}, Reply::Json, nullptr},
    {"image_pixel_hash_of", 4, Mode::AsyncPool, Body::RawOrNull, {}, Reply::Json, nullptr},
    {"log_capture_debug", 4, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"read_clipboard", 4, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"report_capture_outcome", 4, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"restart_clipboard_monitor", 4, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"set_capture_paused", 4, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"take_capture_bytes", 4, Mode::Sync, Body::Json, {}, Reply::Bytes, nullptr},
    {"app_bootstrap", 5, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"authenticate_sensitive", 5, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"clip_card_previews", 5, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"clip_detail", 5, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"library_page", 5, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"library_total_count", 5, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"mutate_clips", 5, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"sensitive_auth_unavailable", 5, Mode::Async, Body::Json, {}, Reply::Json, nullptr},
    {"thumbnail_asset", 5, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"cancel_search", 6, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"library_search", 6, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"apply_strip_glass", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"bound_hotkeys", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"cancel_paste_stack", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"copy_image_data_url", 7, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"get_paste_stack_progress", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"gnome_strip_shortcut", 7, Mode::Async, Body::Json, {}, Reply::Json, nullptr},
    {"hide_paste_strip", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"hotkey_types_character", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"hud_action", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"hud_pending", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"install_gnome_strip_shortcut", 7, Mode::Async, Body::Json, {}, Reply::Json, nullptr},
    {"notch_metrics", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"paste_image_data_url", 7, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"paste_target_app", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"paste_text", 7, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"pause_paste_stack", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"register_create_clip_hotkey", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"register_paste_plain_hotkey", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"register_start_stack_hotkey", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"register_summon_hotkey", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"remove_gnome_strip_shortcut", 7, Mode::Async, Body::Json, {}, Reply::Json, nullptr},
    {"repeat_paste_stack", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"reset_paste_stack", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"resize_hud", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"set_global_hotkeys_suspended", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"set_hud_enabled", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"set_hud_position", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"set_strip_click_through", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"set_strip_opens_focused", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"show_hud", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"show_paste_strip", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"skip_paste_stack", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"start_paste_stack", 7, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"acknowledge_mac_intent_request", 9, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"computer_name", 9, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"inspect_file", 9, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"list_mac_intent_requests", 9, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"open_network_settings", 9, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"prepare_drag_file", 9, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"prepare_drag_image", 9, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"reveal_file", 9, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"save_diagnostic_log", 9, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"schedule_drag_export_cleanup", 9, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"set_tray_badge", 9, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"set_tray_update_state", 9, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"show_notification", 9, Mode::Async, Body::Json, {}, Reply::Json, nullptr},
    {"take_pending_activations", 9, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"take_pending_explorer_requests", 9, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"fetch_link_preview", 10, Mode::AsyncPool, Body::Json, {}, Reply::Bytes, nullptr},
    {"map_snapshots_available", 10, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"preview_file", 10, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"quick_look_file", 10, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"run_code_confirmed", 10, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"snapshot_address", 10, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"ai_model_disk_usage", 11, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"ai_model_info", 11, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"ai_model_install_status", 11, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"ai_model_rollback_status", 11, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"ai_model_source", 11, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"ai_power_state", 11, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"ai_thermal_state", 11, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"apple_intelligence_classify", 11, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"apple_intelligence_status", 11, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"apple_intelligence_transform", 11, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"backup_ai_model_group", 11, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"classify_text", 11, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"delete_ai_model_group", 11, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"download_ai_model_file", 11, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"embed_search_text", 11, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"ocr_image",
     11,
     Mode::AsyncPool,
     Body::Raw,
     {},
     Reply::Json,
     "ocr_image takes the image as a binary body"},
    {"rollback_ai_model_group", 11, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"translate_text", 11, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"verify_ai_models", 11, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"write_ai_model_file", 11, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"llm_cancel", 12, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"llm_cancel_download", 12, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"llm_download_model", 12, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"llm_download_status", 12, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"llm_hardware_profile", 12, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"llm_model_bytes", 12, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"llm_model_id", 12, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"llm_models", 12, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"llm_select_model", 12, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"llm_status", 12, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"llm_transform", 12, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"llm_verify_model", 12, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"llm_warm", 12, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"broadcast_p2p_frame", 13, Mode::Sync, Body::Raw, {}, Reply::Json, nullptr},
    {"lan_firewall_blocked", 13, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"send_p2p_frame", 13, Mode::Sync, Body::Raw, kSendFrameHeaders, Reply::Json, nullptr},
    {"set_p2p_discovery_tag", 13, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"start_p2p_sync", 13, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"stop_p2p_sync", 13, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"subscribe_p2p_frames", 13, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"transfer_accept", 14, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"transfer_cancel", 14, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"transfer_decline", 14, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"transfer_default_directory", 14, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"transfer_file_sizes", 14, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"transfer_open_folder", 14, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"transfer_pick_files", 14, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"transfer_pick_folder", 14, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"transfer_reachable_peers", 14, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"transfer_send", 14, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"transfer_set_keys", 14, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"backup_archive_append_blobs", 15, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"backup_archive_create", 15, Mode::AsyncPool, Body::Raw, {}, Reply::Json, nullptr},
    {"backup_archive_discard", 15, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"backup_archive_import_append", 15, Mode::AsyncPool, Body::Raw, kImportAppendHeaders,
     Reply::Json, nullptr},
    {"backup_archive_import_begin", 15, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"backup_archive_read", 15, Mode::AsyncPool, Body::Json, {}, Reply::Bytes, nullptr},
    {"backup_archive_restore_blobs", 15, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"backup_archive_save", 15, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"backup_blob_digests", 15, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"cloudkit_delete", 15, Mode::Async, Body::Json, {}, Reply::Json, nullptr},
    {"cloudkit_fetch_archive", 15, Mode::Async, Body::Json, {}, Reply::Json, nullptr},
    {"cloudkit_list", 15, Mode::Async, Body::Json, {}, Reply::Json, nullptr},
    {"cloudkit_save_archive", 15, Mode::Async, Body::Json, {}, Reply::Json, nullptr},
    {"cloudkit_status", 15, Mode::Async, Body::Json, {}, Reply::Json, nullptr},
    {"drive_download_archive", 15, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"drive_upload_archive", 15, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"oauth_loopback_cancel", 15, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"oauth_loopback_start", 15, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"oauth_loopback_wait", 15, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"mcp_agent_files", 16, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"mcp_host_ready", 16, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"mcp_host_reply", 16, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"mcp_record_serving", 16, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"mcp_server_command", 16, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"mcp_write_agent_file", 16, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"accessibility_status", 17, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"get_autostart", 17, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"installed_apps", 17, Mode::AsyncPool, Body::Json, {}, Reply::Json, nullptr},
    {"open_accessibility_settings", 17, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"other_tarno_installed", 17, Mode::Async, Body::Json, {}, Reply::Json, nullptr},
    {"platform_capabilities", 17, Mode::Async, Body::Json, {}, Reply::Json, nullptr},
    {"publish_handoff", 17, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"request_accessibility", 17, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
    {"set_autostart", 17, Mode::Async, Body::Json, {}, Reply::Json, nullptr},
    {"update_spotlight", 17, Mode::Sync, Body::Json, {}, Reply::Json, nullptr},
};

// Stops the build when a row is added or dropped without this count being changed too, so the size
// of the table cannot drift unnoticed. It counts rows, not distinct names: a new row that repeats
// an existing name would satisfy an updated count, yet find_command would still return the earlier
// row.
static_assert(std::size(kCommands) == 192);

}  // namespace

// Gives a read-only view of the table itself, not a copy. The table has static storage, so the
// view and references to its rows stay valid for the whole run. Position i in the view is the row
// for which catalogue_index returns i, which lets a caller keep a parallel array of per-command
// data.
std::span<const CommandInfo> command_catalogue() {
  return kCommands;
}

// Finds the row for an exact, case-sensitive name, or returns nullptr when there is none, so
// callers must test the result before using it. The pointer leads into the table, which means it
// never has to be freed and can be passed on, dereferenced, to catalogue_index. `name` is only
// read during the call and need not outlive it.
const CommandInfo* find_command(std::string_view name) {
  // Turns away names of impossible length before they are hashed, so a huge or empty text costs
  // next to nothing. The two bounds have to enclose every row: the shortest names, such as
  // blob_get, have 8 characters and the longest, such as take_pending_explorer_requests, have 30.
  // A new command outside the bounds would compile and sit in the table but never be found here,
  // so the bounds must move with it.
  if (name.size() < kShortestCommandName || name.size() > kLongestCommandName) return nullptr;
  // Built on the first call that passes the length test and kept from then on. C++ runs the
  // initialiser of a local static once even when several threads arrive together, and afterwards
  // the map is only read, so lookups need no lock.
  static const auto* const index = [] {
    // Allocated and deliberately never deleted, so no destructor runs at exit and a late lookup
    // from another static's destructor or a lingering thread still finds the map. The keys are
    // views of the names in the table and copy no text; they hold because those names last as long
    // as the program.
    auto* map = new std::unordered_map<std::string_view, const CommandInfo*>();
    // Makes room for all 192 entries at once, so the map does not rehash while it is being filled.
    map->reserve(std::size(kCommands));
    // The loop variable has to be a reference: with a copy, `&info` would point at a temporary
    // that is gone after each pass, and catalogue_index would no longer work on the result.
    // emplace leaves an existing key alone, so of two rows with the same name the first would win.
    for (const auto& info : kCommands) map->emplace(info.name, &info);
    return map;
  }();
  const auto it = index->find(name);
  // A name of plausible length that is not in the table, such as "blob_gets", ends here with
  // nullptr, the same answer as for a bad length.
  return it == index->end() ? nullptr : it->second;
}

// Position of a row in the table, from 0 for diagnostic_log_lines to 191 for update_spotlight;
// blob_delete, after the 13 rows numbered 1, gives 13. The value depends on the present row order,
// so it suits arrays built in the same run but not anything stored or sent to another build.
std::size_t catalogue_index(const CommandInfo& info) {
  // Subtracting the addresses counts rows, not bytes. That is defined only when `info` is an
  // element of kCommands, reached through find_command or command_catalogue; a copied CommandInfo
  // lives elsewhere and gives a meaningless result. For a real row the difference is never
  // negative, so the cast cannot wrap.
  return static_cast<std::size_t>(&info - kCommands);
}

// The text form of a mode. Each result views a string literal, so it stays valid for good and may
// be kept without copying.
std::string_view mode_name(Mode mode) {
  // Without a default branch, compilers that check switches over enumerations can warn when a Mode
  // is added but not handled here.
  switch (mode) {
    case Mode::Sync:
      return "sync";
    case Mode::Async:
      return "async";
    case Mode::AsyncPool:
      // The same spelling that blocking.h uses for commands whose blocking part runs on the pool.
      return "async+pool";
  }
  // Reached only by a value that matches none of the cases, for instance one cast from an integer;
  // without it the function would run off its end, which is undefined behaviour.
  return "unknown";
}

}  // namespace tarno::bridge
