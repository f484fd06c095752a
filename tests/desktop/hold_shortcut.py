#!/usr/bin/env python3
"""Holds Shift+Super+Space with a passive grab on the root window, as a desktop
that binds the combination does, until it is ended. Writes "held" to the
file given as its argument once the grab is in place."""
import ctypes
import ctypes.util
import signal
import sys

x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                         ctypes.c_int]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

SHIFT_MASK, MOD4_MASK, GRAB_MODE_ASYNC, XK_SPACE = 1 << 0, 1 << 6, 1, 0x20

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no display")
root = x11.XDefaultRootWindow(display)
x11.XGrabKey(display, x11.XKeysymToKeycode(display, XK_SPACE), SHIFT_MASK | MOD4_MASK, root, 1, GRAB_MODE_ASYNC,
             GRAB_MODE_ASYNC)
x11.XSync(display, 0)
with open(sys.argv[1], "w") as ready:
    ready.write("held\n")
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
signal.pause()
