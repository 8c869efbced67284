// The system's file dialogs as the windows' pages reach them: where a page's download is saved
// (offered in the user's Downloads folder under the name the page suggested), which files a
// page's file input gets, and the files and folders of file transfers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno {

struct SaveDialogRequest {
  std::string title;
  // The folder the dialog opens in, and the name it proposes there.
  std::string folder;
  std::string suggested_name;
};

struct OpenDialogRequest {
  std::string title;
  bool multiple = false;
  // MIME types the page accepts; empty accepts every file.
  std::vector<std::string> mime_types;
};

struct FolderDialogRequest {
  std::string title;
  // The folder the dialog opens in; empty leaves it to the dialog.
  std::string start;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Asks where to save, over the window `label`. `done` gets the chosen path, or nothing when the
  // user cancelled or no dialog could be shown. Main thread; `done` runs later on it.
  virtual void save(std::string_view label, const SaveDialogRequest& request,
                    std::function<void(std::optional<std::string> path)> done) = 0;
  // Asks which files to open; `done` gets the chosen paths, none when cancelled. Main thread.
  virtual void open(std::string_view label, const OpenDialogRequest& request,
                    std::function<void(std::vector<std::string> paths)> done) = 0;
  // Asks for a folder; `done` gets its path, or nothing when cancelled. Main thread.
  virtual void choose_folder(std::string_view label, const FolderDialogRequest& request,
                             std::function<void(std::optional<std::string> path)> done) = 0;
};

// A name a page suggests, fit to propose in a folder: its last path part, without control
// characters or leading dots; "download" when nothing is left. Never a path.
std::string safe_download_name(std::string_view suggested);

// The user's Downloads folder: XDG_DOWNLOAD_DIR from `user_dirs` (the text of user-dirs.dirs,
// "$HOME/" expanded), else `home` + "/Downloads". Empty when `home` is empty and nothing is set.
std::string downloads_folder(std::string_view user_dirs, std::string_view home);

}  // namespace tarno
