// EWMH window tracking and XTest keys.
#include "platform/linux/desktop_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace tarno::linux_platform {

namespace {

// Errors about windows that went away between two requests are expected; they are dropped for
// our own connection and handed on for any other.
Display* g_own_display = nullptr;
// Null until the first make_x11_desktop call; whatever handler was installed before ours.
XErrorHandler g_previous_handler = nullptr;

// Xlib has one error handler per process, so this also sees errors from other connections. Xlib's
// default handler ends the process, which is why a vanished window must not reach it. Xlib ignores
// the return value.
int on_x_error(Display* display, XErrorEvent* error) {
  if (display == g_own_display) return 0;
  return g_previous_handler ? g_previous_handler(display, error) : 0;
}

// A missing property, one of another type and a failed read all leave items empty, and that is
// what the callers test.
struct Property {
  std::vector<unsigned long> items;  // 32-bit items as Xlib hands them over
  bool found = false;
};

// One mutex serialises use of the connection. Public methods that talk to the server take it, and
// the private helpers expect it to be held. It is not recursive, so a locking method must not call
// another one. The /proc lookups and ready() need no lock.
class X11DesktopImpl final : public X11Desktop {
 public:
  explicit X11DesktopImpl(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
    // False creates missing atoms, so they are valid for comparison even if the window manager
    // starts later. Atoms keep their value for the life of the server, so one lookup is enough.
    auto atom = [this](const char* name) { return XInternAtom(display_, name, False); };
    active_ = atom("_NET_ACTIVE_WINDOW");
    stacking_ = atom("_NET_CLIENT_LIST_STACKING");
    pid_ = atom("_NET_WM_PID");
    type_ = atom("_NET_WM_WINDOW_TYPE");
    state_ = atom("_NET_WM_STATE");
    hidden_ = atom("_NET_WM_STATE_HIDDEN");
    skip_taskbar_ = atom("_NET_WM_STATE_SKIP_TASKBAR");
    wm_desktop_ = atom("_NET_WM_DESKTOP");
    current_desktop_ = atom("_NET_CURRENT_DESKTOP");
    wm_state_ = atom("WM_STATE");
    for (const char* name :
         {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
          "_NET_WM_WINDOW_TYPE_SPLASH", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
          "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
          "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND"}) {
      tool_types_.push_back(atom(name));
    }
    shell_types_ = {atom("_NET_WM_WINDOW_TYPE_DESKTOP"), atom("_NET_WM_WINDOW_TYPE_DOCK")};
    int event = 0, error = 0, major = 0, minor = 0;
    xtest_ = XTestQueryExtension(display_, &event, &error, &major, &minor);
    // Asking the server for a client's pid came with XRes 1.2: version 1.1 is turned down here,
    // 1.2 and 2.0 pass.
    xres_ = XResQueryExtension(display_, &event, &error) &&
            XResQueryVersion(display_, &major, &minor) && (major > 1 || (major == 1 && minor >= 2));
  }
  // Owns and closes the connection. The global is cleared only if it still names this display, so
  // an entry set by a newer object survives. The error handler stays installed and from then on
  // just forwards.
  ~X11DesktopImpl() override {
    std::lock_guard guard(lock_);
    if (g_own_display == display_) g_own_display = nullptr;
    XCloseDisplay(display_);
  }

  NativeWindow foreground() override {
    std::lock_guard guard(lock_);
    const Property p = property(root_, active_, XA_WINDOW);
    return p.items.empty() ? 0 : p.items[0];
  }

  // Returns the topmost window first: a property of 10, 20, 30 gives 30, 20, 10.
  std::vector<NativeWindow> stacking() override {
    std::lock_guard guard(lock_);
    const Property p = property(root_, stacking_, XA_WINDOW);
    // The property lists bottom to top.
    return std::vector<NativeWindow>(p.items.rbegin(), p.items.rend());
  }

  WindowFacts facts(NativeWindow window) override {
    std::lock_guard guard(lock_);
    WindowFacts f;
    if (window == 0) return f;
    const Window w = static_cast<Window>(window);
    XWindowAttributes attributes;
    // Fails when the window is already gone; the caller then gets default facts.
    if (!XGetWindowAttributes(display_, w, &attributes)) return f;
    f.pid = client_pid(w);
    const Property states = property(w, state_, XA_ATOM);
    const auto has_state = [&](Atom a) {
      return std::find(states.items.begin(), states.items.end(), a) != states.items.end();
    };
    // The type of a WM_STATE property is the WM_STATE atom itself, so the same atom is passed as
    // name and type.
    const Property wm_state = property(w, wm_state_, wm_state_);
    const bool iconic = !wm_state.items.empty() && wm_state.items[0] == IconicState;
    f.minimized = iconic || has_state(hidden_);
    // A minimised window is unmapped on X11 but still a window of its own.
    f.visible = attributes.map_state == IsViewable || f.minimized;
    const Property types = property(w, type_, XA_ATOM);
    // A window may list several types in order of preference; a match on any of them counts.
    const auto typed = [&](const std::vector<Atom>& set) {
      return std::any_of(types.items.begin(), types.items.end(), [&](unsigned long t) {
        return std::find(set.begin(), set.end(), t) != set.end();
      });
    };
    f.tool = typed(tool_types_) || has_state(skip_taskbar_);
    f.shell = typed(shell_types_);
    Window owner = None;
    // A hint that names the root window points at no particular owner, so it does not make the
    // window owned.
    f.owned = XGetTransientForHint(display_, w, &owner) && owner != None && owner != root_;
    const Property desktop = property(w, wm_desktop_, XA_CARDINAL);
    const Property current = property(root_, current_desktop_, XA_CARDINAL);
    // A window on desktop 2 while desktop 0 is current is cloaked. If either property is missing,
    // the window counts as not cloaked.
    f.cloaked = !desktop.items.empty() && !current.items.empty() &&
                desktop.items[0] != 0xFFFFFFFFul && desktop.items[0] != current.items[0];
    // Xlib allocates both strings and the caller frees them, the unused res_name included.
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(display_, w, &hint)) {
      if (hint.res_class) f.class_name = hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    return f;
  }

  std::optional<std::string> executable(std::uint32_t pid) override {
    if (pid == 0) return std::nullopt;
    std::array<char, 1024> buffer{};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink does not terminate the string, so the path is built from the returned length. It
    // fails for a process that has gone or that we may not inspect.
    const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size() - 1);
    if (n <= 0) return std::nullopt;
    std::string path(buffer.data(), static_cast<std::size_t>(n));
    // Linux appends this suffix when the file was removed or replaced while the process runs, as
    // an update does. "/opt/app (deleted)" becomes "/opt/app", so the path still matches.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
      path.resize(path.size() - kDeleted.size());
    }
    return path;
  }

  // Elevated here means owned by a different user than our effective one, not only root. Pid 0,
  // which client_pid gives for an unknown client, has no /proc entry and so also comes out as
  // Elevated.
  Elevation process_elevation(std::uint32_t pid) override {
    struct stat info {};
    const std::string dir = "/proc/" + std::to_string(pid);
    if (stat(dir.c_str(), &info) != 0) {
      // A process /proc hides from us (hidepid) or refuses is another user's.
      if (errno == EACCES || errno == EPERM || errno == ENOENT) return Elevation::Elevated;
      return Elevation::Undetermined;
    }
    return info.st_uid == geteuid() ? Elevation::NotElevated : Elevation::Elevated;
  }

  // EWMH activation is a message about the window sent to the root, where the window manager
  // listens through the substructure masks. True means only that the request went out; the window
  // manager may still refuse it.
  bool activate(NativeWindow window) override {
    std::lock_guard guard(lock_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = active_;
    event.xclient.format = 32;
    // Source 2: a request on the user's behalf, which focus-stealing prevention lets through.
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    const Status sent = XSendEvent(display_, root_, False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
    return sent != 0;
  }

  bool ready() override { return xtest_; }

  // Works from the keys that are down, each taken by its unshifted symbol (group 0, level 0), so
  // the result does not change with the active layout group or with Shift. AltGr, as
  // ISO_Level3_Shift, counts as Alt.
  HeldModifiers held() override {
    std::lock_guard guard(lock_);
    HeldModifiers held;
    for (const KeyCode code : keys_down()) {
      switch (XkbKeycodeToKeysym(display_, code, 0, 0)) {
        case XK_Shift_L:
        case XK_Shift_R:
          held.shift = true;
          break;
        case XK_Control_L:
        case XK_Control_R:
          held.control = true;
          break;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R:
        case XK_ISO_Level3_Shift:
          held.alt = true;
          break;
        case XK_Super_L:
        case XK_Super_R:
        case XK_Hyper_L:
        case XK_Hyper_R:
          held.super = true;
          break;
        default:
          break;
      }
    }
    return held;
  }

  // A press uses the first symbol only, so Shift goes down as the left key. A release first looks
  // for matching keys that are down: with both Shift keys held, two releases are sent. V, Left and
  // Insert have one symbol and skip that search.
  bool send(InjectedKey key, bool down) override {
    std::lock_guard guard(lock_);
    if (!xtest_) return false;
    std::vector<KeySym> symbols;
    switch (key) {
      case InjectedKey::Shift:
        symbols = {XK_Shift_L, XK_Shift_R};
        break;
      case InjectedKey::Alt:
        symbols = {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R, XK_ISO_Level3_Shift};
        break;
      case InjectedKey::Control:
        symbols = {XK_Control_L, XK_Control_R};
        break;
      case InjectedKey::Super:
        symbols = {XK_Super_L, XK_Super_R};
        break;
      case InjectedKey::V:
        symbols = {XK_v};
        break;
      case InjectedKey::Left:
        symbols = {XK_Left};
        break;
      case InjectedKey::Insert:
        symbols = {XK_Insert};
        break;
    }
    std::vector<KeyCode> codes;
    if (!down && symbols.size() > 1) {
      // Releasing a modifier releases every key of it that is down, left and right.
      for (const KeyCode code : keys_down()) {
        const KeySym sym = XkbKeycodeToKeysym(display_, code, 0, 0);
        if (std::find(symbols.begin(), symbols.end(), sym) != symbols.end()) codes.push_back(code);
      }
    }
    // Reached for every press, and for a release that found no matching key down. Code 0 means the
    // keyboard mapping has no key for the symbol, and then nothing is sent.
    if (codes.empty()) {
      const KeyCode code = XKeysymToKeycode(display_, symbols.front());
      if (code == 0) return false;
      codes.push_back(code);
    }
    bool ok = true;
    for (const KeyCode code : codes) {
      // The call stands before "&& ok" so that a failure does not stop the remaining keys from
      // being sent. The last argument is a delay in milliseconds, and CurrentTime is 0, so there
      // is none.
      ok = XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime) && ok;
    }
    // Waits until the server has processed the events, so later requests see the new key state.
    XSync(display_, False);
    return ok;
  }

 private:
  // Reads at most 4096 items of 32 bits, 16384 bytes; a longer property is cut without an error.
  // Xlib can allocate data even for an empty result, so it is freed whatever the format.
  Property property(Window w, Atom name, Atom type) {
    Property p;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, name, 0, 4096, False, type, &actual, &format, &count,
                           &after, &data) != Success) {
      return p;
    }
    if (data != nullptr && format == 32) {
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      p.items.assign(items, items + count);
      p.found = true;
    }
    if (data != nullptr) XFree(data);
    return p;
  }

  // The server's record of the client that made the window; the window's own claim only when
  // the server cannot tell, since any client may write any _NET_WM_PID.
  std::uint32_t client_pid(Window w) {
    if (xres_) {
      // Any resource id identifies the client that created it, so the window's own id is enough.
      XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
      long count = 0;
      XResClientIdValue* values = nullptr;
      if (XResQueryClientIds(display_, 1, &spec, &count, &values) == Success) {
        pid_t pid = -1;
        // Stops at the first usable pid; XResGetClientPid gives -1 for an entry that holds none.
        for (long i = 0; i < count && pid < 0; ++i) pid = XResGetClientPid(&values[i]);
        XResClientIdsDestroy(count, values);
        if (pid > 0) return static_cast<std::uint32_t>(pid);
      }
    }
    const Property p = property(w, pid_, XA_CARDINAL);
    return p.items.empty() ? 0 : static_cast<std::uint32_t>(p.items[0]);
  }

  // The server sends 256 bits, one per keycode, lowest bit first: keycode 50 is bit 2 of byte 6.
  std::vector<KeyCode> keys_down() {
    char map[32] = {};
    XQueryKeymap(display_, map);
    std::vector<KeyCode> codes;
    for (int i = 0; i < 256; ++i) {
      if (map[i / 8] & (1 << (i % 8))) codes.push_back(static_cast<KeyCode>(i));
    }
    return codes;
  }

  std::mutex lock_;
  Display* display_;
  Window root_;
  Atom active_, stacking_, pid_, type_, state_, hidden_, skip_taskbar_, wm_desktop_,
      current_desktop_, wm_state_;
  std::vector<Atom> tool_types_, shell_types_;
  bool xtest_ = false;
  bool xres_ = false;
};

}  // namespace

// Null when $DISPLAY cannot be opened. The handler is in place before the object sends its first
// request, so errors on this connection are dropped from the start.
std::unique_ptr<X11Desktop> make_x11_desktop() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  g_own_display = display;
  XErrorHandler previous = XSetErrorHandler(on_x_error);
  // On a second call our own handler is the one already installed. Storing it as the previous one
  // would make on_x_error call itself without end for an error on another connection.
  if (previous != on_x_error) g_previous_handler = previous;
  return std::make_unique<X11DesktopImpl>(display);
}

}  // namespace tarno::linux_platform
