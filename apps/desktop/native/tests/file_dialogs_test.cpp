// The plain rules behind page downloads: the name a page suggests, made safe to propose, and the
// Downloads folder read from the user's XDG folder list.
#include <gtest/gtest.h>

#include "platform/file_dialogs.h"

namespace tarno {
namespace {

TEST(DownloadName, ASuggestedNameKeepsOnlyItsLastPartWithoutControlsOrLeadingDots) {
  const std::pair<const char*, const char*> cases[] = {
      {"tarno-all-clips-2026-12-17.txt", "tarno-all-clips-2026-12-17.txt"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"a\\b\\notes.json", "notes.json"},
      {"line\nbreak\t.txt", "linebreak.txt"},
      {"..", "download"},
      {"", "download"},
      {"trailing. ", "trailing"},
      {"résumé.txt", "résumé.txt"},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(safe_download_name(given), expected) << given;
  }
}

TEST(DownloadsFolder, TheXdgEntryWinsWithHomeExpandedElseHomeDownloads) {
  const std::string home = "/home/ada";
  const std::tuple<const char*, const char*> cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", "/home/ada/Téléchargements"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR=\"/data/dl/\"\n",
       "/data/dl"},
      {"XDG_DOWNLOAD_DIR=relative/path\n", "/home/ada/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"dl\"\n", "/home/ada/Downloads"},
      {"", "/home/ada/Downloads"},
  };
  for (const auto& [dirs, expected] : cases) {
    EXPECT_EQ(downloads_folder(dirs, home), expected) << dirs;
  }
  EXPECT_EQ(downloads_folder("XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n", ""), "");
}

}  // namespace
}  // namespace tarno
