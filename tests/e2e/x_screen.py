"""What a test's X display shows: the pixels of a window as the X server holds
them, read with XGetImage (what a user would see, not what the page thinks it drew)."""
import ctypes
import subprocess

_x11 = ctypes.CDLL("libX11.so.6")
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                           ctypes.c_ulong, ctypes.c_int]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
_x11.XGetPixel.restype = ctypes.c_ulong
_x11.XDestroyImage.argtypes = [ctypes.c_void_p]
# A window that goes away between the search and the read is no failure of the reader.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)
_x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
_x11.XSetErrorHandler(ctypes.cast(_ERROR_HANDLER, ctypes.c_void_p))
Z_PIXMAP = 2

# Rows at the top that the menu bar may cover; the page lies below them.
MENU_ROWS = 40


def rgb(pixel):
    """An X pixel of a 24-bit display as (red, green, blue)."""
    return (pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF


class Screen:
    """An open connection to the display `name` (":5")."""

    def __init__(self, name):
        self.name = name
        self.display = _x11.XOpenDisplay(name.encode())
        if not self.display:
            raise RuntimeError("cannot open display " + name)

    def close(self):
        _x11.XCloseDisplay(self.display)

    def visible_window(self, title_pattern, env):
        """The id and size of the last mapped window whose title matches, or None."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title_pattern], env=env,
                               capture_output=True, text=True).stdout.split()
        if not found:
            return None
        shape = subprocess.run(["xdotool", "getwindowgeometry", "--shell", found[-1]], env=env, capture_output=True,
                               text=True).stdout
        size = dict(line.split("=") for line in shape.split())
        return int(found[-1]), int(size["WIDTH"]), int(size["HEIGHT"])

    def page_grid(self, window, width, height, grid=48):
        """The pixels on a grid over the page's part of the window (below the
        menu bar), or [] when it cannot be read."""
        height -= MENU_ROWS
        if height <= 0:
            return []
        image = _x11.XGetImage(self.display, window, 0, MENU_ROWS, width, height, 0xFFFFFFFF, Z_PIXMAP)
        if not image:
            return []
        try:
            return [_x11.XGetPixel(image, width * i // grid, height * j // grid)
                    for i in range(grid) for j in range(grid)]
        finally:
            _x11.XDestroyImage(image)

    def page_drawn(self, title_pattern, env):
        """Whether the page is drawn in the window (three colours or more: not
        one plain colour nor a blank)."""
        window = self.visible_window(title_pattern, env)
        return bool(window) and len(set(self.page_grid(*window))) >= 3

    def save_ppm(self, window, width, height, path):
        """The whole window as a PPM picture, to look at."""
        image = _x11.XGetImage(self.display, window, 0, 0, width, height, 0xFFFFFFFF, Z_PIXMAP)
        if not image:
            return False
        try:
            with open(path, "wb") as out:
                out.write(b"P6 %d %d 255\n" % (width, height))
                out.write(bytes(value for y in range(height) for x in range(width)
                                for value in rgb(_x11.XGetPixel(image, x, y))))
        finally:
            _x11.XDestroyImage(image)
        return True
