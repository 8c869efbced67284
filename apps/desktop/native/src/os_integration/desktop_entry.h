// How the desktop knows Tarno: the application's desktop entry with its four actions (the
// launcher's quick list), its icon and the tarno:// scheme, the file managers' entries for the
// action words, and removing all of it, with the start-at-login entry, when Tarno is uninstalled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarno {

inline constexpr const char* kApplicationId = "com.tarno.desktop";
inline constexpr const char* kDesktopFileName = "com.tarno.desktop.desktop";
inline constexpr const char* kSchemeMime = "x-scheme-handler/tarno";
// The sizes of the application icon in the user's hicolor theme (the entry's Icon= names it).
inline constexpr int kApplicationIconSizes[] = {48, 128, 256};

// The folders the desktop reads: ${XDG_DATA_HOME:-~/.local/share} and
// ${XDG_CONFIG_HOME:-~/.config}.
struct DesktopPlaces {
  std::filesystem::path data_home;
  std::filesystem::path config_home;

  std::filesystem::path desktop_entry() const;
  std::filesystem::path autostart_entry() const;
  std::filesystem::path dolphin_service_menu() const;
  std::filesystem::path nautilus_scripts() const;  // our folder of scripts
  // icons/hicolor/<side>x<side>/apps/com.tarno.desktop.png
  std::filesystem::path application_icon(int side) const;
};

// None when neither the XDG variables nor HOME give an absolute folder.
std::optional<DesktopPlaces> desktop_places_from_env();

// The running executable's full path ("tarno" when it cannot be read).
std::string executable_path();

// The files' texts, for the executable at `exe`.
std::string desktop_entry_text(const std::string& exe);
// The start-at-login entry: the executable without arguments, as a login starts it.
std::string autostart_entry_text(const std::string& exe);
std::string dolphin_service_menu_text(const std::string& exe);
std::string nautilus_script_text(const std::string& exe, const std::string& word);
// The script's file name for an action word, as Nautilus shows it.
std::string nautilus_script_name(const std::string& word);

// Writes the desktop entry and the file managers' entries where their text changed; answers
// whether all of them are in place.
bool write_desktop_files(const DesktopPlaces& places, const std::string& exe);

// The application icon at side x side pixels as PNG; none when it cannot be made.
using IconPainter = std::function<std::optional<std::vector<std::uint8_t>>(int side)>;

// Installs the application icon at each of kApplicationIconSizes where it is missing or its bytes
// differ; answers whether all of them are in place.
bool write_application_icons(const DesktopPlaces& places, const IconPainter& paint);

// Makes Tarno the handler of tarno:// through xdg-mime, unless another application holds it.
// Blocks on the program; answers whether the scheme is ours afterwards.
bool claim_scheme_association();

// Removes the desktop entry, the application icon, our scheme association, the start-at-login
// entry and the file managers' entries. Every step runs; failures are ignored.
void uninstall_cleanup(const DesktopPlaces& places);

// Removes our association from a mimeapps.list text, keeping every other line as it is.
std::string without_scheme_association(const std::string& mimeapps);

}  // namespace tarno
