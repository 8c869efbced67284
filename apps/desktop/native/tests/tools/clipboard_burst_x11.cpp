// Two writes of the X11 clipboard one right after the other: one window takes CLIPBOARD and a
// second takes it over while this client holds the server, so no other client can see the
// clipboard between the two changes, however busy the machine. The second serves TEXT as
// UTF8_STRING until the program is killed; the first, gone before anyone could ask, serves nothing.
//   clipboard_burst_x11 TEXT
// Prints "offered" once the second owns the clipboard.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: clipboard_burst_x11 TEXT\n";
    return 2;
  }
  const std::string text = argv[1];
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Window root = DefaultRootWindow(d);
  const Window first = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  const Window window = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom targets = XInternAtom(d, "TARGETS", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  // A server time for the takes: a property change's.
  XSelectInput(d, window, PropertyChangeMask);
  XChangeProperty(d, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace, nullptr, 0);
  XEvent stamp;
  XWindowEvent(d, window, PropertyChangeMask, &stamp);
  XGrabServer(d);
  XSetSelectionOwner(d, clipboard, first, stamp.xproperty.time);
  XSetSelectionOwner(d, clipboard, window, CurrentTime);
  XUngrabServer(d);
  if (XGetSelectionOwner(d, clipboard) != window) return 1;
  std::cout << "offered" << std::endl;

  for (;;) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type != SelectionRequest) continue;
    const XSelectionRequestEvent& request = event.xselectionrequest;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = request.property;
    if (request.owner != window) {
      reply.property = None;
    } else if (request.target == targets) {
      Atom offered[] = {targets, utf8};
      XChangeProperty(d, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(offered), 2);
    } else if (request.target == utf8) {
      XChangeProperty(d, request.requestor, request.property, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
    } else {
      reply.property = None;
    }
    XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
  }
}
