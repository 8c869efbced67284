// Agent configuration files on Linux: places, installed tests, reading and the guarded write.
#include "mcp_agents/agent_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "bridge/handler.h"
#include "bridge/registry.h"
#include "mcp_proxy/cli_client.h"

namespace tarno {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Finds, reads and replaces the configuration files of the known agents, and registers the
// commands through which the pages ask for this. agent_config_path maps an id to a file, and
// listing, the installed test and writing go through it, so a path is decided in one place. A
// listing pairs each path with its contents or an error. A write takes the contents the page saw
// earlier, reads the file again and goes on only when both agree; it then keeps a backup, fills a
// temporary file beside the target and renames it into place. Failures travel as values carrying a
// sentence for the user.
constexpr const char* kTooLarge = "The file is too large to be an MCP config.";
constexpr const char* kNotUtf8 =
    "The file is saved in a text encoding Tarno cannot read. Save it as UTF-8, then try again.";
constexpr const char* kAppImageWarning =
    "Tarno is running from its AppImage, whose files go away when it quits. Install Tarno or "
    "extract the AppImage, then open it again before connecting agents.";

// Takes the errno value as an argument, so the caller must read errno before another call can
// overwrite it.
std::string system_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// The error_code overload keeps a failed lookup from throwing: a path that cannot be examined
// counts as no folder. Links are followed, so a link to a folder counts as one.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A command name on PATH as the shell finds it: a regular file the user may run.
bool on_path(const AgentEnvironment& env, std::string_view name) {
  const auto path = env.variable("PATH");
  if (!path) return false;
  std::string_view rest = *path;
  // Each round takes the text before the next colon. In the last round find gives npos, substr
  // then yields the whole rest, and the loop ends after testing it. Empty entries are skipped, so
  // the current folder is not searched on their account.
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty()) {
      const fs::path candidate = fs::path(entry) / name;
      if (is_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return true;
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// XDG_CONFIG_HOME counts only when absolute; a relative value falls back to ~/.config. front()
// needs a non-empty string, which holds because AgentEnvironment::variable reports an empty
// variable as none.
fs::path roaming_folder(const AgentEnvironment& env) {
  if (auto config = env.variable("XDG_CONFIG_HOME"); config && config->front() == '/') {
    return fs::path(*config);
  }
  return env.profile / ".config";
}

// The override replaces the folder alone; the caller appends the file name. With
// CODEX_HOME=/work/cx the codex file is /work/cx/config.toml, without it ~/.codex/config.toml.
fs::path override_or(const AgentEnvironment& env, const char* variable, fs::path fallback) {
  if (auto value = env.variable(variable)) return fs::path(*value);
  return fallback;
}

// Strict check that decodes each character to its code point. E2 82 AC starts with point 2,
// becomes 0x82 after the second byte and 0x20AC after the third, which is at least 0x800 and so
// accepted. Empty text is valid.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  while (i < text.size()) {
    const unsigned char c = byte(i);
    std::size_t extra = 0;
    std::uint32_t point = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      point = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      point = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      point = c & 0x07;
    } else {
      return false;
    }
    // The last byte of this character sits at i + extra, so a sequence cut off by the end of the
    // text is rejected before any byte past it is read.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      point = (point << 6) | (byte(i + k) & 0x3F);
    }
    // Smallest code point that needs `extra` continuation bytes, indexed by that count. It rejects
    // overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte character must reach.
    // Surrogates and points above 0x10FFFF are refused as well.
    static constexpr std::array<std::uint32_t, 4> kLeast{0, 0x80, 0x800, 0x10000};
    if (point < kLeast[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

// Returns two hex digits per byte, so 8 bytes give 16 characters. getrandom may deliver fewer
// bytes than asked or be interrupted by a signal, hence the loop.
std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : raw) {
    out += kDigits[(static_cast<unsigned char>(c) >> 4) & 0xF];
    out += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

// write may accept just a part of the data, so the loop continues from what was taken and repeats
// after a signal. A result of 0 is reported as EIO, since retrying it could loop forever.
Status write_all(int fd, std::string_view data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(system_error_text(n < 0 ? errno : EIO));
    written += static_cast<std::size_t>(n);
  }
  return done();
}

// Creates the missing folders of `folder` one by one, 0700 each (they may hold tokens).
Status make_folders(const fs::path& folder) {
  // Walks the path from its root: /home/u/.cursor tries /, /home, /home/u and then
  // /home/u/.cursor. Folders that exist answer EEXIST and keep their mode.
  fs::path built;
  for (const auto& part : folder) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return fail(system_error_text(errno));
  }
  // EEXIST is also the answer when a plain file has that name, so the finished path must still
  // prove to be a folder.
  if (!is_folder(folder)) return fail(system_error_text(ENOTDIR));
  return done();
}

// A new 0600 file of a fresh name in `folder`, never following or reusing an entry that is there.
Status write_new_file(const fs::path& file, std::string_view data, mode_t mode) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(system_error_text(errno));
  // The first error is the one reported: later steps run or count only while `wrote` is good. The
  // descriptor is closed in either case, and a file that was not fully stored is removed. That
  // removal comes after a successful exclusive open, so it concerns the file made here.
  Status wrote = write_all(fd, data);
  if (wrote && ::fsync(fd) != 0) wrote = fail(system_error_text(errno));
  if (::close(fd) != 0 && wrote) wrote = fail(system_error_text(errno));
  if (!wrote) ::unlink(file.c_str());
  return wrote;
}

// Keeps the file's old content for the user to put back; the newest `kAgentBackupsKept` stay.
Status keep_backup(const fs::path& backups, std::string_view agent, const fs::path& file,
                   std::string_view contents) {
  const fs::path folder = backups / std::string(agent);
  if (auto made = make_folders(folder); !made) return made;
  // Nanoseconds padded with zeros to 20 digits make the alphabetical order of the names their
  // order in time, which the pruning below depends on. The buffer of 32 holds the digits and the
  // closing zero.
  const auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  std::array<char, 32> digits{};
  std::snprintf(digits.data(), digits.size(), "%020lld", static_cast<long long>(stamp));
  const std::string name = std::string(digits.data()) + "-" + file.filename().string();
  if (auto wrote = write_new_file(folder / name, contents, 0600); !wrote) return wrote;
  std::vector<std::string> names;
  // The new backup is already stored, so pruning is best effort: a folder that cannot be opened
  // yields no names, and a failed removal does not fail the write.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.is_regular_file(ec)) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // Names are sorted oldest first, and the loop stops when five remain. With 7 names, i = 0 and 1
  // satisfy i + 5 < 7 and are removed; with 5 or fewer nothing is.
  for (std::size_t i = 0; i + kAgentBackupsKept < names.size(); ++i) {
    fs::remove(folder / names[i], ec);
  }
  return done();
}

}  // namespace

// Every id here needs a branch in agent_config_path, because list_agent_files dereferences that
// result without testing it.
const std::vector<std::string_view>& agent_ids() {
  static const std::vector<std::string_view> ids{"claude", "claude-desktop", "codex",  "cursor",
                                                 "gemini", "windsurf",       "vscode", "kimi"};
  return ids;
}

std::optional<AgentEnvironment> process_agent_environment() {
  auto profile = profile_folder();
  if (!profile) return std::nullopt;
  // The variable is looked up at each call, not captured here. Unset and empty both become none,
  // the rule roaming_folder and override_or build on.
  return AgentEnvironment{*profile, [](const char* name) -> std::optional<std::string> {
                            const char* value = std::getenv(name);
                            if (value == nullptr || value[0] == '\0') return std::nullopt;
                            return std::string(value);
                          }};
}

std::optional<fs::path> agent_config_path(const AgentEnvironment& env, std::string_view agent) {
  const fs::path& home = env.profile;
  // .claude.json lies directly in the home folder unless the override is set, unlike the other
  // agents, which have a folder of their own. agent_installed treats it separately for that
  // reason.
  if (agent == "claude") return override_or(env, "CLAUDE_CONFIG_DIR", home) / ".claude.json";
  if (agent == "claude-desktop") {
    return roaming_folder(env) / "Claude" / "claude_desktop_config.json";
  }
  if (agent == "codex") return override_or(env, "CODEX_HOME", home / ".codex") / "config.toml";
  if (agent == "cursor") return home / ".cursor" / "mcp.json";
  if (agent == "gemini") return home / ".gemini" / "settings.json";
  if (agent == "windsurf") return home / ".codeium" / "windsurf" / "mcp_config.json";
  if (agent == "vscode") return roaming_folder(env) / "Code" / "User" / "mcp.json";
  if (agent == "kimi") return home / ".kimi-code" / "mcp.json";
  return std::nullopt;
}

// A guess from traces on disk: for most agents the folder that would hold the file is enough, even
// when the file is missing. An unknown id is not installed.
bool agent_installed(const AgentEnvironment& env, std::string_view agent) {
  const auto file = agent_config_path(env, agent);
  if (!file) return false;
  const fs::path folder = file->parent_path();
  // The parent here is normally the home folder, whose existence proves nothing, so the file
  // itself, ~/.claude or the command on PATH must be found.
  if (agent == "claude") {
    return is_file(*file) || is_folder(env.profile / ".claude") || on_path(env, "claude");
  }
  // These agents are started by a command, so one found on PATH counts even before its first run
  // has made a folder.
  if (agent == "codex") return is_folder(folder) || on_path(env, "codex");
  if (agent == "gemini") return is_folder(folder) || on_path(env, "gemini");
  if (agent == "kimi") return is_folder(folder) || on_path(env, "kimi");
  return is_folder(folder);
}

// Three results are possible: contents alone, an error alone, or neither, which means the file
// does not exist. An empty file gives an empty string, which differs from none when
// write_agent_file compares.
AgentFileRead read_agent_file(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    // stat follows links, so a link whose target is gone also reads as absent.
    if (errno == ENOENT) return {};
    return {std::nullopt, system_error_text(errno)};
  }
  // Checked before reading so that a huge file is not loaded into memory. The check after reading
  // covers a file that grew in between.
  if (static_cast<std::size_t>(info.st_size) > kAgentFileLimit) return {std::nullopt, kTooLarge};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {std::nullopt, system_error_text(errno != 0 ? errno : EIO)};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {std::nullopt, system_error_text(EIO)};
  if (text.size() > kAgentFileLimit) return {std::nullopt, kTooLarge};
  // The text goes into JSON for the page, and nlohmann::json throws by default when it serialises
  // invalid UTF-8.
  if (!valid_utf8(text)) return {std::nullopt, kNotUtf8};
  return {std::move(text), std::nullopt};
}

json list_agent_files(const AgentEnvironment& env) {
  json list = json::array();
  for (const auto id : agent_ids()) {
    const fs::path file = *agent_config_path(env, id);
    // A failed read stays within its own entry, so one unreadable file does not hide the other
    // agents. Contents and error both null tell the page that the file is absent.
    const AgentFileRead read = read_agent_file(file);
    json entry = json::object();
    entry["id"] = std::string(id);
    entry["path"] = file.string();
    entry["installed"] = agent_installed(env, id);
    entry["contents"] = read.contents ? json(*read.contents) : json(nullptr);
    entry["error"] = read.error ? json(*read.error) : json(nullptr);
    list.push_back(std::move(entry));
  }
  return list;
}

// Nothing touches the target until the rename, so a failure at an earlier step leaves the old file
// as it was.
Status write_agent_file(const AgentEnvironment& env, const fs::path& backups,
                        std::string_view agent, const std::optional<std::string>& previous,
                        const std::string& contents) {
  const auto file = agent_config_path(env, agent);
  if (!file) return fail("Tarno does not know an agent called " + std::string(agent));
  AgentFileRead current = read_agent_file(*file);
  if (current.error) return fail(*current.error);
  // Both sides are optionals: none equals none when the file was absent and still is, while a file
  // that has appeared since, even an empty one, counts as changed.
  if (current.contents != previous) return fail(kAgentFileChanged);

  // A linked file (a dotfile kept in a repository, say) stays a link: its target is replaced.
  fs::path target = *file;
  std::error_code ec;
  if (fs::is_symlink(target, ec)) {
    // Renaming onto the link's own path would replace the link by a plain file. With the resolved
    // path, the temporary file is also made in the target's folder.
    target = fs::weakly_canonical(target, ec);
    if (ec) return fail(ec.message());
  }
  const fs::path folder = target.parent_path();
  if (folder.empty()) return fail("The config has no folder.");
  if (auto made = make_folders(folder); !made) return made;
  // The copy is made from the text that was just compared, under the name of the agent's file and
  // not of a link's target. When it cannot be kept, the write stops here. An absent file has
  // nothing to keep.
  if (current.contents) {
    if (auto kept = keep_backup(backups, agent, *file, *current.contents); !kept) return kept;
  }

  // Mode and owner are taken before the rename, after which the old file is no longer reachable by
  // this name.
  struct stat old {};
  const bool existed = ::stat(target.c_str(), &old) == 0;
  // rename replaces a file in one step only within one filesystem, so the temporary file sits next
  // to its target. For mcp.json the name is .mcp.json.tarno- followed by 16 hex digits.
  const fs::path temporary =
      folder / ("." + target.filename().string() + ".tarno-" + random_hex(8));
  // Opened as 0600 so that other users cannot read the contents before the old mode is applied.
  // O_EXCL makes an existing entry of that name an error.
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(system_error_text(errno));
  Status wrote = write_all(fd, contents);
  if (wrote && existed) {
    // The agent's file keeps its mode and owner; a new one is private to the user.
    if (::fchmod(fd, old.st_mode & 07777) != 0) wrote = fail(system_error_text(errno));
    // An ordinary user may not give files away, so EPERM is tolerated and the new file then
    // belongs to the current user. Other errors stop the write.
    if (wrote && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) {
      wrote = fail(system_error_text(errno));
    }
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file.
  if (wrote && ::fsync(fd) != 0) wrote = fail(system_error_text(errno));
  if (::close(fd) != 0 && wrote) wrote = fail(system_error_text(errno));
  if (wrote && ::rename(temporary.c_str(), target.c_str()) != 0) {
    wrote = fail(system_error_text(errno));
  }
  if (!wrote) {
    ::unlink(temporary.c_str());
    return wrote;
  }
  // Syncing the folder makes the rename itself durable. Its result is ignored because the new file
  // is already in place.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return done();
}

Outcome<AgentLaunchCommand> agent_launch_command(
    const fs::path& executable,
    const std::function<std::optional<std::string>(const char* name)>& variable) {
  std::error_code ec;
  fs::path resolved = fs::canonical(executable, ec);
  if (ec) {
    // canonical requires the target to exist; read_symlink just reads the text of the link, so it
    // can still answer when canonical cannot. If both fail, the second error is returned.
    resolved = fs::read_symlink(executable, ec);
    if (ec) return fail(ec.message());
  }
  AgentLaunchCommand command{resolved.string(), std::nullopt};
  // An AppImage runs from a mount that disappears when it quits, so agents could not start it.
  if (variable("APPIMAGE")) command.warning = kAppImageWarning;
  return command;
}

void register_mcp_agent_commands(bridge::CommandRegistry& registry) {
  using bridge::Arg;
  using bridge::OptionalArg;
  using bridge::with;
  registry.register_handler("mcp_agent_files", with().run([](Services&) -> Outcome<json> {
    const auto env = process_agent_environment();
    if (!env) return fail(kNoHomeFolder);
    return list_agent_files(*env);
  }));
  registry.register_handler(
      "mcp_write_agent_file",
      with(Arg<std::string>{"agent"}, OptionalArg<std::string>{"previous"},
           Arg<std::string>{"contents"})
          .run([](Services&, std::string agent, std::optional<std::string> previous,
                  std::string contents) -> Outcome<Done> {
            const auto env = process_agent_environment();
            if (!env) return fail(kNoHomeFolder);
            // The backups live in Tarno's own folder, away from the agents' folders; keep_backup
            // adds one folder per agent id.
            const fs::path backups = env->profile / ".tarno" / "agent-config-backups";
            return write_agent_file(*env, backups, agent, previous, contents);
          }));
  registry.register_handler("mcp_server_command", with().run([](Services&) -> Outcome<json> {
    // Same rule as in process_agent_environment, but without needing a home folder, so this
    // command also works when none is found.
    const auto variable = [](const char* name) -> std::optional<std::string> {
      const char* value = std::getenv(name);
      if (value == nullptr || value[0] == '\0') return std::nullopt;
      return std::string(value);
    };
    // /proc/self/exe is the kernel's link to the running binary, so the answer does not depend on
    // how the program was started or on PATH.
    auto command = agent_launch_command("/proc/self/exe", variable);
    if (!command) return command.failure();
    return json{{"command", command->command},
                {"warning", command->warning ? json(*command->warning) : json(nullptr)}};
  }));
}

}  // namespace tarno
