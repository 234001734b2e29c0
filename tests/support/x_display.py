"""A private X display for the window's black-box tests, load runs and screenshots: starts
Xvfb on a free display number, finds the program's window, sends it keys through xdotool
and saves the screen as PNG (xwd from x11-apps, turned into PNG here)."""
import ctypes
import ctypes.util
import os
import select
import struct
import subprocess
import time
import zlib


class XDisplay:
    def __init__(self, width=1280, height=900, timeout=60):
        # Xvfb picks a free display number itself (its lock file is taken atomically) and writes
        # it to the pipe only once it accepts clients: choosing the number here raced with other
        # test runs starting Xvfb at the same moment, and the socket file shows before the server
        # listens on it.
        self.number = None
        self.process = None
        read_end, write_end = os.pipe()
        try:
            process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                 "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_end,))
            os.close(write_end)
            write_end = None
            answer = b""
            deadline = time.time() + timeout
            while not answer.endswith(b"\n") and time.time() < deadline:
                ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.time()))
                if not ready:
                    break
                chunk = os.read(read_end, 32)
                if not chunk:
                    break  # Xvfb ended
                answer += chunk
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        if not answer.endswith(b"\n") or not answer.strip().isdigit():
            process.kill()
            process.wait()
            raise RuntimeError(f"Xvfb did not report a display within {timeout} s "
                               f"(exit code {process.poll()})")
        self.number, self.process = int(answer), process

    @property
    def name(self):
        return f":{self.number}"

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env["DISPLAY"] = self.name
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("QT_QPA_PLATFORM", None)
        return env

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, text=True,
                                timeout=30)
        if check and result.returncode != 0:
            raise RuntimeError(f"xdotool {' '.join(args)}: {result.stderr.strip()}")
        return result.stdout.strip()

    def find_window(self, name_pattern, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            out = self.xdotool("search", "--onlyvisible", "--name", name_pattern, check=False)
            if out:
                return out.split()[0]
            time.sleep(0.2)
        raise RuntimeError(f"no visible window named like {name_pattern!r}")

    def request_close(self, window):
        """Asks the window to close as its close button would (WM_DELETE_WINDOW)."""
        send_delete_window(self.name, int(window))

    def screenshot(self, path):
        """The screen with every visible window drawn over it: without a window manager the
        root's picture shows a dialog as a black box, the window's own picture shows it."""
        width, height, rows = xwd_to_rgb(self._xwd("-root"))
        rows = [bytearray(row) for row in rows]
        windows = self.xdotool("search", "--onlyvisible", "--name", ".", check=False).split()
        for window in windows:
            try:
                left, top = self._position(window)
                w, h, picture = xwd_to_rgb(self._xwd("-id", window))
            except (RuntimeError, subprocess.SubprocessError, KeyError, ValueError, struct.error):
                continue  # closed meanwhile: the root's picture stays
            for y in range(max(0, -top), min(h, height - top)):
                x0, x1 = max(0, -left), min(w, width - left)
                if x1 > x0:
                    rows[top + y][3 * (left + x0):3 * (left + x1)] = picture[y][3 * x0:3 * x1]
        write_png(path, width, height, [bytes(row) for row in rows])

    def _xwd(self, *target):
        return subprocess.run(["xwd", *target, "-silent", "-display", self.name], capture_output=True,
                              timeout=30, check=True).stdout

    def _position(self, window):
        values = dict(line.split("=", 1) for line in
                      self.xdotool("getwindowgeometry", "--shell", window).splitlines() if "=" in line)
        return int(values["X"]), int(values["Y"])

    def close(self):
        if self.process is not None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
            self.process = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def send_delete_window(display_name, window):
    """The WM_DELETE_WINDOW message a window manager sends when the close button is clicked
    (there is no window manager on the test display)."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError(f"cannot open display {display_name}")
    try:
        event = _Event()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def xwd_to_rgb(data):
    """An xwd dump (ZPixmap, 24 or 32 bits a pixel, true colour) as width, height, RGB rows."""
    header = struct.unpack(">25I", data[:100])
    header_size, _version, pixmap_format = header[0], header[1], header[2]
    width, height = header[4], header[5]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    masks = header[14:17]
    ncolors = header[19]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise ValueError(f"xwd: format {pixmap_format} with {bits_per_pixel} bits a pixel is not handled")
    offset = header_size + ncolors * 12
    step = bits_per_pixel // 8
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    order = "<" if byte_order == 0 else ">"
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * step]
        if step == 4:
            pixels = struct.unpack(f"{order}{width}I", line)
        else:
            pixels = [int.from_bytes(line[i:i + 3], "little" if byte_order == 0 else "big")
                      for i in range(0, len(line), 3)]
        row = bytearray()
        for p in pixels:
            row += bytes(((p & masks[0]) >> shifts[0], (p & masks[1]) >> shifts[1],
                          (p & masks[2]) >> shifts[2]))
        rows.append(bytes(row))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\x00" + row for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))
