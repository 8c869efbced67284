// A clipboard owner that drips its data: takes CLIPBOARD offering UTF8_STRING and hands every
// read of it over by INCR, one byte per piece, one piece every PAUSE_MS, for as long as the reader
// keeps asking, also after another owner took the clipboard (and ends by itself after LIFETIME_S).
//   clipboard_drip_x11 PAUSE_MS LIFETIME_S
// Prints "offered" once it owns the clipboard and "asked" when the first read of its text begins.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
  Window requestor;
  Atom property;
  bool asked = false;  // the reader deleted the property: it wants the next piece
  Clock::time_point due;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: clipboard_drip_x11 PAUSE_MS LIFETIME_S\n";
    return 2;
  }
  const auto pause = std::chrono::milliseconds(std::atol(argv[1]));
  const auto end = Clock::now() + std::chrono::seconds(std::atol(argv[2]));
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  // A reader that went away leaves requests on a window that is gone: those just fail.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom targets = XInternAtom(d, "TARGETS", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom incr = XInternAtom(d, "INCR", False);
  XSelectInput(d, window, PropertyChangeMask);
  XChangeProperty(d, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace, nullptr, 0);
  XEvent first;
  XWindowEvent(d, window, PropertyChangeMask, &first);
  XSetSelectionOwner(d, clipboard, window, first.xproperty.time);
  if (XGetSelectionOwner(d, clipboard) != window) return 1;
  std::cout << "offered" << std::endl;

  std::vector<Transfer> transfers;
  while (Clock::now() < end) {
    while (XPending(d)) {
      XEvent event;
      XNextEvent(d, &event);
      // Losing the clipboard ends no transfer in progress: a reader that asks for more gets it.
      if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
        for (auto& t : transfers) {
          if (t.requestor == event.xproperty.window && t.property == event.xproperty.atom) {
            t.asked = true;
            t.due = Clock::now() + pause;
          }
        }
      }
      if (event.type != SelectionRequest) continue;
      const XSelectionRequestEvent& request = event.xselectionrequest;
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.requestor = request.requestor;
      reply.selection = request.selection;
      reply.target = request.target;
      reply.time = request.time;
      reply.property = request.property;
      if (request.target == targets) {
        Atom offered[] = {targets, utf8};
        XChangeProperty(d, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(offered), 2);
      } else if (request.target == utf8) {
        XSelectInput(d, request.requestor, PropertyChangeMask);
        long size = 1 << 20;
        XChangeProperty(d, request.requestor, request.property, incr, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
        if (transfers.empty()) std::cout << "asked" << std::endl;
        transfers.push_back({request.requestor, request.property});
      } else {
        reply.property = None;
      }
      XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
      XFlush(d);
    }
    for (auto& t : transfers) {
      if (!t.asked || Clock::now() < t.due) continue;
      t.asked = false;
      const unsigned char byte = 'x';
      XChangeProperty(d, t.requestor, t.property, utf8, 8, PropModeReplace, &byte, 1);
      XFlush(d);
    }
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    (void)poll(&fd, 1, 20);
  }
  return 0;
}
