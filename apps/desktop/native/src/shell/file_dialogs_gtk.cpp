// Page downloads and file inputs: a download asks where to save it (the user's Downloads folder
// and the name the page suggested, offered in GTK's file chooser), a file input asks which files
// to give the page. Both go through `FileDialogs`, which tests replace.
#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/diagnostic_log.h"
#include "shell/shell_impl.h"

namespace tarno::shell {

namespace {

// Shows GTK's native choosers and ties WebKit's downloads and file inputs to them. A signal
// handler looks up the window behind the web view, takes a reference on the WebKit object, starts
// a dialog and returns TRUE at once. The chooser's answer comes later from the main loop through a
// callback, which settles the object and drops that reference. `Shell::Impl` keeps one current
// `FileDialogs` pointer, which either points at the GTK implementation built on first use or at
// one set from outside.
class GtkFileDialogs final : public FileDialogs {
 public:
  explicit GtkFileDialogs(Shell::Impl& impl) : impl_(impl) {}

  // `done` gets no value both when the user cancels and when the chosen file has no local path, so
  // a caller cannot tell the two apart.
  void save(std::string_view label, const SaveDialogRequest& request,
            std::function<void(std::optional<std::string>)> done) override {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.c_str(), parent(label), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    // on_decide_destination lets WebKit overwrite the file because of this question; without it an
    // existing file would be replaced unasked.
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    if (!request.folder.empty()) {
      // The chooser can only open in a folder that exists. A new folder is readable by its owner
      // alone, while an existing one keeps its mode. A failure is not reported: the dialog still
      // opens.
      g_mkdir_with_parents(request.folder.c_str(), 0700);
      gtk_file_chooser_set_current_folder(files, request.folder.c_str());
    }
    gtk_file_chooser_set_current_name(files, request.suggested_name.c_str());
    run(chooser, [done = std::move(done)](GtkFileChooser* answered, bool accepted) {
      if (!accepted) return done(std::nullopt);
      gchar* path = gtk_file_chooser_get_filename(answered);
      std::optional<std::string> chosen;
      // The string belongs to this callback, so it is copied before g_free. It is null for a place
      // without a local path.
      if (path) chosen = path;
      g_free(path);
      done(chosen);
    });
  }

  void open(std::string_view label, const OpenDialogRequest& request,
            std::function<void(std::vector<std::string>)> done) override {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.c_str(), parent(label), GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, request.multiple);
    // A filter without rules accepts no file at all, so an empty type list sets no filter and
    // leaves every file selectable.
    if (!request.mime_types.empty()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      for (const auto& type : request.mime_types)
        gtk_file_filter_add_mime_type(filter, type.c_str());
      gtk_file_chooser_set_filter(files, filter);
    }
    // Cancelling gives an empty list rather than a separate signal, and on_run_file_chooser relies
    // on that to cancel the page's request.
    run(chooser, [done = std::move(done)](GtkFileChooser* answered, bool accepted) {
      std::vector<std::string> paths;
      if (accepted) {
        GSList* names = gtk_file_chooser_get_filenames(answered);
        for (GSList* item = names; item; item = item->next) {
          paths.emplace_back(static_cast<const char*>(item->data));
        }
        // Both the list nodes and the strings in them are the caller's to free; `paths` holds its
        // own copies by now.
        g_slist_free_full(names, g_free);
      }
      done(std::move(paths));
    });
  }

  void choose_folder(std::string_view label, const FolderDialogRequest& request,
                     std::function<void(std::optional<std::string>)> done) override {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(request.title.c_str(), parent(label),
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    // Unlike the folder in save(), a missing start folder is not created.
    if (!request.start.empty()) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), request.start.c_str());
    }
    run(chooser, [done = std::move(done)](GtkFileChooser* answered, bool accepted) {
      if (!accepted) return done(std::nullopt);
      gchar* path = gtk_file_chooser_get_filename(answered);
      std::optional<std::string> chosen;
      if (path) chosen = path;
      g_free(path);
      done(chosen);
    });
  }

 private:
  using Answer = std::function<void(GtkFileChooser*, bool accepted)>;

  // Null for an unknown label, in which case the chooser opens without a parent window.
  GtkWindow* parent(std::string_view label) {
    Shell::Window* window = impl_.find(label);
    return window ? GTK_WINDOW(window->window) : nullptr;
  }

  // Shows the chooser without blocking the main loop and hands its answer on once.
  static void run(GtkFileChooserNative* chooser, Answer answer) {
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // The answer must outlive this function, since the response comes in a later turn of the loop.
    // The signal connection owns it from here on.
    auto* held = new Answer(std::move(answer));
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          (*static_cast<Answer*>(data))(GTK_FILE_CHOOSER(dialog), response == GTK_RESPONSE_ACCEPT);
          // Drops the reference that gtk_file_chooser_native_new gave out, and must follow the
          // answer, which still reads the chosen names from the dialog. Once the dialog is gone
          // its connection goes too, and the destroy function below deletes `held`.
          g_object_unref(dialog);
        }),
        held, [](gpointer data, GClosure*) { delete static_cast<Answer*>(data); }, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  Shell::Impl& impl_;
};

// A file that is missing or cannot be read gives an empty string, the same as an empty file.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string user_downloads_folder() {
  const char* home_env = std::getenv("HOME");
  // An empty HOME counts as unset.
  const std::string home = home_env && *home_env ? home_env : g_get_home_dir();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored. With HOME=/home/ann and XDG_CONFIG_HOME=conf the file
  // read is /home/ann/.config/user-dirs.dirs; with XDG_CONFIG_HOME=/etc/ann it is
  // /etc/ann/user-dirs.dirs.
  const std::string dirs =
      (config && *config == '/' ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
  return downloads_folder(read_text(dirs), home);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  Shell::Window* window = impl->find(webkit_download_get_web_view(download));
  const std::string label = window ? window->config.label : "main";
  // Worked out once and then kept, so a later change to the user's folders is not noticed by this
  // Impl.
  if (impl->downloads.empty()) impl->downloads = user_downloads_folder();
  SaveDialogRequest request{"Save file", impl->downloads,
                            safe_download_name(suggested ? suggested : "")};
  // Keeps the download alive while the dialog is open; the callback releases it on both of its
  // paths.
  g_object_ref(download);
  impl->file_dialogs().save(label, request, [download](std::optional<std::string> path) {
    gchar* uri = path ? g_filename_to_uri(path->c_str(), nullptr, nullptr) : nullptr;
    if (uri) {
      // The dialog has asked before replacing a file.
      webkit_download_set_allow_overwrite(download, TRUE);
      webkit_download_set_destination(download, uri);
      g_free(uri);
    } else {
      // WebKit was told to wait for a destination, so without this the download would stay
      // pending.
      webkit_download_cancel(download);
    }
    g_object_unref(download);
  });
  // TRUE tells WebKit that the destination is handled here, even though it usually arrives after
  // this return.
  return TRUE;
}

}  // namespace

// `dialogs` is what callers use and may point at an object owned elsewhere; `own_dialogs` only
// owns the one built here.
FileDialogs& Shell::Impl::file_dialogs() {
  if (!dialogs) {
    own_dialogs = std::make_unique<GtkFileDialogs>(*this);
    dialogs = own_dialogs.get();
  }
  return *dialogs;
}

// `data` must be the `Shell::Impl`, as on_decide_destination casts it back.
void Shell::Impl::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer) {
                     // Cancelling in the dialog ends the download too; that is no failure.
                     if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR,
                                          WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
                       log_diagnostic("shell", std::string("download failed: ") + error->message);
                     }
                   }),
                   nullptr);
}

gboolean Shell::Impl::on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request,
                                          gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  Shell::Window* window = impl->find(view);
  OpenDialogRequest open{
      "Open file", webkit_file_chooser_request_get_select_multiple(request) != 0, {}};
  // Null when the page named no types; otherwise the array ends with a null entry.
  if (const gchar* const* types = webkit_file_chooser_request_get_mime_types(request)) {
    for (; *types; ++types) open.mime_types.emplace_back(*types);
  }
  g_object_ref(request);
  impl->file_dialogs().open(window ? window->config.label : "main", open,
                            [request](std::vector<std::string> paths) {
                              if (paths.empty()) {
                                webkit_file_chooser_request_cancel(request);
                              } else {
                                std::vector<const gchar*> list;
                                // The entries point into the strings of `paths`, which stay in
                                // place until the call below returns. WebKit finds the end of the
                                // list by its null.
                                for (const auto& path : paths) list.push_back(path.c_str());
                                list.push_back(nullptr);
                                webkit_file_chooser_request_select_files(request, list.data());
                              }
                              g_object_unref(request);
                            });
  return TRUE;
}

FileDialogs& Shell::file_dialogs() {
  return impl_->file_dialogs();
}

// The caller keeps ownership of `dialogs` and must keep it alive while it is set. Null brings the
// GTK dialogs back at the next file_dialogs() call. A reference obtained earlier to the built-in
// object ends with the reset.
void Shell::set_file_dialogs(FileDialogs* dialogs) {
  impl_->own_dialogs.reset();
  impl_->dialogs = dialogs;
}

}  // namespace tarno::shell
