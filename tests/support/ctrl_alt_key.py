# Another X client and a key of the desktop: the Control+Alt grab of the key
# named by the first argument on the root window, through libX11. With
# "--try" it only tries the grab and says "taken" when some client already
# holds it (a BadAccess answer), else "free"; without, it takes the grab (with
# Caps Lock and Num Lock too), says "held" and keeps it until its input ends.
import ctypes
import sys

x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XStringToKeysym.restype = ctypes.c_ulong
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                       ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

CONTROL, ALT, CAPS_LOCK, NUM_LOCK = 1 << 2, 1 << 3, 1 << 1, 1 << 4
trying = "--try" in sys.argv[2:]
refused = []
HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
on_error = HANDLER(lambda d, e: refused.append(1) or 0)
if trying:
    x.XSetErrorHandler(on_error)

d = x.XOpenDisplay(None)
code = x.XKeysymToKeycode(d, x.XStringToKeysym(sys.argv[1].encode()))
for lock in (0,) if trying else (0, CAPS_LOCK, NUM_LOCK, CAPS_LOCK | NUM_LOCK):
    x.XGrabKey(d, code, CONTROL | ALT | lock, x.XDefaultRootWindow(d), 0, 1, 1)
x.XSync(d, 0)
if trying:
    print("taken" if refused else "free", flush=True)
else:
    print("held", flush=True)
    sys.stdin.read()
