// Showing the user's files in the desktop's file manager and opening them with the application
// the desktop chose for their kind.
#pragma once

#include <string>

namespace tarno {

// Any thread; each call stands alone.
class FileOpener {
 public:
  virtual ~FileOpener() = default;
  // Asks the file manager to show `path` selected (org.freedesktop.FileManager1 on Linux);
  // false when no file manager took the request.
  virtual bool select_in_file_manager(const std::string& path) = 0;
  // Whether the desktop takes the file for something that runs: an executable, a script or a
  // launcher, by the content type it guesses from the name and the first bytes.
  virtual bool runs_as_program(const std::string& path) = 0;
  // Opens `path` with the default application of its content type, never the file itself; false
  // when there is no such application or it could not be started.
  virtual bool open_with_default_application(const std::string& path) = 0;
};

}  // namespace tarno
