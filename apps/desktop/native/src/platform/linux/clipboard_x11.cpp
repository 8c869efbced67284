// The X11 clipboard. Three connections, each used by one thread at a time:
//  - the owner connection belongs to the serving thread: it watches owner changes (XFixes),
//    takes the clipboard for our writes (and PRIMARY, shared for terminals that paste only that)
//    and answers other clients' requests, large data by INCR;
//  - the reader connection converts the selection for capture and read commands, under a lock;
//  - Xlib's error handler is process-wide, so errors on our connections are swallowed here and
//    every other connection's go to the handler that was there before (the toolkit's).
#include "platform/linux/clipboard_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
// Xlib names its status type with a macro; ours is tarno::Status.
#undef Status

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include "core/threads.h"

namespace tarno::linux_platform {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kReplyWait = std::chrono::milliseconds(1000);
// One read as a whole, however its owner paces the pieces of a large answer.
constexpr auto kReadDeadline = std::chrono::milliseconds(5000);
constexpr auto kWriteWait = std::chrono::milliseconds(2000);
// A reply larger than this is not taken: nothing we capture comes near it.
constexpr std::size_t kReadLimit = 256u * 1024 * 1024;

// --- error routing ---------------------------------------------------------------------------

std::mutex g_error_lock;
std::vector<Display*> g_our_displays;
XErrorHandler g_previous_handler = nullptr;
bool g_handler_installed = false;

int route_x_error(Display* display, XErrorEvent* error) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard guard(g_error_lock);
    if (std::find(g_our_displays.begin(), g_our_displays.end(), display) != g_our_displays.end()) {
      return 0;  // a requestor that vanished, a window that is gone: the request just fails
    }
    previous = g_previous_handler;
  }
  return previous ? previous(display, error) : 0;
}

void adopt_display(Display* display) {
  std::lock_guard guard(g_error_lock);
  g_our_displays.push_back(display);
  if (!g_handler_installed) {
    g_previous_handler = XSetErrorHandler(route_x_error);
    g_handler_installed = true;
  }
}

void release_display(Display* display) {
  std::lock_guard guard(g_error_lock);
  std::erase(g_our_displays, display);
}

// --- helpers ---------------------------------------------------------------------------------

class Atoms {
 public:
  explicit Atoms(Display* display) : display_(display) {}
  Atom operator()(std::string_view name) {
    auto it = cache_.find(name);
    if (it != cache_.end()) return it->second;
    const Atom atom = XInternAtom(display_, std::string(name).c_str(), False);
    cache_.emplace(std::string(name), atom);
    return atom;
  }

 private:
  Display* display_;
  std::map<std::string, Atom, std::less<>> cache_;
};

Window make_window(Display* display) {
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  return XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent,
                       InputOnly, CopyFromParent, CWEventMask, &attributes);
}

// Waits for an event of `type` on `window` that `accept` takes, until `deadline` or until
// `abandoned` says the wait is pointless (looked at every 100 ms).
template <typename Accept, typename Abandoned>
bool wait_for_event(Display* display, Window window, int type, XEvent& event,
                    SteadyClock::time_point deadline, Accept accept, Abandoned abandoned) {
  for (;;) {
    while (XCheckTypedWindowEvent(display, window, type, &event)) {
      if (accept(event)) return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now())
            .count();
    if (left <= 0 || abandoned()) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    (void)poll(&fd, 1, static_cast<int>(std::min<long long>(left, 100)));
  }
}

std::optional<std::string> executable_name_of(long pid) {
  if (pid <= 0) return std::nullopt;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  std::string name = exe.filename().string();
  // A replaced executable reads "name (deleted)".
  if (name.ends_with(" (deleted)")) name.resize(name.size() - 10);
  if (name.empty()) return std::nullopt;
  return name;
}

// --- the clipboard ---------------------------------------------------------------------------

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard(Display* owner_display, Display* read_display, int fixes_event_base)
      : owner_display_(owner_display),
        read_display_(read_display),
        fixes_event_base_(fixes_event_base),
        owner_atoms_(owner_display),
        read_atoms_(read_display) {}

  ~X11Clipboard() override {
    stop_ = true;
    wake();
    thread_.join();
    release_display(owner_display_);
    release_display(read_display_);
    XCloseDisplay(owner_display_);
    XCloseDisplay(read_display_);
    close(wake_pipe_[0]);
    close(wake_pipe_[1]);
  }

  bool start(std::string& why) {
    if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
      why = "the clipboard's wake-up pipe could not be made";
      return false;
    }
    owner_window_ = make_window(owner_display_);
    read_window_ = make_window(read_display_);
    clipboard_ = owner_atoms_("CLIPBOARD");
    primary_ = XA_PRIMARY;
    XFixesSelectSelectionInput(owner_display_, DefaultRootWindow(owner_display_), clipboard_,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(owner_display_, False);
    // The owner at start, after the watch is in place so no change can slip between the two.
    const Window current = XGetSelectionOwner(read_display_, read_atoms_("CLIPBOARD"));
    std::optional<std::uint32_t> taken_at;
    if (current != None) taken_at = ask_timestamp();
    {
      std::lock_guard guard(state_lock_);
      if (changes_ == 0) owner_ = ClipboardOwner{current, taken_at};
    }
    auto started = thread_registry().start("tarno-x11-clip", [this] { serve(); });
    if (!started) {
      why = started.error();
      return false;
    }
    thread_ = std::move(started).value();
    return true;
  }

  std::vector<std::string> targets() override {
    std::lock_guard guard(read_lock_);
    std::vector<std::string> names;
    auto reply = convert(read_atoms_("TARGETS"));
    if (!reply || reply->format != 32) return names;
    const auto* atoms = reinterpret_cast<const long*>(reply->bytes.data());
    const std::size_t count = reply->bytes.size() / sizeof(long);
    for (std::size_t i = 0; i < count; ++i) {
      if (atoms[i] == 0) continue;
      char* name = XGetAtomName(read_display_, static_cast<Atom>(atoms[i]));
      if (!name) continue;
      names.emplace_back(name);
      XFree(name);
    }
    return names;
  }

  std::optional<Bytes> read(std::string_view target) override {
    std::lock_guard guard(read_lock_);
    auto reply = convert(read_atoms_(target));
    if (!reply || reply->format != 8) return std::nullopt;
    return std::move(reply->bytes);
  }

  Status write(std::vector<ClipboardFormat> formats) override {
    auto request = std::make_shared<WriteRequest>();
    request->formats = std::move(formats);
    return queue(std::move(request));
  }

  Status share_with_primary() override {
    auto request = std::make_shared<WriteRequest>();
    request->primary = true;
    return queue(std::move(request));
  }

  ClipboardOwner owner() override {
    std::lock_guard guard(state_lock_);
    return owner_;
  }

  std::optional<std::string> owner_application() override {
    const Window window = static_cast<Window>(owner().window);
    if (window == None) return std::nullopt;
    std::lock_guard guard(read_lock_);
    long pid = window_pid_property(window);
    if (pid <= 0) pid = client_pid(window);
    return executable_name_of(pid);
  }

  std::uint64_t change_count() override {
    std::lock_guard guard(state_lock_);
    return changes_;
  }

  std::uint64_t wait_change(std::uint64_t seen, std::chrono::milliseconds timeout) override {
    std::unique_lock guard(state_lock_);
    changed_.wait_for(guard, timeout, [&] { return changes_ != seen; });
    return changes_;
  }

  void end_reads() override { reads_ended_ = true; }

 private:
  struct Reply {
    Atom type = None;
    int format = 0;
    Bytes bytes;  // for format 32: the items as longs, as Xlib hands them over
  };

  struct WriteRequest {
    std::vector<ClipboardFormat> formats;
    bool primary = false;  // share what the clipboard serves as PRIMARY, formats unused
    std::promise<Status> done;
  };

  // Hands the request to the serving thread and waits for its answer.
  Status queue(std::shared_ptr<WriteRequest> request) {
    auto answer = request->done.get_future();
    {
      std::lock_guard guard(queue_lock_);
      writes_.push_back(request);
    }
    wake();
    if (answer.wait_for(kWriteWait) != std::future_status::ready) {
      return fail("the clipboard did not answer in time");
    }
    return answer.get();
  }

  // A large answer handed over in pieces: the requestor deletes the property for the next one.
  struct Transfer {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    std::shared_ptr<const Bytes> data;
    std::size_t offset = 0;
    SteadyClock::time_point touched;
  };

  // --- reading (reader connection, under read_lock_) ---

  // A read ends at its deadline, at end_reads(), and when another owner takes the clipboard: what
  // the old one still sends is no longer what is on the clipboard.
  std::optional<Reply> convert(Atom target) {
    if (reads_ended_) return std::nullopt;
    const auto deadline = SteadyClock::now() + kReadDeadline;
    const std::uint64_t owner_changes = change_count();
    const auto abandoned = [&] { return reads_ended_ || change_count() != owner_changes; };
    const auto within = [&](SteadyClock::duration wait) {
      return std::min(deadline, SteadyClock::now() + wait);
    };
    Display* d = read_display_;
    const Atom property = read_atoms_("TARNO_SELECTION");
    const Atom selection = read_atoms_("CLIPBOARD");
    // Leftovers of an earlier conversion that timed out would be taken for this one's.
    XEvent stale;
    while (XCheckTypedWindowEvent(d, read_window_, SelectionNotify, &stale)) {
    }
    XDeleteProperty(d, read_window_, property);
    while (XCheckTypedWindowEvent(d, read_window_, PropertyNotify, &stale)) {
    }
    XConvertSelection(d, selection, target, property, read_window_, CurrentTime);
    XFlush(d);
    XEvent event;
    if (!wait_for_event(
            d, read_window_, SelectionNotify, event, within(kReplyWait),
            [&](const XEvent& e) {
              return e.xselection.selection == selection && e.xselection.target == target;
            },
            abandoned)) {
      return std::nullopt;
    }
    if (event.xselection.property == None) return std::nullopt;
    auto first = take_property(property);
    if (!first || first->type == None) return std::nullopt;
    if (first->type != read_atoms_("INCR")) return first;
    // INCR: taking the property (deleted above) asks for the first piece; an empty piece ends it.
    Reply whole;
    for (;;) {
      XEvent piece;
      if (!wait_for_event(
              d, read_window_, PropertyNotify, piece, within(kReplyWait),
              [&](const XEvent& e) {
                return e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
              },
              abandoned)) {
        return std::nullopt;
      }
      auto part = take_property(property);
      if (!part) return std::nullopt;
      // The notice of the INCR property itself, already taken: wait for the first piece.
      if (part->type == None) continue;
      if (part->bytes.empty()) break;
      whole.type = part->type;
      whole.format = part->format;
      if (whole.bytes.size() + part->bytes.size() > kReadLimit) return std::nullopt;
      whole.bytes.insert(whole.bytes.end(), part->bytes.begin(), part->bytes.end());
    }
    return whole;
  }

  // Reads and deletes the property of the reader window.
  std::optional<Reply> take_property(Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(read_display_, read_window_, property, 0, LONG_MAX / 4, True,
                           AnyPropertyType, &type, &format, &items, &after, &data) != Success) {
      return std::nullopt;
    }
    Reply reply;
    reply.type = type;
    reply.format = format;
    const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    if (data && items > 0 && items <= kReadLimit / unit) {
      reply.bytes.assign(data, data + items * unit);
    }
    if (data) XFree(data);
    return reply;
  }

  std::optional<std::uint32_t> ask_timestamp() {
    std::lock_guard guard(read_lock_);
    auto reply = convert(read_atoms_("TIMESTAMP"));
    if (!reply || reply->format != 32 || reply->bytes.size() < sizeof(long)) return std::nullopt;
    long value = 0;
    std::memcpy(&value, reply->bytes.data(), sizeof value);
    if (value == 0) return std::nullopt;
    return static_cast<std::uint32_t>(value);
  }

  long window_pid_property(Window window) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(read_display_, window, read_atoms_("_NET_WM_PID"), 0, 1, False,
                           XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
        data && format == 32 && items == 1) {
      pid = *reinterpret_cast<long*>(data);
    }
    if (data) XFree(data);
    return pid;
  }

  // The process of the client that made the window, asked of the server; local clients only.
  long client_pid(Window window) {
    int event_base = 0;
    int error_base = 0;
    if (!XResQueryExtension(read_display_, &event_base, &error_base)) return 0;
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(read_display_, 1, &spec, &count, &values) != Success) return 0;
    long pid = 0;
    for (long i = 0; i < count && pid <= 0; ++i) {
      if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) {
        pid = XResGetClientPid(&values[i]);
      }
    }
    XResClientIdsDestroy(count, values);
    return pid;
  }

  // --- serving (owner connection, serving thread only) ---

  void wake() {
    const char byte = 1;
    (void)!::write(wake_pipe_[1], &byte, 1);
  }

  void serve() {
    Display* d = owner_display_;
    while (!stop_) {
      take_writes();
      while (XPending(d)) {
        XEvent event;
        XNextEvent(d, &event);
        handle(event);
      }
      // Xlib reads events while it writes a large piece; those would wait for the poll's timeout.
      if (XEventsQueued(d, QueuedAfterFlush) > 0) continue;
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
      (void)poll(fds, 2, 1000);
      if (fds[1].revents & POLLIN) {
        char buffer[64];
        while (::read(wake_pipe_[0], buffer, sizeof buffer) > 0) {
        }
      }
      drop_stale_transfers();
    }
  }

  void take_writes() {
    std::deque<std::shared_ptr<WriteRequest>> writes;
    {
      std::lock_guard guard(queue_lock_);
      writes.swap(writes_);
    }
    for (auto& request : writes) {
      request->done.set_value(request->primary ? take_primary() : take_clipboard(request->formats));
    }
  }

  // A server timestamp for taking the clipboard: the time of a property change we cause.
  Time server_time() {
    Display* d = owner_display_;
    const Atom property = owner_atoms_("TARNO_TIME");
    XChangeProperty(d, owner_window_, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XIfEvent(
        d, &event,
        [](Display*, XEvent* e, XPointer arg) -> Bool {
          return e->type == PropertyNotify && e->xproperty.atom == *reinterpret_cast<Atom*>(arg);
        },
        reinterpret_cast<XPointer>(const_cast<Atom*>(&property)));
    return event.xproperty.time;
  }

  Status take_clipboard(std::vector<ClipboardFormat>& formats) {
    Display* d = owner_display_;
    const Time now = server_time();
    XSetSelectionOwner(d, clipboard_, owner_window_, now);
    if (XGetSelectionOwner(d, clipboard_) != owner_window_) {
      return fail("another application holds the clipboard");
    }
    served_.clear();
    for (auto& format : formats) {
      served_.emplace(owner_atoms_(format.target),
                      std::make_shared<const Bytes>(std::move(format.bytes)));
    }
    owned_since_ = now;
    return done();
  }

  Status take_primary() {
    if (served_.empty()) return fail("the clipboard holds nothing of ours");
    Display* d = owner_display_;
    const Time now = server_time();
    XSetSelectionOwner(d, primary_, owner_window_, now);
    if (XGetSelectionOwner(d, primary_) != owner_window_) {
      return fail("another application holds the primary selection");
    }
    // The same bytes, shared: nothing is copied.
    primary_served_ = served_;
    primary_since_ = now;
    return done();
  }

  void handle(XEvent& event) {
    if (event.type == fixes_event_base_ + XFixesSelectionNotify) {
      const auto& notify = *reinterpret_cast<XFixesSelectionNotifyEvent*>(&event);
      if (notify.selection != clipboard_) return;
      {
        std::lock_guard guard(state_lock_);
        owner_ =
            ClipboardOwner{notify.owner, static_cast<std::uint32_t>(notify.selection_timestamp)};
        ++changes_;
      }
      changed_.notify_all();
      return;
    }
    switch (event.type) {
      case SelectionRequest:
        answer(event.xselectionrequest);
        break;
      case SelectionClear:
        if (event.xselectionclear.selection == clipboard_) served_.clear();
        if (event.xselectionclear.selection == primary_) primary_served_.clear();
        break;
      case PropertyNotify:
        if (event.xproperty.state == PropertyDelete) continue_transfer(event.xproperty);
        break;
      default:
        break;
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    Display* d = owner_display_;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // Obsolete clients name no property: the target doubles as one.
    const Atom property = request.property != None ? request.property : request.target;
    const bool primary = request.selection == primary_;
    const auto& served = primary ? primary_served_ : served_;
    const Time since = primary ? primary_since_ : owned_since_;
    const bool ours = (primary || request.selection == clipboard_) &&
                      request.owner == owner_window_ && !served.empty() &&
                      (request.time == CurrentTime || request.time >= since);
    if (ours) {
      if (request.target == owner_atoms_("TARGETS")) {
        std::vector<long> atoms{static_cast<long>(owner_atoms_("TARGETS")),
                                static_cast<long>(owner_atoms_("TIMESTAMP"))};
        for (const auto& [atom, bytes] : served) atoms.push_back(static_cast<long>(atom));
        XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(atoms.data()),
                        static_cast<int>(atoms.size()));
        reply.property = property;
      } else if (request.target == owner_atoms_("TIMESTAMP")) {
        long time = static_cast<long>(since);
        XChangeProperty(d, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&time), 1);
        reply.property = property;
      } else if (auto it = served.find(request.target); it != served.end()) {
        if (send_data(request.requestor, property, request.target, it->second)) {
          reply.property = property;
        }
      }
    }
    XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
  }

  std::size_t piece_size() const {
    long max = XExtendedMaxRequestSize(owner_display_);
    if (max == 0) max = XMaxRequestSize(owner_display_);
    // In 4-byte units, less room for the request's own header.
    return std::min<std::size_t>(static_cast<std::size_t>(max) * 4 - 1024, 256 * 1024);
  }

  Atom property_type_of(Atom target) {
    if (target == owner_atoms_("STRING")) return XA_STRING;
    return target;
  }

  bool send_data(Window requestor, Atom property, Atom target,
                 const std::shared_ptr<const Bytes>& data) {
    Display* d = owner_display_;
    const Atom type = property_type_of(target);
    if (data->size() <= piece_size()) {
      XChangeProperty(d, requestor, property, type, 8, PropModeReplace, data->data(),
                      static_cast<int>(data->size()));
      return true;
    }
    // INCR: announce the size, then one piece per deletion of the property.
    XSelectInput(d, requestor, PropertyChangeMask);
    long size = static_cast<long>(std::min<std::size_t>(data->size(), LONG_MAX));
    XChangeProperty(d, requestor, property, owner_atoms_("INCR"), 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&size), 1);
    transfers_.push_back(Transfer{requestor, property, type, data, 0, SteadyClock::now()});
    return true;
  }

  void continue_transfer(const XPropertyEvent& deleted) {
    Display* d = owner_display_;
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->requestor != deleted.window || it->property != deleted.atom) continue;
      const std::size_t left = it->data->size() - it->offset;
      const std::size_t piece = std::min(left, piece_size());
      XChangeProperty(d, it->requestor, it->property, it->type, 8, PropModeReplace,
                      it->data->data() + it->offset, static_cast<int>(piece));
      it->offset += piece;
      it->touched = SteadyClock::now();
      // The empty piece that ends the transfer has just been written.
      if (piece == 0) {
        XSelectInput(d, it->requestor, NoEventMask);
        transfers_.erase(it);
      }
      XFlush(d);
      return;
    }
  }

  // A requestor that stopped taking pieces is given up after a while.
  void drop_stale_transfers() {
    const auto limit = SteadyClock::now() - std::chrono::seconds(10);
    std::erase_if(transfers_, [&](const Transfer& t) { return t.touched < limit; });
  }

  Display* owner_display_;
  Display* read_display_;
  int fixes_event_base_;
  Atoms owner_atoms_;
  Atoms read_atoms_;
  Window owner_window_ = None;
  Window read_window_ = None;
  Atom clipboard_ = None;
  Atom primary_ = None;
  int wake_pipe_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::atomic<bool> reads_ended_{false};
  ThreadHandle thread_;

  std::mutex read_lock_;

  std::mutex state_lock_;
  std::condition_variable changed_;
  ClipboardOwner owner_;
  std::uint64_t changes_ = 0;

  std::mutex queue_lock_;
  std::deque<std::shared_ptr<WriteRequest>> writes_;

  // Serving thread only.
  std::map<Atom, std::shared_ptr<const Bytes>> served_;
  Time owned_since_ = CurrentTime;
  std::map<Atom, std::shared_ptr<const Bytes>> primary_served_;
  Time primary_since_ = CurrentTime;
  std::vector<Transfer> transfers_;
};

}  // namespace

Outcome<std::unique_ptr<Clipboard>> open_x11_clipboard(const char* display_name) {
  Display* owner = XOpenDisplay(display_name);
  if (!owner) return fail("Tarno could not reach the X display for the clipboard.");
  Display* reader = XOpenDisplay(display_name);
  if (!reader) {
    XCloseDisplay(owner);
    return fail("Tarno could not reach the X display for the clipboard.");
  }
  adopt_display(owner);
  adopt_display(reader);
  int event_base = 0;
  int error_base = 0;
  if (!XFixesQueryExtension(owner, &event_base, &error_base)) {
    release_display(owner);
    release_display(reader);
    XCloseDisplay(owner);
    XCloseDisplay(reader);
    return fail("The X server has no XFixes extension, so clipboard changes cannot be seen.");
  }
  auto clipboard = std::make_unique<X11Clipboard>(owner, reader, event_base);
  std::string why;
  if (!clipboard->start(why)) return fail(why);
  return std::unique_ptr<Clipboard>(std::move(clipboard));
}

}  // namespace tarno::linux_platform
