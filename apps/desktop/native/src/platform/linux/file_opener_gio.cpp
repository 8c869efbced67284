// Revealing and opening files on a Linux desktop.
#include "platform/linux/file_opener_gio.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <array>

namespace tarno::linux_platform {
namespace {

// A file manager that has hung must not hold the caller for long.
constexpr int kFileManagerTimeoutMs = 5000;

// Content types (and their subtypes) that run when "opened": binaries, launchers and scripts.
constexpr std::array<const char*, 12> kProgramTypes = {"application/x-executable",
                                                       "application/x-sharedlib",
                                                       "application/x-pie-executable",
                                                       "application/x-desktop",
                                                       "application/x-shellscript",
                                                       "application/x-ms-dos-executable",
                                                       "application/x-msdownload",
                                                       "application/x-perl",
                                                       "text/x-python",
                                                       "application/x-ruby",
                                                       "application/x-executable-script",
                                                       "application/x-csh"};

// Guesses from the name together with up to 4096 leading bytes. A file that cannot be opened or
// read, or a directory, leaves `length` at 0, and the guess then rests on the name alone.
std::string guess_content_type(const std::string& path) {
  std::array<unsigned char, 4096> head{};
  gsize length = 0;
  // Opening a FIFO for reading would wait for a writer without O_NONBLOCK, and O_NOCTTY keeps a
  // terminal device from becoming the controlling terminal of the process.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    const ssize_t got = ::read(fd, head.data(), head.size());
    if (got > 0) length = static_cast<gsize>(got);
    ::close(fd);
  }
  gchar* type = g_content_type_guess(path.c_str(), head.data(), length, nullptr);
  std::string out = type != nullptr ? type : "";
  g_free(type);
  return out;
}

// Keeps no state: each call fetches the bus or reads the head of the file for itself.
class GioFileOpener final : public FileOpener {
 public:
  bool select_in_file_manager(const std::string& path) override {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    // Yields null for a relative path, so callers must pass an absolute one.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri == nullptr) {
      g_object_unref(bus);
      return false;
    }
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri);
    // The builder has copied the string, so it can go before the call; the builder itself is used
    // up by g_variant_new below.
    g_free(uri);
    // An absent service, an error reply and the timeout all come back as null, and so as false.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, nullptr);
    // Drops this call's reference only; GIO shares one session connection across the process.
    g_object_unref(bus);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

  bool runs_as_program(const std::string& path) override {
    const std::string type = guess_content_type(path);
    if (type.empty()) return false;
    for (const char* program : kProgramTypes) {
      // True for the listed type itself and for types derived from it. The argument order matters:
      // swapped, it would match the ancestors of the listed types.
      if (g_content_type_is_a(type.c_str(), program)) return true;
    }
    return false;
  }

  bool open_with_default_application(const std::string& path) override {
    const std::string type = guess_content_type(path);
    if (type.empty()) return false;
    GAppInfo* app = g_app_info_get_default_for_type(type.c_str(), FALSE);
    if (app == nullptr) return false;
    GFile* file = g_file_new_for_path(path.c_str());
    // A one-element list on the stack, borrowed by the launch, so there is no list node to free.
    GList files = {file, nullptr, nullptr};
    const gboolean launched = g_app_info_launch(app, &files, nullptr, nullptr);
    g_object_unref(file);
    g_object_unref(app);
    return launched != FALSE;
  }
};

}  // namespace

std::unique_ptr<FileOpener> make_gio_file_opener() {
  return std::make_unique<GioFileOpener>();
}

}  // namespace tarno::linux_platform
