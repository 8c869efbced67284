// The installed-application list the pages offer for ignore rules and agent set-up, from the
// desktop's entries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "capabilities/capability_records.h"
#include "platform/installed_apps.h"

namespace tarno {

// The program an Exec line starts: its first word with the entry format's quoting undone, past
// `env` and its options and VAR=value words. "" when there is none.
std::string exec_program(std::string_view exec);

// The file name of the program an entry runs (TryExec, else Exec's program), found on
// `path_list` when it is a bare name and followed through links, since a clip names its source
// by the executable the process really runs. "" when the entry names no program.
std::string program_identifier(const InstalledApp& app, const std::string& path_list);

// Entries the desktop shows in its menus with a name and a program, sorted by name and then
// identifier, each pair once.
std::vector<InstalledAppEntry> installed_app_list(const std::vector<InstalledApp>& apps,
                                                  const std::string& path_list);

}  // namespace tarno
