#!/usr/bin/env python3
"""End-to-end test of `ardel`: starts the real program under WebKitWebDriver and drives its
webview from outside. Run under a virtual display and a private D-Bus session:

    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
        python3 ardel_e2e.py --ardel build/apps/desktop/ardel --artifacts build/test-artifacts
"""

import argparse
import base64
import ctypes
import ctypes.util
import hashlib
import json
import os
import pathlib
import queue
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

OPTIONS = None  # set in main()

STORE_ORIGIN = "ardel-app://localhost/"
TITLE = "Ardel v0.8.3"
# Launch arguments: drawings in mixed case, a path with a quote, a backslash and a tab (escaped
# in the launch log), an option-like name and a text file (neither is a drawing), two links.
LAUNCH_ARGS = [
    "plans/A-101.pdf",
    "B-202.PDF",
    'we"ird\\name.pdf',
    "tab\there.pdf",
    "-c.pdf",
    "notes.txt",
    "ardel://open?url=https%3A%2F%2Fexample.test%2Fs%2Ffirst",
    "ardel://open?url=second",
]
LAUNCH_PDFS = ["plans/A-101.pdf", "B-202.PDF", 'we"ird\\name.pdf', "tab\there.pdf"]
LAUNCH_LINK = "ardel://open?url=https%3A%2F%2Fexample.test%2Fs%2Ffirst"
AUTOMATION = "--automation"  # the program's test-only switch
APP_ID = "com.quorvex.studio"  # the application identifier, also its D-Bus name
APP_PATH = "/com/quorvex/studio"


def quoted(text):
    """The launch log's literal of an ASCII text."""
    escapes = {"\\": "\\\\", '"': '\\"', "\t": "\\t", "\r": "\\r", "\n": "\\n", "\0": "\\0"}
    return '"' + "".join(escapes.get(c, c) for c in text) + '"'


def log_list(items):
    return "[" + ", ".join(quoted(i) for i in items) + "]"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def program_top_levels():
    """(X id, title) of each of the program's top-level windows, read from the X server."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True,
                          check=True).stdout
    return [(int(m.group(1), 16), m.group(2)) for m in
            re.finditer(r'^\s*(0x[0-9a-f]+) "(.*)": \("ardel" "Ardel"\)', tree, re.MULTILINE)]


def program_window_ids():
    return [window for window, _ in program_top_levels()]


def program_windows():
    """Titles of the program's top-level windows that are on screen. GTK's own helper windows
    (override-redirect, such as the off-screen one that receives dropped data) are not
    counted."""
    titles = []
    for window, title in program_top_levels():
        info = subprocess.run(["xwininfo", "-id", hex(window)], capture_output=True, text=True,
                              check=True).stdout
        if "Map State: IsViewable" in info and "Override Redirect State: yes" not in info:
            titles.append(title)
    return titles


def installed_data_dirs(work):
    """Installs the desktop component into a prefix inside `work` (once) and returns the data
    folders in which a desktop then finds its entry and its D-Bus service."""
    prefix = os.path.join(work, "prefix")
    if not os.path.isdir(prefix):
        subprocess.run(["cmake", "--install", OPTIONS.build, "--component", "desktop",
                        "--prefix", prefix], check=True, stdout=subprocess.DEVNULL, timeout=120)
    return os.path.join(prefix, "share") + ":" + os.environ.get("XDG_DATA_DIRS",
                                                                "/usr/local/share:/usr/share")


def window_center(window):
    """Screen coordinates of the middle of an X window."""
    shape = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                           capture_output=True, text=True, check=True, timeout=20).stdout
    values = dict(line.split("=", 1) for line in shape.split())
    return (int(values["X"]) + int(values["WIDTH"]) // 2,
            int(values["Y"]) + int(values["HEIGHT"]) // 2)


class DragSource:
    """The test's drag source program: a small window that offers URIs as text/uri-list."""

    def __init__(self, program, x, y, uris):
        self.center = (x + 60, y + 40)
        self.process = subprocess.Popen([program, str(x), str(y)] + uris, text=True,
                                        stdout=subprocess.PIPE)
        self.lines = queue.Queue()
        threading.Thread(target=self.read, daemon=True).start()
        self.wait_for_line("ready")
        time.sleep(0.3)

    def read(self):
        for line in self.process.stdout:
            self.lines.put(line.strip())

    def wait_for_line(self, expected, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                if self.lines.get(timeout=max(0.1, deadline - time.time())) == expected:
                    return
            except queue.Empty:
                break
        raise AssertionError(f"the drag source did not say {expected!r}")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)


def drag_with_mouse(start, stops, release):
    """Presses the first button at `start`, moves through `stops` in small steps, as a hand
    would, and releases it at the last one."""
    def xdotool(*args):
        subprocess.run(["xdotool"] + [str(a) for a in args], check=True, timeout=20)

    xdotool("mousemove", "--sync", *start)
    time.sleep(0.2)
    xdotool("mousedown", 1)
    position = start
    for stop in stops:
        for step in range(1, 21):
            xdotool("mousemove", position[0] + (stop[0] - position[0]) * step // 20,
                    position[1] + (stop[1] - position[1]) * step // 20)
            time.sleep(0.03)
        position = stop
        time.sleep(0.3)
    if release:
        xdotool("mouseup", 1)


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def ask_window_to_close(window):
    """Sends the window manager's close request (WM_DELETE_WINDOW), as its close button does."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    assert display, "cannot open the X display"
    try:
        event = XClientMessageEvent(type=33, window=window, format=32,  # 33: ClientMessage
                                    message_type=x11.XInternAtom(display, b"WM_PROTOCOLS", 0))
        event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def find_dialog(title, timeout=20):
    """X id of the program's visible dialog titled exactly `title`."""
    found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                            "^%s$" % re.escape(title)],
                           capture_output=True, text=True, timeout=timeout)
    assert found.returncode == 0 and found.stdout.split(), f"no dialog titled {title!r}"
    return found.stdout.split()[0]


def answer_dialog(title, path=None):
    """Answers the file dialog titled `title` as a person would: types `path` into its
    location (or name) field and presses Enter, or presses Escape when `path` is None."""
    window = find_dialog(title)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=20)
    time.sleep(0.3)
    if path is None:
        subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=20)
        return
    if title == "Open a drawing":
        subprocess.run(["xdotool", "key", "ctrl+l"], check=True, timeout=20)
    else:
        subprocess.run(["xdotool", "key", "ctrl+a"], check=True, timeout=20)
    time.sleep(0.2)
    subprocess.run(["xdotool", "type", "--delay", "5", path], check=True, timeout=60)
    time.sleep(0.2)
    subprocess.run(["xdotool", "key", "Return"], check=True, timeout=20)


# The page's base64 encoder, as the front end writes it for the saves.
PAGE_BASE64 = """
function toBase64(buffer) {
  const view = new Uint8Array(buffer);
  const parts = [];
  for (let i = 0; i < view.length; i += 0x8000)
    parts.push(String.fromCharCode.apply(null, view.subarray(i, i + 0x8000)));
  return btoa(parts.join(''));
}
"""


class SlowPage:
    """An http server that holds its one answer until told: a navigation to it stays
    provisional, with the old page still on screen. The answer is 204, so the navigation ends
    without replacing that page."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.address = "http://127.0.0.1:%d/slow" % self.listener.getsockname()[1]
        self.requested = threading.Event()
        self.release = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        connection, _ = self.listener.accept()
        with connection:
            connection.recv(65536)
            self.requested.set()
            self.release.wait(30)
            connection.sendall(b"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n"
                               b"Connection: close\r\n\r\n")
        self.listener.close()


class LoopbackPage:
    """A plain page served over http on 127.0.0.1: an address outside the program's store."""

    def __init__(self):
        import http.server

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = b"<!doctype html><title>outside</title><p>outside</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.address = "http://127.0.0.1:%d/page.html" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class WebDriver:
    """The few WebDriver endpoints the test needs, over HTTP with JSON bodies."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read())["value"]
        except urllib.error.HTTPError as error:
            value = json.loads(error.read())["value"]
            raise AssertionError(f"WebDriver {method} {path}: {value.get('error')}: "
                                 f"{value.get('message')}") from None

    def wait_ready(self):
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                urllib.request.urlopen(self.base + "/status", timeout=2)
                return
            except OSError:
                time.sleep(0.1)
        raise AssertionError("WebKitWebDriver did not start")

    def start(self, binary, args):
        options = {"binary": binary, "args": args}
        value = self.call("POST", "/session", {
            "capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": options}}})
        self.session = value["sessionId"]

    def get(self, what):
        return self.call("GET", f"/session/{self.session}/{what}")

    def script(self, body, *args):
        return self.call("POST", f"/session/{self.session}/execute/sync",
                         {"script": body, "args": list(args)})

    def invoke(self, command, arguments=None):
        """Calls a command through the page's bridge; a rejection comes back as {"error": msg}."""
        return self.call("POST", f"/session/{self.session}/execute/async", {
            "script": "const [name, args, done] = arguments;"
                      "window.__ARDEL_INTERNALS__.invoke(name, args).then("
                      "  (value) => done({value}), (error) => done({error: String(error)}));",
            "args": [command, arguments or {}]})

    def start_call(self, key, command, arguments=None):
        """Starts a command call in the page without waiting for it; see call_result."""
        self.script("const [key, name, args] = arguments;"
                    "window.e2eCalls = window.e2eCalls || {};"
                    "window.__ARDEL_INTERNALS__.invoke(name, args).then("
                    "  (value) => { e2eCalls[key] = {value}; },"
                    "  (error) => { e2eCalls[key] = {error: String(error)}; });",
                    key, command, arguments or {})

    def call_result(self, key, timeout=20):
        return self.wait_for("const r = (window.e2eCalls || {})[%s]; return r ? [r] : null"
                             % json.dumps(key), f"the answer of call {key}", timeout)[0]

    def wait_for(self, body, what, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            value = self.script(body)
            if value:
                return value
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting for {what}")


class ArdelEndToEnd(unittest.TestCase):
    """One running instance driven through WebDriver; the tests run in name order."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="ardel-e2e-")
        cls.temp = os.path.join(cls.work, "temp")
        os.mkdir(cls.temp)
        cls.exit_file = os.path.join(cls.work, "exit-code")
        # WebDriver starts the program through this wrapper, which records its exit code.
        cls.wrapper = os.path.join(cls.work, "ardel-wrapper")
        with open(cls.wrapper, "w") as f:
            f.write('#!/bin/sh\n"$ARDEL_E2E_BINARY" "$@"\necho $? > "$ARDEL_E2E_EXIT"\n')
        os.chmod(cls.wrapper, 0o755)
        cls.env = dict(os.environ, TEMP=cls.temp, ARDEL_E2E_BINARY=OPTIONS.ardel,
                       ARDEL_E2E_EXIT=cls.exit_file,
                       XDG_DATA_HOME=os.path.join(cls.work, "data"),
                       XDG_CACHE_HOME=os.path.join(cls.work, "cache"))
        cls.env.pop("TMP", None)
        port = free_port()
        cls.driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=cls.env,
                                              stdout=subprocess.DEVNULL)
        cls.driver = WebDriver(port)
        cls.driver.wait_ready()
        cls.driver.start(cls.wrapper, [AUTOMATION] + LAUNCH_ARGS)
        cls.driver.wait_for("return document.body && document.body.dataset.ready === 'true'",
                            "the check page to take the launch inputs")

    @classmethod
    def tearDownClass(cls):
        cls.driver_process.terminate()
        cls.driver_process.wait(timeout=10)
        shutil.rmtree(cls.work, ignore_errors=True)

    def launch_log(self):
        with open(os.path.join(self.temp, "ardel-launch.log"), encoding="utf-8") as f:
            return f.read()

    def test_1_page_comes_from_the_store(self):
        self.assertTrue(self.driver.get("url").startswith(STORE_ORIGIN))
        self.assertEqual(self.driver.script("return location.origin"), "ardel-app://localhost")
        marker = self.driver.call("POST", f"/session/{self.driver.session}/element",
                                  {"using": "css selector", "value": "main#ardel-check"})
        self.assertTrue(marker)
        self.assertTrue(self.driver.script("return window.isSecureContext"))

    def test_2_window_title_names_the_version(self):
        self.assertEqual(program_windows(), [TITLE])
        # The window carries the product icon, 32 by 32.
        icon = subprocess.run(["xprop", "-id", hex(program_window_ids()[0]), "_NET_WM_ICON"],
                              capture_output=True, text=True, check=True).stdout
        self.assertRegex(icon, r"^_NET_WM_ICON\(CARDINAL\) = \s*Icon \(32 x 32\):")
        # The page may retitle its window; the title is read back from the X server.
        self.assertEqual(self.driver.invoke("window.set_title", {"title": "A-101 – Ardel"}),
                         {"value": None})
        self.assertEqual(program_windows(), ["A-101 – Ardel"])
        self.assertEqual(self.driver.invoke("window.set_title", {"title": 7}), {
            "error": "invalid args `title` for command `window.set_title`: "
                     "invalid type: number, expected a string"})
        self.driver.invoke("window.set_title", {"title": TITLE})
        self.assertEqual(program_windows(), [TITLE])

    def test_2b_the_operations_the_page_relies_on_answer(self):
        call = self.driver.invoke
        self.assertEqual(call("window.title"), {"value": TITLE})
        self.assertEqual(call("window.list"), {"value": ["main"]})
        self.assertEqual(call("window.inner_size"), {"value": {"width": 1440, "height": 900}})
        self.assertEqual(call("window.scale_factor"), {"value": 1.0})
        self.assertEqual(call("window.is_minimized"), {"value": False})
        self.assertEqual(call("window.is_resizable"), {"value": True})
        monitors = call("window.available_monitors")["value"]
        self.assertEqual([m["size"] for m in monitors], [{"width": 1600, "height": 1000}])
        self.assertEqual(call("app.name"), {"value": "Ardel"})
        self.assertEqual(call("app.version"), {"value": "0.8.3"})
        self.assertEqual(call("path.join", {"paths": ["plans", "..", "sheets", "A-101.pdf"]}),
                         {"value": "sheets/A-101.pdf"})
        self.assertEqual(call("path.resolve_directory", {"directory": "app_data", "path": "x"}),
                         {"value": os.path.join(self.env["XDG_DATA_HOME"], "com.quorvex.studio",
                                                "x")})
        for name in ["tray.new", "image.new", "window.scene_identifier", "menu.set_icon"]:
            self.assertEqual(call(name), {"error": f"not supported on this platform: {name}"})
        # An event sent by the page reaches the listeners of the page.
        self.driver.script("window.pinged = [];"
                           "window.__ARDEL_INTERNALS__.listen('ping', (e) => pinged.push(e));")
        self.assertEqual(call("event.emit", {"event": "ping", "payload": {"n": 1}}),
                         {"value": None})
        self.assertEqual(self.driver.wait_for("return window.pinged.length && window.pinged",
                                              "the page's own event"),
                         [{"event": "ping", "payload": {"n": 1}}])

    def menu_events(self):
        return self.driver.script(
            "return window.ardelCheck.events.filter(e => e.event === 'menu').length")

    def test_2c_a_menu_bar_item_reaches_the_page(self):
        menu = self.driver.wait_for("return window.ardelCheck.menu", "the menu bar")
        self.assertIsNone(menu["replaced"])
        window = program_window_ids()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True, timeout=20)
        # The item's accelerator, pressed on the window, activates it.
        subprocess.run(["xdotool", "key", "--window", str(window), "ctrl+shift+h"], check=True,
                       timeout=20)
        self.driver.wait_for("return window.ardelCheck.events.some(e => e.event === 'menu')",
                             "the activated item")
        self.assertEqual(self.driver.script(
            "return window.ardelCheck.events.filter(e => e.event === 'menu')"),
            [{"event": "menu", "payload": "say-hello"}])
        # F10 opens the bar, Down opens File, Return activates its first item.
        subprocess.run(["xdotool", "key", "--delay", "300", "F10", "Down", "Return"], check=True,
                       timeout=20)
        self.driver.wait_for("return window.ardelCheck.events.filter("
                             "e => e.event === 'menu').length === 2", "the item chosen in the bar")
        # A rebuilt bar replaces the old one, whose menu the page has released.
        self.driver.call("POST", f"/session/{self.driver.session}/execute/async", {
            "script": "const done = arguments[0]; window.ardelBuildMenuBar().then(() => done(1));",
            "args": []})
        rebuilt = self.driver.script("return window.ardelCheck.menu")
        self.assertEqual(rebuilt["replaced"], menu["rid"])
        self.assertEqual(self.driver.invoke("resource.close", {"rid": menu["rid"]}),
                         {"error": f"no native object with number {menu['rid']}"})
        subprocess.run(["xdotool", "key", "--window", str(window), "ctrl+shift+h"], check=True,
                       timeout=20)
        self.driver.wait_for("return window.ardelCheck.events.filter("
                             "e => e.event === 'menu').length === 3", "the rebuilt bar's item")
        self.assertEqual(self.driver.invoke("menu.set_as_window_menu", {"rid": 999999}),
                         {"error": "no menu or menu item with number 999999"})

    def answer_prompt(self, script, accept):
        """Runs `script` (which opens a page dialog) aside, answers the dialog and returns
        the text it showed."""
        self.driver.script("window.promptAnswer = undefined;"
                           "setTimeout(() => { window.promptAnswer = %s; }, 0);" % script)
        session = f"/session/{self.driver.session}"
        deadline = time.time() + 20
        while True:
            try:
                text = self.driver.call("GET", f"{session}/alert/text")
                break
            except AssertionError:
                if time.time() > deadline:
                    raise
                time.sleep(0.1)
        self.driver.call("POST", f"{session}/alert/{'accept' if accept else 'dismiss'}", {})
        return text

    def test_2d_alert_and_confirm_reach_the_user(self):
        self.assertEqual(self.answer_prompt("confirm('Leave without saving?')", True),
                         "Leave without saving?")
        self.assertIs(self.driver.script("return window.promptAnswer"), True)
        self.assertEqual(self.answer_prompt("confirm('Leave without saving?')", False),
                         "Leave without saving?")
        self.assertIs(self.driver.script("return window.promptAnswer"), False)
        self.assertEqual(self.answer_prompt("alert('The drawing was saved.')", True),
                         "The drawing was saved.")

    def test_3_launch_inputs_reach_the_page_once(self):
        check = self.driver.script("return window.ardelCheck")
        self.assertEqual(check["errors"], [])
        self.assertEqual(check["launchFiles"], LAUNCH_PDFS)
        self.assertEqual(check["pendingLink"], LAUNCH_LINK)
        self.assertEqual(self.driver.invoke("get_launch_files"), {"value": []})
        self.assertEqual(self.driver.invoke("take_deep_link_url"), {"value": None})

    def test_4_launch_log_holds_the_two_lines(self):
        argv = [OPTIONS.ardel, AUTOMATION] + LAUNCH_ARGS
        expected = f"argv={log_list(argv)}\ncold_pdfs={log_list(LAUNCH_PDFS)}\n"
        self.assertEqual(self.launch_log(), expected)

    def test_5_unknown_and_refused_calls_are_answered(self):
        self.assertEqual(self.driver.invoke("no_such_command"),
                         {"error": "Command no_such_command not found"})
        self.assertEqual(self.driver.invoke("GET_LAUNCH_FILES"),
                         {"error": "Command GET_LAUNCH_FILES not found"})
        for name in ["dialog.open", "dialog.message", "deep_link.get_current", "window.SET_TITLE",
                     "window.create"]:
            self.assertEqual(self.driver.invoke(name),
                             {"error": f"Command {name} not allowed by ACL"})
        # A name without a dot is a plain command name: it passes the list and is not found.
        self.assertEqual(self.driver.invoke("plugin:dialog|open"),
                         {"error": "Command plugin:dialog|open not found"})

    def test_5a_file_commands_carry_a_large_drawing(self):
        folder = os.path.join(self.work, "drawings")
        os.mkdir(folder)
        drawing = os.path.join(folder, "Large Sheet.PDF")
        content = os.urandom(50 * 1024 * 1024)
        with open(drawing, "wb") as f:
            f.write(content)
        before = os.stat(drawing)
        copy = os.path.join(folder, "copy of sheet")
        self.driver.call("POST", f"/session/{self.driver.session}/timeouts", {"script": 170000})
        result = self.driver.call("POST", f"/session/{self.driver.session}/execute/async", {
            "script": PAGE_BASE64 + """
const [path, copy, done] = arguments;
const invoke = window.__ARDEL_INTERNALS__.invoke;
(async () => {
  const bytes = await invoke('read_pdf_file', {path});
  const digest = Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)),
                            (b) => b.toString(16).padStart(2, '0')).join('');
  const hash = await invoke('hash_pdf_file', {path});
  const text = toBase64(bytes);
  const saved = await invoke('save_pdf_file', {path, dataBase64: text});
  const copied = await invoke('save_bytes_file', {path: copy, dataBase64: text});
  done({binary: bytes instanceof ArrayBuffer, size: bytes.byteLength, digest, hash, saved,
        copied});
})().catch((error) => done({error: String(error)}));""",
            "args": [drawing, copy]}, timeout=180)
        expected = hashlib.sha256(content).hexdigest()
        self.assertEqual(result, {"binary": True, "size": len(content), "digest": expected,
                                  "hash": {"sha256": expected, "size": len(content)},
                                  "saved": len(content), "copied": len(content)})
        for path in (drawing, copy):
            with open(path, "rb") as f:
                self.assertTrue(f.read() == content, f"{path} differs from the drawing")
        # Saved through a side file moved over it: a new file, with nothing left beside it.
        self.assertNotEqual(os.stat(drawing).st_ino, before.st_ino)
        self.assertEqual(sorted(os.listdir(folder)), ["Large Sheet.PDF", "copy of sheet"])

    def test_5b_arguments_are_checked_by_the_framework(self):
        cases = [
            ("read_pdf_file", {}, "command read_pdf_file missing required key path"),
            ("read_pdf_file", {"path": 5},
             "invalid args `path` for command `read_pdf_file`: invalid type: number, "
             "expected a string"),
            ("save_pdf_file", {"dataBase64": "AAAA", "extra": True},
             "command save_pdf_file missing required key path"),
            ("READ_PDF_FILE", {"path": "a.pdf"}, "Command READ_PDF_FILE not found"),
            ("read_pdf", {"path": "a.pdf"}, "Command read_pdf not found"),
            ("hash_pdf_file", {"path": "notes.pdf.bak"}, "not a .pdf file: notes.pdf.bak"),
            ("save_bytes_file", {"path": "x.csv", "dataBase64": "aGk=\n"},
             "the copy could not be decoded for saving: Invalid symbol 10, offset 4."),
        ]
        for command, arguments, message in cases:
            with self.subTest(command=command, arguments=arguments):
                self.assertEqual(self.driver.invoke(command, arguments), {"error": message})
        bytes_call = self.driver.call("POST", f"/session/{self.driver.session}/execute/async", {
            "script": "const done = arguments[0];"
                      "window.__ARDEL_INTERNALS__.invoke('read_pdf_file', new Uint8Array([1]))"
                      ".then((value) => done({value}), (error) => done({error: String(error)}));",
            "args": []})
        self.assertEqual(bytes_call, {"error": "command read_pdf_file expected a value for key "
                                               "path but the IPC call used a bytes payload"})

    def test_5c_dialogs_answer_their_own_calls(self):
        folder = os.path.join(self.work, "picked")
        os.mkdir(folder)
        drawing = os.path.join(folder, "A-101.pdf")
        with open(drawing, "wb") as f:
            f.write(b"%PDF-1.7\n" + b"0" * 2048)

        self.driver.start_call("open", "pick_pdf_file")
        find_dialog("Open a drawing")
        # The main loop runs on while the dialog is open: an inline command answers.
        self.assertEqual(self.driver.invoke("get_launch_files"), {"value": []})
        answer_dialog("Open a drawing", drawing)
        self.assertEqual(self.driver.call_result("open"), {"value": drawing})

        self.driver.start_call("cancelled", "pick_save_path",
                               {"suggestedName": "takeoff.csv", "extension": ".CSV"})
        answer_dialog("Save a copy", None)
        self.assertEqual(self.driver.call_result("cancelled"), {"value": None})

        # The suggested name is in the name box: accepting at once answers a path ending in it.
        self.driver.start_call("suggested", "pick_save_path",
                               {"suggestedName": "Sheet A-101 notes.xfdf", "extension": "xfdf"})
        window = find_dialog("Save a copy")
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=20)
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "Return"], check=True, timeout=20)
        suggested = self.driver.call_result("suggested")
        self.assertEqual(os.path.basename(suggested.get("value") or ""), "Sheet A-101 notes.xfdf",
                         suggested)

        # Two dialogs at once, closed in the other order.
        target = os.path.join(folder, "export.csv")
        self.driver.start_call("first", "pick_pdf_file")
        find_dialog("Open a drawing")
        self.driver.start_call("second", "pick_save_path",
                               {"suggestedName": "export.csv", "extension": "csv"})
        answer_dialog("Save a copy", target)
        self.assertEqual(self.driver.call_result("second"), {"value": target})
        answer_dialog("Open a drawing", None)
        self.assertEqual(self.driver.call_result("first"), {"value": None})
        self.assertEqual(os.listdir(folder), ["A-101.pdf"])

    def test_5d_the_check_page_opens_saves_and_exports(self):
        folder = os.path.join(self.work, "by-hand")
        os.mkdir(folder)
        drawing = os.path.join(folder, "S-201.pdf")
        content = b"%PDF-1.7\n" + os.urandom(4096)
        with open(drawing, "wb") as f:
            f.write(content)
        digest = hashlib.sha256(content).hexdigest()
        text = lambda id: self.driver.script(f"return document.getElementById('{id}').textContent")

        self.driver.call("POST", f"/session/{self.driver.session}/element/"
                         f"{self.element('#open-drawing')}/click", {})
        answer_dialog("Open a drawing", drawing)
        self.driver.wait_for("return document.getElementById('drawing').dataset.state === 'open'",
                             "the opened drawing")
        self.assertEqual(text("drawing-path"), drawing)
        self.assertEqual(text("drawing-size"), f"{len(content)} bytes")
        self.assertEqual(text("drawing-read-sha256"), digest)
        self.assertEqual(text("drawing-sha256"), f"{digest} ({len(content)} bytes)")

        self.driver.call("POST", f"/session/{self.driver.session}/element/"
                         f"{self.element('#save-drawing')}/click", {})
        self.driver.wait_for("return document.getElementById('drawing-saved').textContent !== '–'",
                             "the save")
        self.assertEqual(text("drawing-saved"), f"{len(content)} bytes written")
        with open(drawing, "rb") as f:
            self.assertTrue(f.read() == content)

        note = os.path.join(folder, "note.txt")
        self.driver.call("POST", f"/session/{self.driver.session}/element/"
                         f"{self.element('#export-note')}/click", {})
        answer_dialog("Save a copy", note)
        self.driver.wait_for("return document.getElementById('export-result').textContent",
                             "the export")
        with open(note, encoding="utf-8") as f:
            self.assertEqual(f.read(), "Reviewed with Ardel.")
        self.assertEqual(self.driver.script("return window.ardelCheck.errors"), [])

    def test_6_second_start_hands_over(self):
        log_before = self.launch_log()
        second = subprocess.run(
            [OPTIONS.ardel, "second.PDF", "-x.pdf", "ardel://open?url=later", "notes.txt"],
            env=self.env, capture_output=True, text=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr)
        events = self.driver.wait_for(
            "const e = window.ardelCheck.events.filter(e => e.event !== 'menu');"
            "return e.length >= 2 && e", "the second start's events")
        self.assertEqual(events, [
            {"event": "open-pdf", "payload": ["second.PDF"]},
            {"event": "open-share-link", "payload": "ardel://open?url=later"},
        ])
        self.assertEqual(self.driver.invoke("take_deep_link_url"),
                         {"value": "ardel://open?url=later"})
        self.assertEqual(self.driver.invoke("take_deep_link_url"), {"value": None})
        self.assertEqual(self.driver.invoke("get_launch_files"), {"value": []})
        self.assertEqual(self.launch_log(), log_before)
        self.assertEqual(program_windows(), [TITLE])

    def events_after(self, count, total, what):
        """The page's events after the first `count`, once there are `total` of them."""
        return self.driver.wait_for(
            f"const e = window.ardelCheck.events; return e.length >= {total} && e", what)[count:]

    def test_6a_links_opened_through_dbus_arrive_serialized(self):
        before = len(self.driver.script("return window.ardelCheck.events"))
        opened = subprocess.run(
            ["gdbus", "call", "--session", "--dest", APP_ID, "--object-path", APP_PATH,
             "--method", "org.freedesktop.Application.Open",
             "['ardel://open?url=https://example.test/s/a b', 'ardel://open?url=second']",
             "{}"], capture_output=True, text=True, timeout=30)
        self.assertEqual(opened.returncode, 0, opened.stderr)
        self.assertEqual(self.events_after(before, before + 2, "the opened links"), [
            {"event": "open-share-link", "payload": "ardel://open?url=https://example.test/s/a%20b"},
            {"event": "open-share-link", "payload": "ardel://open?url=second"},
        ])
        self.assertEqual(self.driver.invoke("take_deep_link_url"),
                         {"value": "ardel://open?url=second"})
        self.assertEqual(self.driver.invoke("take_deep_link_url"), {"value": None})

        # One link of the call that is not an absolute URL: nothing of the call is sent. The
        # next call through `gapplication launch` then arrives alone.
        subprocess.run(["gdbus", "call", "--session", "--dest", APP_ID, "--object-path", APP_PATH,
                        "--method", "org.freedesktop.Application.Open",
                        "['ardel://open?url=ok', 'relative/link']", "{}"],
                       check=True, capture_output=True, timeout=30)
        launched = subprocess.run(["gapplication", "launch", APP_ID, "ardel://open?url=via launch"],
                                  env=self.env, capture_output=True, text=True, timeout=30)
        self.assertEqual(launched.returncode, 0, launched.stderr)
        self.assertEqual(self.events_after(before + 2, before + 3, "the launched link"), [
            {"event": "open-share-link", "payload": "ardel://open?url=via%20launch"}])
        time.sleep(0.5)
        self.assertEqual(len(self.driver.script("return window.ardelCheck.events")), before + 3)
        self.assertEqual(self.driver.invoke("take_deep_link_url"),
                         {"value": "ardel://open?url=via%20launch"})

        # A drawing opened with the program by a file manager comes as a "file:" URI: it is
        # a drawing to open, not a link, and a text file of the same call is no drawing.
        drawing = os.path.join(self.work, "opened by the desktop.PDF")
        uris = [pathlib.Path(drawing).as_uri(), pathlib.Path(self.work, "notes.txt").as_uri()]
        subprocess.run(["gdbus", "call", "--session", "--dest", APP_ID, "--object-path", APP_PATH,
                        "--method", "org.freedesktop.Application.Open", repr(uris), "{}"],
                       check=True, capture_output=True, timeout=30)
        self.assertEqual(self.events_after(before + 3, before + 4, "the opened drawing"), [
            {"event": "open-pdf", "payload": [drawing]}])
        self.assertEqual(self.driver.invoke("take_deep_link_url"), {"value": None})
        self.assertEqual(program_windows(), [TITLE])

    def test_6aa_the_desktop_opens_links_through_the_installed_entry(self):
        # `gio open` (what xdg-open runs on a GLib desktop) finds the program by the entry's
        # MimeType and, the entry being D-Bus activatable, hands the link over D-Bus.
        env = dict(self.env, XDG_DATA_DIRS=installed_data_dirs(self.work))
        before = len(self.driver.script("return window.ardelCheck.events"))
        opened = subprocess.run(["gio", "open", "ardel://open?url=from the desktop"], env=env,
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(opened.returncode, 0, opened.stderr)
        self.assertEqual(self.events_after(before, before + 1, "the link from gio open"), [
            {"event": "open-share-link", "payload": "ardel://open?url=from%20the%20desktop"}])
        self.assertEqual(self.driver.invoke("take_deep_link_url"),
                         {"value": "ardel://open?url=from%20the%20desktop"})
        self.assertEqual(program_windows(), [TITLE])

    def test_6b_files_dropped_on_the_window_reach_the_page_as_open_pdf(self):
        folder = os.path.join(self.work, "dropped")
        os.makedirs(os.path.join(folder, "x.pdf"))  # a folder whose name ends in .pdf
        for name in ("Plan A.PDF", "notes.txt"):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"%PDF-1.7\n")
        dropped = [os.path.join(folder, name) for name in ("Plan A.PDF", "notes.txt", "x.pdf")]
        # The page itself must not see the files: count the DOM's own drag events.
        self.driver.script("window.domDrags = 0;"
                           "for (const t of ['dragenter', 'dragover', 'drop'])"
                           "  document.addEventListener(t, () => domDrags++, true);")
        before = len(self.driver.script("return window.ardelCheck.events"))
        window = program_window_ids()[0]
        target = window_center(window)
        with DragSource(OPTIONS.drag_source, 1460, 900,
                        [pathlib.Path(p).as_uri() for p in dropped]) as source:
            # Dragged onto the webview and dropped there.
            drag_with_mouse(source.center, [target], release=True)
            source.wait_for_line("end")
            self.assertEqual(self.events_after(before, before + 1, "the dropped files"), [
                {"event": "open-pdf", "payload": [dropped[0], dropped[2]]}])
            # Dragged over the webview and back to where it came from: nothing is sent.
            drag_with_mouse(source.center, [target, (target[0] + 40, target[1] + 30),
                                            source.center], release=True)
            source.wait_for_line("end")
        time.sleep(1)
        self.assertEqual(len(self.driver.script("return window.ardelCheck.events")), before + 1)
        self.assertEqual(self.driver.script("return window.domDrags"), 0)

    def test_7_screenshot(self):
        # Painting follows the page's changes a little later: wait for two frames.
        self.driver.call("POST", f"/session/{self.driver.session}/execute/async", {
            "script": "const done = arguments[0];"
                      "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
            "args": []})
        time.sleep(0.5)
        png = base64.b64decode(self.driver.get("screenshot"))
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        os.makedirs(OPTIONS.artifacts, exist_ok=True)
        path = os.path.join(OPTIONS.artifacts, "ardel-main-window.png")
        with open(path, "wb") as f:
            f.write(png)
        print(f"screenshot: {path}", file=sys.stderr)

    def test_7b_an_outside_page_reaches_neither_store_nor_bridge(self):
        session = f"/session/{self.driver.session}"
        self.driver.call("POST", f"{session}/url", {"url": "data:text/html,<p>outside</p>"})
        try:
            self.assertTrue(self.driver.get("url").startswith("data:"))
            fetched = self.driver.call("POST", f"{session}/execute/async", {
                "script": "const done = arguments[0];"
                          "fetch('ardel-app://localhost/index.html').then("
                          "  (r) => r.text().then((t) => done('read ' + t.length)),"
                          "  (e) => done('refused'));",
                "args": []})
            self.assertEqual(fetched, "refused")
            self.assertIn("error", self.driver.invoke("get_launch_files"))
            # The program's events are not delivered to it either.
            self.driver.script(
                "window.heard = [];"
                "window.__ARDEL_INTERNALS__.listen('open-pdf', (e) => heard.push(e));")
            second = subprocess.run([OPTIONS.ardel, "outside.pdf"], env=self.env, timeout=30)
            self.assertEqual(second.returncode, 0)
            time.sleep(1)
            self.assertEqual(self.driver.script("return window.heard"), [])
        finally:
            # Back to the store's page, which takes the (now empty) launch inputs again.
            self.driver.call("POST", f"{session}/url", {"url": STORE_ORIGIN + "index.html"})
            self.driver.wait_for(
                "return document.body && document.body.dataset.ready === 'true'",
                "the check page after navigating back")
        self.assertEqual(self.driver.script("return window.ardelCheck.launchFiles"), [])

    def test_7c_a_loopback_page_in_the_main_window_is_refused(self):
        page = LoopbackPage()
        session = f"/session/{self.driver.session}"
        self.driver.call("POST", f"{session}/url", {"url": page.address})
        try:
            self.assertEqual(self.driver.get("url"), page.address)
            for name in ["window.set_title", "event.listen", "updater.check", "process.exit",
                         "get_launch_files", "read_pdf_file", "no_such_command"]:
                self.assertEqual(self.driver.invoke(name, {"title": "x", "event": "open-pdf"}),
                                 {"error": f"Command {name} not allowed by ACL"})
            # The channel fetch passes for every page; nothing waits for this one.
            self.assertEqual(self.driver.invoke("channel.fetch", {"channel": 1}), {"value": []})
            self.assertEqual(program_windows(), [TITLE])
        finally:
            page.stop()
            self.driver.call("POST", f"{session}/url", {"url": STORE_ORIGIN + "index.html"})
            self.driver.wait_for(
                "return document.body && document.body.dataset.ready === 'true'",
                "the check page after navigating back")

    def element(self, selector):
        found = self.driver.call("POST", f"/session/{self.driver.session}/element",
                                 {"using": "css selector", "value": selector})
        return next(iter(found.values()))

    def close_requests(self):
        return self.driver.script(
            "return window.ardelCheck.events.filter(e => e.event === 'window:close-requested')"
            ".length")

    def test_8_the_page_decides_the_close_request(self):
        hold = self.element("#hold-close")
        self.driver.call("POST", f"/session/{self.driver.session}/element/{hold}/click", {})
        self.assertEqual(self.driver.invoke("window.close"), {"value": None})
        self.driver.wait_for("return window.ardelCheck.events.some("
                             "e => e.event === 'window:close-requested')", "the close request")
        time.sleep(0.5)
        self.assertEqual(program_windows(), [TITLE])
        self.assertFalse(os.path.exists(self.exit_file))

    def test_8b_the_page_on_screen_during_a_navigation_still_hears_and_decides(self):
        self.assertTrue(self.driver.script("return document.getElementById('hold-close').checked"))
        before = len(self.driver.script("return window.ardelCheck.events"))
        slow = SlowPage()
        # WebDriver may wait for the navigation to end, so the script is started aside.
        navigate = threading.Thread(target=self.driver.script, daemon=True,
                                    args=(f"location.href = {json.dumps(slow.address)};",))
        navigate.start()
        try:
            self.assertTrue(slow.requested.wait(20), "the navigation did not start")
            # The page on screen is still the check page: it hears the program's events...
            second = subprocess.run([OPTIONS.ardel, "during.pdf"], env=self.env, timeout=30)
            self.assertEqual(second.returncode, 0)
            # ...and decides a close request, which it refuses.
            ask_window_to_close(program_window_ids()[0])
            time.sleep(1)
            self.assertEqual(program_windows(), [TITLE])
        finally:
            slow.release.set()
            navigate.join(30)
        self.assertTrue(self.driver.get("url").startswith(STORE_ORIGIN))
        events = self.driver.wait_for(
            f"const e = window.ardelCheck.events; return e.length >= {before + 2} && e",
            "the event and the close request")[before:]
        self.assertEqual(events, [{"event": "open-pdf", "payload": ["during.pdf"]},
                                  {"event": "window:close-requested", "payload": None}])

    def test_9_closing_the_window_ends_the_program_with_0(self):
        hold = self.element("#hold-close")
        self.driver.call("POST", f"/session/{self.driver.session}/element/{hold}/click", {})
        self.assertFalse(self.driver.script("return document.getElementById('hold-close').checked"))
        # Asked a little later, so that this script's result is on its way before the program,
        # and the page with it, ends.
        self.driver.script(
            "setTimeout(() => window.__ARDEL_INTERNALS__.invoke('window.close'), 200);")
        deadline = time.time() + 20
        while not os.path.exists(self.exit_file) and time.time() < deadline:
            time.sleep(0.1)
        with open(self.exit_file) as f:
            self.assertEqual(f.read().strip(), "0")
        self.assertEqual(program_windows(), [])


class Restart(unittest.TestCase):
    """Runs after the instance above has ended: a page asks the program to start again."""

    def test_restart_starts_the_program_again_in_place(self):
        work = tempfile.mkdtemp(prefix="ardel-restart-")
        try:
            exit_file = os.path.join(work, "exit-code")
            wrapper = os.path.join(work, "ardel-wrapper")
            with open(wrapper, "w") as f:
                f.write('#!/bin/sh\n"$ARDEL_E2E_BINARY" "$@"\necho $? > "$ARDEL_E2E_EXIT"\n')
            os.chmod(wrapper, 0o755)
            env = dict(os.environ, TEMP=work, ARDEL_E2E_BINARY=OPTIONS.ardel,
                       ARDEL_E2E_EXIT=exit_file, XDG_DATA_HOME=os.path.join(work, "data"),
                       XDG_CACHE_HOME=os.path.join(work, "cache"))
            port = free_port()
            driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                              stdout=subprocess.DEVNULL)
            try:
                driver = WebDriver(port)
                driver.wait_ready()
                driver.start(wrapper, [AUTOMATION, "first.pdf"])
                driver.wait_for("return document.body && document.body.dataset.ready === 'true'",
                                "the check page")
                log = os.path.join(work, "ardel-launch.log")
                os.remove(log)
                # Asked a little later, so that this script's answer is on its way first.
                driver.script("setTimeout(() => "
                              "window.__ARDEL_INTERNALS__.invoke('process.restart'), 200);")
                # The same process starts again: it writes a new launch log and opens its
                # window, and the wrapper has not seen it end.
                deadline = time.time() + 30
                while not (os.path.exists(log) and program_windows() == [TITLE]):
                    self.assertLess(time.time(), deadline, "the program did not start again")
                    time.sleep(0.1)
                self.assertFalse(os.path.exists(exit_file))
                with open(log, encoding="utf-8") as f:
                    self.assertIn('cold_pdfs=["first.pdf"]', f.read())
                ask_window_to_close(program_window_ids()[0])
                deadline = time.time() + 30
                while not os.path.exists(exit_file):
                    self.assertLess(time.time(), deadline, "the restarted program did not end")
                    time.sleep(0.1)
                with open(exit_file) as f:
                    self.assertEqual(f.read().strip(), "0")
            finally:
                driver_process.terminate()
                driver_process.wait(timeout=10)
                # A program left running would take over the next test's start.
                for window in program_window_ids():
                    found = subprocess.run(["xdotool", "getwindowpid", str(window)],
                                           capture_output=True, text=True)
                    if found.returncode == 0:
                        os.kill(int(found.stdout), 15)
        finally:
            shutil.rmtree(work, ignore_errors=True)


class StartedByTheDesktop(unittest.TestCase):
    """Runs after the instance above has ended: a link opened by the desktop starts the
    installed program through D-Bus activation, on a session bus of its own that knows the
    installed service."""

    def test_gio_open_starts_the_program_as_a_dbus_service(self):
        with tempfile.TemporaryDirectory(prefix="ardel-e2e-activation-") as work:
            temp = os.path.join(work, "temp")
            os.mkdir(temp)
            env = dict(os.environ, TEMP=temp, XDG_DATA_DIRS=installed_data_dirs(work),
                       XDG_DATA_HOME=os.path.join(work, "data"),
                       XDG_CACHE_HOME=os.path.join(work, "cache"))
            env.pop("TMP", None)
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
            # On the new bus: open the link, wait for the program's window, say which process
            # owns the application's name, then end that process.
            script = (
                'gio open "ardel://open?url=cold start" || exit 3\n'
                'for i in $(seq 200); do\n'
                '  xdotool search --onlyvisible --name "^%s$" >/dev/null && break; sleep 0.1\n'
                'done\n'
                'pid=$(gdbus call --session --dest org.freedesktop.DBus'
                ' --object-path /org/freedesktop/DBus'
                ' --method org.freedesktop.DBus.GetConnectionUnixProcessID %s'
                ' | awk "{print \\$2}" | tr -dc 0-9)\n'
                'echo "pid=$pid"\n'
                'xdotool search --onlyvisible --name "^%s$" | head -n1 | sed "s/^/window=/"\n'
                'tr "\\0" " " < /proc/$pid/cmdline | sed "s/^/cmdline=/"; echo\n'
                'kill $pid\n' % (re.escape(TITLE), APP_ID, re.escape(TITLE)))
            run = subprocess.run(["dbus-run-session", "--", "sh", "-c", script], env=env,
                                 capture_output=True, text=True, timeout=90)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            found = dict(line.split("=", 1) for line in run.stdout.splitlines() if "=" in line)
            self.assertTrue(found.get("window"), run.stdout + run.stderr)
            installed = os.path.join(work, "prefix", "bin", "ardel")
            self.assertEqual(found.get("cmdline", "").split(),
                             [installed, "--gapplication-service"])
            with open(os.path.join(temp, "ardel-launch.log"), encoding="utf-8") as f:
                self.assertEqual(f.read(), f"argv={log_list([installed, '--gapplication-service'])}"
                                           f"\ncold_pdfs=[]\n")


class StartWithoutDisplay(unittest.TestCase):
    """Runs after the instance above has ended, so this start is the first instance."""

    def test_no_display_ends_with_101_and_no_log(self):
        with tempfile.TemporaryDirectory() as temp:
            env = dict(os.environ, TEMP=temp)
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
            result = subprocess.run([OPTIONS.ardel, "a.pdf"], env=env, capture_output=True,
                                    text=True, timeout=30)
            self.assertEqual(result.returncode, 101)
            self.assertTrue(result.stderr.startswith("the application's setup failed: "),
                            result.stderr)
            self.assertEqual(os.listdir(temp), [])


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--ardel", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--drag-source", required=True)
    parser.add_argument("--build", required=True, help="the build tree, installed for the desktop")
    OPTIONS, rest = parser.parse_known_args()
    OPTIONS.ardel = os.path.abspath(OPTIONS.ardel)
    suite = unittest.TestSuite()
    loader = unittest.TestLoader()
    suite.addTests(loader.loadTestsFromTestCase(ArdelEndToEnd))
    suite.addTests(loader.loadTestsFromTestCase(Restart))


    suite.addTests(loader.loadTestsFromTestCase(StartedByTheDesktop))
    suite.addTests(loader.loadTestsFromTestCase(StartWithoutDisplay))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
