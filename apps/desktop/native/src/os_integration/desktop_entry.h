// How the desktop knows Tarno: the application's desktop entry with its four actions (the
// launcher's quick list) and the tarno:// scheme, the file managers' entries for the action words,
// and removing all of it, with the start-at-login entry, when Tarno is uninstalled.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarno {

inline constexpr const char* kApplicationId = "com.tarno.desktop";
inline constexpr const char* kDesktopFileName = "com.tarno.desktop.desktop";
inline constexpr const char* kSchemeMime = "x-scheme-handler/tarno";

// The folders the desktop reads: ${XDG_DATA_HOME:-~/.local/share} and
// ${XDG_CONFIG_HOME:-~/.config}.
struct DesktopPlaces {
  std::filesystem::path data_home;
  std::filesystem::path config_home;

  std::filesystem::path desktop_entry() const;
  std::filesystem::path autostart_entry() const;
  std::filesystem::path dolphin_service_menu() const;
  std::filesystem::path nautilus_scripts() const;  // our folder of scripts
};

// None when neither the XDG variables nor HOME give an absolute folder.
std::optional<DesktopPlaces> desktop_places_from_env();

// The running executable's full path ("tarno" when it cannot be read).
std::string executable_path();

// The files' texts, for the executable at `exe`.
std::string desktop_entry_text(const std::string& exe);
std::string dolphin_service_menu_text(const std::string& exe);
std::string nautilus_script_text(const std::string& exe, const std::string& word);
// The script's file name for an action word, as Nautilus shows it.
std::string nautilus_script_name(const std::string& word);

// Writes the desktop entry and the file managers' entries where their text changed; answers
// whether all of them are in place.
bool write_desktop_files(const DesktopPlaces& places, const std::string& exe);

// Makes Tarno the handler of tarno:// through xdg-mime, unless another application holds it.
// Blocks on the program; answers whether the scheme is ours afterwards.
bool claim_scheme_association();

// Removes the desktop entry, our scheme association, the start-at-login entry and the file
// managers' entries. Every step runs; failures are ignored.
void uninstall_cleanup(const DesktopPlaces& places);

// Removes our association from a mimeapps.list text, keeping every other line as it is.
std::string without_scheme_association(const std::string& mimeapps);

}  // namespace tarno
