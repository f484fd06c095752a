#pragma once
// Every Xlib header this layer uses, in one place. Xlib defines `Status` as a
// macro, which would rename the system's own Status type, so the macro is
// dropped once the headers are in; Xlib's Status results are plain ints.

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#undef Status
