// Installed applications from the XDG data folders' desktop entries (GIO), icons from the icon
// theme (GTK), SVG and other formats rasterised by gdk-pixbuf.
#include "platform/linux/installed_apps_gio.h"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace tarno::linux_platform {
namespace {

// Takes ownership of a GLib string and frees it; null becomes "". For strings GLib only lends,
// this would free memory that is still in use.
std::string text_or_empty(char* owned) {
  std::string out = owned ? owned : "";
  g_free(owned);
  return out;
}

bool looks_like_png(const std::vector<std::uint8_t>& bytes) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The size test comes first, so memcmp never reads past the end of a file shorter than the eight
  // signature bytes.
  return bytes.size() >= sizeof kSignature &&
         std::memcmp(bytes.data(), kSignature, sizeof kSignature) == 0;
}

// None when the file cannot be opened; an empty file gives an empty vector instead.
std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Accepts null, so a failed load can be passed straight in. The pixbuf stays the caller's to
// release.
std::optional<std::vector<std::uint8_t>> png_of(GdkPixbuf* pixbuf) {
  if (pixbuf == nullptr) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  std::optional<std::vector<std::uint8_t>> out;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) {
    // Copies the bytes out, because the buffer belongs to GLib and must be released with g_free.
    out.emplace(reinterpret_cast<std::uint8_t*>(buffer),
                reinterpret_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);
  }
  return out;
}

// A file as PNG: PNG bytes as they are, other formats decoded at `size`.
std::optional<std::vector<std::uint8_t>> file_as_png(const std::string& path, int size) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  // A PNG keeps its own dimensions; `size` is not applied to it.
  if (looks_like_png(*bytes)) return bytes;
  // Fits the image into a square of `size` and keeps its proportions: 200 × 100 at 48 becomes 48 ×
  // 24.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(path.c_str(), size, size, nullptr);
  auto out = png_of(pixbuf);
  if (pixbuf) g_object_unref(pixbuf);
  return out;
}

// The theme name is the only state and does not change after construction; `list` and `icon_png`
// build everything else per call.
class GioInstalledApps final : public InstalledApps {
 public:
  explicit GioInstalledApps(std::string theme_name) : theme_name_(std::move(theme_name)) {}

  std::vector<InstalledApp> list() override {
    std::vector<InstalledApp> apps;
    GList* all = g_app_info_get_all();
    for (GList* l = all; l != nullptr; l = l->next) {
      auto* info = G_DESKTOP_APP_INFO(l->data);
      InstalledApp app;
      // The id, name and window class are lent by the entry, so they are copied and not freed,
      // unlike the strings that go through `text_or_empty`.
      const char* id = g_app_info_get_id(G_APP_INFO(info));
      app.id = id ? id : "";
      const char* name = g_app_info_get_name(G_APP_INFO(info));
      app.name = name ? name : "";
      app.try_exec = text_or_empty(g_desktop_app_info_get_string(info, "TryExec"));
      app.exec = text_or_empty(g_desktop_app_info_get_string(info, "Exec"));
      const char* wm_class = g_desktop_app_info_get_startup_wm_class(info);
      app.startup_wm_class = wm_class ? wm_class : "";
      app.icon = text_or_empty(g_desktop_app_info_get_string(info, "Icon"));
      // Entries meant to stay hidden are listed too, with this flag false, and the choice is left
      // to the caller.
      app.shown = g_app_info_should_show(G_APP_INFO(info)) != FALSE;
      apps.push_back(std::move(app));
    }
    // The call handed over both the list and a reference to each entry, so both are released.
    g_list_free_full(all, g_object_unref);
    return apps;
  }

  std::optional<std::vector<std::uint8_t>> icon_png(const std::string& icon, int size) override {
    if (icon.empty()) return std::nullopt;
    // An absolute path names a file directly and bypasses the theme.
    if (icon.front() == '/') return file_as_png(icon, size);
    // Older entries name the file of a theme icon with its extension.
    std::string name = icon;
    for (const char* ext : {".png", ".svg", ".xpm"}) {
      // "app.png" is cut from 7 to 3 characters and looked up as "app". The strict comparison
      // leaves a name that is nothing but an extension unchanged, so the name never becomes empty.
      if (name.size() > std::strlen(ext) && name.ends_with(ext)) {
        name.resize(name.size() - std::strlen(ext));
      }
    }
    GtkIconTheme* theme = gtk_icon_theme_new();
    // Has to come before the lookup, which would otherwise search the default theme.
    if (!theme_name_.empty()) gtk_icon_theme_set_custom_theme(theme, theme_name_.c_str());
    std::optional<std::vector<std::uint8_t>> out;
    if (GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name.c_str(), size,
                                                       static_cast<GtkIconLookupFlags>(0))) {
      // The path is lent by `info`, and is null for an icon that does not come from a file; such
      // an icon is loaded as a pixbuf below.
      const char* file = gtk_icon_info_get_filename(info);
      auto bytes = file ? read_file(file) : std::nullopt;
      // A PNG from the theme is passed on byte for byte, so its dimensions may differ from `size`.
      if (bytes && looks_like_png(*bytes)) {
        out = std::move(bytes);
      } else if (GdkPixbuf* pixbuf = gtk_icon_info_load_icon(info, nullptr)) {
        out = png_of(pixbuf);
        g_object_unref(pixbuf);
      }
      g_object_unref(info);
    }
    g_object_unref(theme);
    return out;
  }

 private:
  std::string theme_name_;
};

}  // namespace

std::unique_ptr<InstalledApps> make_gio_installed_apps(std::string theme_name) {
  return std::make_unique<GioInstalledApps>(std::move(theme_name));
}

std::string current_icon_theme_name() {
  GtkSettings* settings = gtk_settings_get_default();
  // There are no default settings without a default screen; "" then selects the toolkit's default
  // theme in `icon_png`.
  if (settings == nullptr) return "";
  gchar* name = nullptr;
  // Reading a string property yields a copy that the caller owns, which `text_or_empty` frees.
  g_object_get(settings, "gtk-icon-theme-name", &name, nullptr);
  return text_or_empty(name);
}

}  // namespace tarno::linux_platform
