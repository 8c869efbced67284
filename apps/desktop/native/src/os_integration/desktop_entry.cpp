// Desktop entry, file-manager entries and the uninstall clean-up.
#include "os_integration/desktop_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "os_integration/explorer_actions.h"
#include "os_integration/programs.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;

// Builds the texts that tie the application into a Linux desktop, writes them and the icons under
// the folders in DesktopPlaces, and takes them away again on uninstall. The text functions quote
// the executable path for their format, and write_desktop_files and write_application_icons pass
// their content to write_if_changed. The file action table feeds both the menu texts and the
// script names, so writing and clean-up agree on them. claim_scheme_association goes through
// xdg-mime, while uninstall_cleanup edits the mimeapps.list files directly.
struct LauncherAction {
  const char* id;
  const char* name;
  const char* link;
};

// Each id appears in the Actions list and again in its group name, and the two must match for a
// launcher to find the action.
constexpr LauncherAction kLauncherActions[] = {
    {"search", "Search clips", "tarno://search"},
    {"latest", "Latest clip", "tarno://latest"},
    {"pause", "Pause capture", "tarno://action/pause"},
    {"snippets", "Snippets", "tarno://snippets"},
};

// The word is the value passed after --explorer-action; the label is what the user sees and, for
// Nautilus, also the script's file name.
struct FileAction {
  std::string_view word;
  const char* label;
};

constexpr FileAction kFileActions[] = {
    {"save", "Save to Tarno"},     {"save-collection", "Save to a Tarno collection"},
    {"path", "Copy path"},         {"relative", "Copy relative path"},
    {"hash", "Copy SHA-256 hash"}, {"content", "Copy content"},
};
// Compares only the counts; the words themselves must be kept in step by hand.
static_assert(std::size(kFileActions) == std::size(kExplorerActionWords));

bool plain_exec_word(const std::string& arg) {
  return !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '.' || c == '_' || c == '-' || c == '+';
  });
}

// A desktop entry's Exec argument. A plain path stays as it is (xdg-open's own reading of Exec
// knows no quotes); anything else is quoted, with the characters the entry format reserves
// escaped, then escaped again as a string value, and "%" doubled so it is no field code.
std::string exec_quoted(const std::string& arg) {
  if (plain_exec_word(arg)) return arg;
  std::string quoted = "\"";
  for (char c : arg) {
    // Two backslashes reach the file: reading the string value leaves one, and that one escapes
    // the character inside the quotes. A backslash of the path needs four for the same reason.
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else if (c == '\n' || c == '\r') {
      quoted += ' ';
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// Inside single quotes the shell treats nothing as special but the quote itself, so that one
// closes the text, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Writes through a temporary file and a rename, so a reader never sees half an entry.
bool write_if_changed(const fs::path& path, const std::string& text, fs::perms perms) {
  std::error_code ec;
  // A file that cannot be read never equals the text, not even an empty one. When the content
  // matches, the permissions are still set again, as a lost executable bit would disable a script.
  if (read_file(path) == text) {
    fs::permissions(path, perms, ec);
    return true;
  }
  fs::create_directories(path.parent_path(), ec);
  // Lies beside the target, so the rename stays in one folder and replaces the file in one step:
  // mimeapps.list goes through .mimeapps.list.tmp.
  const fs::path temp = path.parent_path() / ("." + path.filename().string() + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    // A full disk may show only at the flush; checking here keeps the old file in place.
    if (!out.flush()) {
      fs::remove(temp, ec);
      return false;
    }
  }
  // Set before the rename, so the file appears under its real name with its final mode.
  fs::permissions(temp, perms, ec);
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::string> xdg_mime() {
  return find_program("xdg-mime", current_path_list());
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

fs::path DesktopPlaces::desktop_entry() const {
  return data_home / "applications" / kDesktopFileName;
}
fs::path DesktopPlaces::autostart_entry() const {
  return config_home / "autostart" / kDesktopFileName;
}
fs::path DesktopPlaces::dolphin_service_menu() const {
  return data_home / "kio" / "servicemenus" / kDesktopFileName;
}
fs::path DesktopPlaces::nautilus_scripts() const {
  return data_home / "nautilus" / "scripts" / "Tarno";
}
fs::path DesktopPlaces::application_icon(int side) const {
  const std::string size = std::to_string(side) + "x" + std::to_string(side);
  return data_home / "icons" / "hicolor" / size / "apps" / (std::string(kApplicationId) + ".png");
}

std::optional<DesktopPlaces> desktop_places_from_env() {
  const auto home = absolute_env("HOME");
  auto data = absolute_env("XDG_DATA_HOME");
  auto config = absolute_env("XDG_CONFIG_HOME");
  // Each folder falls back on its own; with both XDG variables set, HOME is not needed.
  if (!data && home) data = *home / ".local" / "share";
  if (!config && home) config = *home / ".config";
  if (!data || !config) return std::nullopt;
  return DesktopPlaces{*data, *config};
}

std::string executable_path() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return "tarno";
  return exe.string();
}

// The main Exec ends in %u, which the launcher replaces with the opened link; the actions carry
// their fixed link instead.
std::string desktop_entry_text(const std::string& exe) {
  const std::string program = exec_quoted(exe);
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.5\n"
      "Name=Tarno\n"
      "Comment=Clipboard history and snippets\n"
      "Exec=" +
      program +
      " %u\n"
      "Icon=com.tarno.desktop\n"
      "Terminal=false\n"
      "Categories=Utility;\n"
      "MimeType=x-scheme-handler/tarno;\n"
      "Actions=";
  for (const auto& action : kLauncherActions) text += std::string(action.id) + ";";
  text += "\n";
  for (const auto& action : kLauncherActions) {
    text += std::string("\n[Desktop Action ") + action.id + "]\nName=" + action.name +
            "\nExec=" + program + " " + action.link + "\n";
  }
  return text;
}

// Has no %u, since a start at login carries no link.
std::string autostart_entry_text(const std::string& exe) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.5\n"
         "Name=Tarno\n"
         "Comment=Clipboard history and snippets\n"
         "Exec=" +
         exec_quoted(exe) +
         "\n"
         "Icon=com.tarno.desktop\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::string dolphin_service_menu_text(const std::string& exe) {
  const std::string program = exec_quoted(exe);
  std::string text =
      "[Desktop Entry]\n"
      "Type=Service\n"
      "MimeType=application/octet-stream;all/allfiles;\n"
      "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
      "X-KDE-Submenu=Tarno\n"
      "Actions=";
  for (const auto& action : kFileActions) text += std::string(action.word) + ";";
  text += "\n";
  for (const auto& action : kFileActions) {
    text += "\n[Desktop Action " + std::string(action.word) + "]\nName=" + action.label +
            "\nExec=" + program + " --explorer-action " + std::string(action.word) + " %f\n";
  }
  return text;
}

// Names the scripts both when they are written and when they are removed, so changing a label
// leaves scripts written under the old one behind.
std::string nautilus_script_name(const std::string& word) {
  for (const auto& action : kFileActions) {
    if (action.word == word) return action.label;
  }
  return word;
}

// Each file is handled in the background and wait holds the script until all have ended. The
// executable path is shell-quoted, while the word is inserted bare and must stay free of shell
// characters.
std::string nautilus_script_text(const std::string& exe, const std::string& word) {
  // Nautilus passes the selected names relative to the folder it runs the script in.
  return "#!/bin/sh\n"
         "# Tarno: " +
         nautilus_script_name(word) +
         "\n"
         "for f in \"$@\"; do\n"
         "  case \"$f\" in /*) p=\"$f\" ;; *) p=\"$PWD/$f\" ;; esac\n"
         "  " +
         shell_quoted(exe) + " --explorer-action " + word +
         " \"$p\" &\n"
         "done\n"
         "wait\n";
}

bool write_desktop_files(const DesktopPlaces& places, const std::string& exe) {
  using P = fs::perms;
  const P readable = P::owner_read | P::owner_write | P::group_read | P::others_read;
  // KDE runs a service menu of the user's own folder only when it is executable.
  const P runnable = P::owner_all;
  bool ok = write_if_changed(places.desktop_entry(), desktop_entry_text(exe), readable);
  // The write stands before ok, so an earlier failure does not skip it.
  ok = write_if_changed(places.dolphin_service_menu(), dolphin_service_menu_text(exe), runnable) &&
       ok;
  for (const auto& action : kFileActions) {
    const std::string word(action.word);
    ok = write_if_changed(places.nautilus_scripts() / nautilus_script_name(word),
                          nautilus_script_text(exe, word), runnable) &&
         ok;
  }
  return ok;
}

bool write_application_icons(const DesktopPlaces& places, const IconPainter& paint) {
  using P = fs::perms;
  bool ok = true;
  for (const int side : kApplicationIconSizes) {
    // An empty painter or a size it cannot paint makes the result false, yet the other sizes are
    // still written.
    const auto png = paint ? paint(side) : std::nullopt;
    ok = png &&
         write_if_changed(places.application_icon(side), std::string(png->begin(), png->end()),
                          P::owner_read | P::owner_write | P::group_read | P::others_read) &&
         ok;
  }
  return ok;
}

bool claim_scheme_association() {
  const auto program = xdg_mime();
  if (!program) return false;
  const auto current = run_and_read({*program, "query", "default", kSchemeMime});
  // Another application's claim is left alone and the answer is false. Only an empty or failed
  // query leads on to setting our own.
  if (current && !trimmed(*current).empty()) return trimmed(*current) == kDesktopFileName;
  if (!run_and_read({*program, "default", kDesktopFileName, kSchemeMime})) return false;
  // Asked again because a set command that succeeds does not prove that the default took hold.
  const auto after = run_and_read({*program, "query", "default", kSchemeMime});
  return after && trimmed(*after) == kDesktopFileName;
}

// Treats the key alike in every section, since headers are not looked at. With our file between
// a.desktop and b.desktop the value becomes a.desktop;b.desktop; and a line left with no ids is
// dropped.
std::string without_scheme_association(const std::string& mimeapps) {
  const std::string key = std::string(kSchemeMime) + "=";
  std::stringstream in(mimeapps);
  std::string line;
  std::string out;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) {
      std::stringstream ids(line.substr(key.size()));
      std::string id;
      std::string kept;
      while (std::getline(ids, id, ';')) {
        if (!id.empty() && id != kDesktopFileName) kept += id + ";";
      }
      if (kept.empty()) continue;
      line = key + kept;
    }
    out += line + "\n";
  }
  // The loop ends every line with a newline; taking the last one back when the input had none
  // keeps untouched text identical, so uninstall_cleanup does not rewrite it.
  if (!mimeapps.empty() && mimeapps.back() != '\n' && !out.empty()) out.pop_back();
  return out;
}

// The removals report into ec, which is not read, so a missing file or a failure does not stop the
// later steps.
void uninstall_cleanup(const DesktopPlaces& places) {
  std::error_code ec;
  fs::remove(places.desktop_entry(), ec);
  for (const int side : kApplicationIconSizes) {
    const fs::path icon = places.application_icon(side);
    fs::remove(icon, ec);
    // A folder left empty goes too; one holding other applications' icons stays.
    fs::remove(icon.parent_path(), ec);
    fs::remove(icon.parent_path().parent_path(), ec);
  }
  for (const fs::path& list : {places.config_home / "mimeapps.list",
                               places.data_home / "applications" / "mimeapps.list"}) {
    if (const auto text = read_file(list)) {
      const std::string cleaned = without_scheme_association(*text);
      if (cleaned != *text) {
        struct stat info {};
        // write_if_changed puts a new file in place of the list, so the old mode must be carried
        // over. The mask drops the file type bits: 0100644 becomes 0644.
        const auto perms = ::stat(list.c_str(), &info) == 0
                               ? static_cast<fs::perms>(info.st_mode & 07777)
                               : fs::perms::owner_read | fs::perms::owner_write;
        (void)write_if_changed(list, cleaned, perms);
      }
    }
  }
  fs::remove(places.autostart_entry(), ec);
  fs::remove(places.dolphin_service_menu(), ec);
  for (const auto& action : kFileActions) {
    fs::remove(places.nautilus_scripts() / nautilus_script_name(std::string(action.word)), ec);
  }
  // The folder goes only when nothing of the user's own is left in it.
  fs::remove(places.nautilus_scripts(), ec);
}

}  // namespace tarno
