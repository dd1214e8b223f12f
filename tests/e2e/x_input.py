"""Real keyboard and pointer input on a test's X display through the XTest extension, the
way a user's key press reaches the application (WebDriver's key actions go to
the page only and never reach the window's accelerators)."""
import ctypes

_x11 = ctypes.CDLL("libX11.so.6")
_xtst = ctypes.CDLL("libXtst.so.6")
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


def _at_centre(display_name, act):
    """Moves the pointer to the middle of the screen (the centred window gets
    the input there, with no window manager) and runs act(display)."""
    display = _x11.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError("cannot open display " + display_name)
    try:
        width, height = _x11.XDisplayWidth(display, 0), _x11.XDisplayHeight(display, 0)
        _xtst.XTestFakeMotionEvent(display, 0, width // 2, height // 2, 0)
        act(display)
        _x11.XSync(display, 0)
    finally:
        _x11.XCloseDisplay(display)


def press_chord(display_name, *keys):
    """Presses `keys` together over the window, e.g. press_chord(":5", "Control_L", "o")."""
    def press(display):
        codes = [_x11.XKeysymToKeycode(display, _x11.XStringToKeysym(key.encode())) for key in keys]
        for code in codes:
            _xtst.XTestFakeKeyEvent(display, code, 1, 0)
        for code in reversed(codes):
            _xtst.XTestFakeKeyEvent(display, code, 0, 0)
    _at_centre(display_name, press)


def right_click_centre(display_name):
    """A real right-button click (X button 3) over the window."""
    def click(display):
        _xtst.XTestFakeButtonEvent(display, 3, 1, 0)
        _xtst.XTestFakeButtonEvent(display, 3, 0, 0)
    _at_centre(display_name, click)


_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(ctypes.c_ulong)]


def window_origin(display_name, window):
    """Where the top-left corner of X window `window` lies on the screen, inside
    any frame a window manager put around it."""
    display = _x11.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError("cannot open display " + display_name)
    try:
        x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        _x11.XTranslateCoordinates(display, window, _x11.XDefaultRootWindow(display), 0, 0, ctypes.byref(x),
                                   ctypes.byref(y), ctypes.byref(child))
        return x.value, y.value
    finally:
        _x11.XCloseDisplay(display)


class Pointer:
    """The pointer as one client of the display moves and presses it: a button
    pressed here stays down until released here (the X server lets go of a
    faked press when its client goes, so a press cannot be held across
    separate commands)."""

    def __init__(self, display_name):
        self.display = _x11.XOpenDisplay(display_name.encode())
        if not self.display:
            raise RuntimeError("cannot open display " + display_name)

    def _sync(self):
        _x11.XSync(self.display, 0)

    def move(self, x, y):
        _xtst.XTestFakeMotionEvent(self.display, 0, x, y, 0)
        self._sync()

    def press(self, button=1):
        _xtst.XTestFakeButtonEvent(self.display, button, 1, 0)
        self._sync()

    def release(self, button=1):
        _xtst.XTestFakeButtonEvent(self.display, button, 0, 0)
        self._sync()

    def close(self):
        _x11.XCloseDisplay(self.display)
