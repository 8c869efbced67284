"""Another X client holding a global shortcut: grabs one key combination on the root window
through libX11 (ctypes) and prints "grabbed" or "refused", then holds it until its standard input
ends. Usage: key_grabber.py <modifier,...> <keysym name>, for example "control,mod1 v"."""
import ctypes
import sys

MASKS = {"shift": 1, "lock": 2, "control": 4, "mod1": 8, "mod2": 16, "mod4": 64}


def main():
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XStringToKeysym.restype = ctypes.c_ulong
    x.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x.XKeysymToKeycode.restype = ctypes.c_ubyte
    x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                           ctypes.c_int, ctypes.c_int, ctypes.c_int]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

    errors = []
    handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)

    def on_error(_display, _event):
        # The only request that can fail here is the grab: BadAccess when another client has it.
        errors.append(1)
        return 0

    handler = handler_type(on_error)
    x.XSetErrorHandler(handler)
    display = x.XOpenDisplay(None)
    if not display:
        print("no display", flush=True)
        return 1
    mods = 0
    for name in sys.argv[1].split(","):
        mods |= MASKS[name]
    code = x.XKeysymToKeycode(display, x.XStringToKeysym(sys.argv[2].encode()))
    x.XGrabKey(display, code, mods, x.XDefaultRootWindow(display), 1, 1, 1)
    x.XSync(display, 0)
    print("refused" if errors else "grabbed", flush=True)
    sys.stdin.read()
    return 0


if __name__ == "__main__":
    sys.exit(main())
