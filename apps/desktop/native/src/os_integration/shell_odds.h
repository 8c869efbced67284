// Small pieces between the process and the desktop: the device name, the network settings, the
// intent inbox another platform fills, and the path key the firewall check compares.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno {

// COMPUTERNAME when set (trimmed; none when blank or not text), else the host name.
std::optional<std::string> computer_name();
// The same from given values: `variable` none when unset.
std::optional<std::string> computer_name_from(const std::optional<std::string>& variable,
                                              const std::optional<std::string>& host_name);

// The network settings programs, in the order they are tried.
inline constexpr const char* kNetworkSettingsPrograms[][2] = {
    {"gnome-control-center", "network"},
    {"systemsettings", "kcm_networkmanagement"},
    {"nm-connection-editor", nullptr},
};
// Starts the first of them found on `path_list`; false when none is there or it did not start.
bool open_network_settings(const std::string& path_list);

// Deletes one "<name>.json" of `inbox`; false for a name with a folder part, a name that does not
// end in ".json" or is 4 bytes or shorter (so ".json" itself passes), or a file that could not be
// deleted.
bool acknowledge_intent_request(const std::filesystem::path& inbox, const std::string& file);

// White space trimmed, every "/" a backslash, lower-cased by the Unicode rules.
std::string path_compare_key(std::string_view path);

}  // namespace tarno
