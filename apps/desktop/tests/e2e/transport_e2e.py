#!/usr/bin/env python3
"""End-to-end test of the message transport of command calls: the page's calls go through the
web-process extension with shared memory, a page that is not local gets nothing, and when the
page reloads or its web process dies in the middle of a large call, the program frees every
descriptor and mapping of the transfer and keeps running. Run like ardel_e2e.py:

    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
        python3 transport_e2e.py --ardel build/apps/desktop/ardel
"""

import argparse
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ardel_e2e import AUTOMATION, STORE_ORIGIN, WebDriver, free_port  # noqa: E402

OPTIONS = None  # set in main()
LARGE = 200 * 1024 * 1024  # the file commands' cap


def program_pid(driver):
    """The running `ardel` that this test's WebDriver (process `driver`) started. Other tests
    run the same program at the same time, so the executable alone does not say which."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                if ppid == driver and os.readlink(f"/proc/{entry}/exe") == OPTIONS.ardel:
                    return int(entry)
            except OSError:
                pass
    raise AssertionError("ardel is not running")


def web_processes(parent):
    """The web processes of WebKit that `parent` started (directly or through a sandbox)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        if name.startswith("WebKitWebProces") and ppid == parent:
            found.append(int(entry))
    return found


def shared_memory_held(pid):
    """The transfer's shared-memory files that `pid` holds open or mapped."""
    held = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("/memfd:ardel-"):
            held.append(target)
    with open(f"/proc/{pid}/maps") as f:
        held += [line.split()[-2] for line in f if "memfd:ardel-" in line]
    return held


class MessageTransport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="ardel-transport-")
        cls.env = dict(os.environ, TEMP=cls.work,
                       XDG_DATA_HOME=os.path.join(cls.work, "data"),
                       XDG_CACHE_HOME=os.path.join(cls.work, "cache"))
        port = free_port()
        cls.driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=cls.env,
                                              stdout=subprocess.DEVNULL)
        cls.driver = WebDriver(port)
        cls.driver.wait_ready()
        cls.driver.start(OPTIONS.ardel, [AUTOMATION])
        cls.wait_ready()
        cls.pid = program_pid(cls.driver_process.pid)
        cls.drawing = os.path.join(cls.work, "Large.pdf")
        cls.content = os.urandom(LARGE)
        with open(cls.drawing, "wb") as f:
            f.write(cls.content)
        cls.driver.call("POST", f"/session/{cls.driver.session}/timeouts", {"script": 120000})

    @classmethod
    def wait_ready(cls):
        cls.driver.wait_for("return document.body && document.body.dataset.ready === 'true'",
                            "the check page", timeout=60)

    @classmethod
    def tearDownClass(cls):
        cls.driver_process.terminate()
        cls.driver_process.wait(timeout=10)
        try:
            # The driver is gone, so the program is found by its own process number.
            if os.readlink(f"/proc/{cls.pid}/exe") == OPTIONS.ardel:
                os.kill(cls.pid, signal.SIGTERM)
        except OSError:
            pass
        shutil.rmtree(cls.work, ignore_errors=True)

    def run_script(self, body, *args):
        return self.driver.call("POST", f"/session/{self.driver.session}/execute/async",
                                {"script": body, "args": list(args)}, timeout=150)

    def wait_until_released(self):
        deadline = time.time() + 30
        while time.time() < deadline and shared_memory_held(self.pid):
            time.sleep(0.2)
        self.assertEqual(shared_memory_held(self.pid), [])

    def test_1_calls_take_the_message_transport(self):
        self.assertEqual(self.driver.script("return typeof window.__ARDEL_TRANSPORT__"),
                         "function")
        empty = os.path.join(self.work, "empty.pdf")
        open(empty, "wb").close()
        result = self.run_script(r"""
const [drawing, empty, done] = arguments;
const invoke = window.__ARDEL_INTERNALS__.invoke;
const settle = (p) => p.then((value) => ({value}), (error) => ({error: String(error)}));
(async () => {
  const bytes = await invoke('read_pdf_file', {path: drawing});
  const digest = Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)),
                            (b) => b.toString(16).padStart(2, '0')).join('');
  new Uint8Array(bytes)[0] ^= 0xff;  // the page owns its copy
  const again = new Uint8Array(await invoke('read_pdf_file', {path: drawing}))[0];
  const none = await invoke('read_pdf_file', {path: empty});
  done({binary: bytes instanceof ArrayBuffer, size: bytes.byteLength, digest,
        first: again, empty: [none instanceof ArrayBuffer, none.byteLength],
        json: await settle(invoke('hash_pdf_file', {path: empty})),
        failed: await settle(invoke('read_pdf_file', {path: 'x.txt'})),
        raw: await settle(invoke('read_pdf_file', new Uint8Array([1, 2, 3]).subarray(1))),
        cyclic: await settle((() => { const a = {}; a.a = a; return invoke('get_launch_files', a); })()),
        text: await settle(invoke('read_pdf_file', {path: '\u00e9\u{1F600}.txt'}))});
})().catch((error) => done({error: String(error)}));""", self.drawing, empty)
        self.assertEqual(result.pop("digest"), hashlib.sha256(self.content).hexdigest())
        self.assertEqual(result.pop("json"), {"value": {
            "sha256": hashlib.sha256(b"").hexdigest(), "size": 0}})
        self.assertTrue(result.pop("cyclic")["error"].startswith(
            "command get_launch_files could not be delivered: TypeError"))
        self.assertEqual(result, {
            "binary": True, "size": LARGE, "first": self.content[0], "empty": [True, 0],
            "failed": {"error": "not a .pdf file: x.txt"},
            "raw": {"error": "command read_pdf_file expected a value for key path but the IPC "
                             "call used a bytes payload"},
            "text": {"error": "not a .pdf file: \u00e9\U0001F600.txt"}})
        self.wait_until_released()

    def test_1b_long_strings_arrive_as_they_were_sent(self):
        # Strings of a megabyte and more go beside the JSON text; read_pdf_file's refusal of a
        # path that is not a drawing repeats the path, so the page sees what arrived.
        result = self.run_script(r"""
const done = arguments[0];
const invoke = window.__ARDEL_INTERNALS__.invoke;
const settle = (p) => p.then((value) => ({value}), (error) => ({error: String(error)}));
const long = (unit) => unit.repeat(Math.ceil((1 << 20) / unit.length) + 7);
const echoes = async (args, path) =>
  (await settle(invoke('read_pdf_file', args))).error === 'not a .pdf file: ' + path;
(async () => {
  const plain = long('A');
  const marks = long('a"b\\c\n\t\u0001\u001f\u007f/');
  const wide = long('\u00e9\u{1F600}\u4e2d');
  const surrogate = long('x') + '\ud800';
  done({
    plain: await echoes({path: plain}, plain),
    marks: await echoes({path: marks, tab: 3}, marks),
    wide: await echoes({tab: 3, path: wide}, wide),
    beside: await echoes({pad: plain, path: 'x.txt', more: marks}, 'x.txt'),
    nested: await echoes({path: 'y.txt', inner: {deep: [plain, wide]}}, 'y.txt'),
    // Not well formed: the JSON text escapes the lone half, as for a short string.
    lone: (await settle(invoke('read_pdf_file', {path: surrogate}))).error,
    lone_short: (await settle(invoke('read_pdf_file', {path: '\ud800'}))).error,
  });
})().catch((error) => done({error: String(error)}));""")
        lone, lone_short = result.pop("lone"), result.pop("lone_short")
        self.assertEqual(lone, lone_short)
        self.assertEqual(result, {"plain": True, "marks": True, "wide": True, "beside": True,
                                  "nested": True})
        self.wait_until_released()

    def test_2_a_page_that_is_not_local_gets_no_bytes(self):
        session = f"/session/{self.driver.session}"
        self.driver.call("POST", f"{session}/url", {"url": "data:text/html,<p>outside</p>"})
        try:
            result = self.run_script("""
const [path, done] = arguments;
const settle = (p) => p.then((value) => ({value: String(value)}), (error) => ({error: String(error)}));
(async () => done({
  invoke: await settle(window.__ARDEL_INTERNALS__.invoke('read_pdf_file', {path})),
  direct: await settle(window.__ARDEL_TRANSPORT__('read_pdf_file', false, JSON.stringify({path}))),
}))();""", self.drawing)
            refused = {"error": "Command read_pdf_file not allowed by ACL"}
            self.assertEqual(result, {"invoke": refused, "direct": refused})
        finally:
            self.driver.call("POST", f"{session}/url", {"url": STORE_ORIGIN + "index.html"})
            self.wait_ready()

    def test_3_a_reload_in_the_middle_of_a_transfer_leaves_nothing_behind(self):
        text_call = """
const [path, data] = arguments;
window.__ARDEL_INTERNALS__.invoke('read_pdf_file', {path});
window.__ARDEL_INTERNALS__.invoke('hash_pdf_file', {path, pad: data});
setTimeout(() => location.reload(), 50);"""
        self.driver.script(text_call, self.drawing, "A" * (64 * 1024 * 1024))
        time.sleep(1)
        self.wait_ready()
        self.wait_until_released()
        hashed = self.run_script("""
const [path, done] = arguments;
window.__ARDEL_INTERNALS__.invoke('hash_pdf_file', {path}).then(done, (e) => done(String(e)));""",
                                 self.drawing)
        self.assertEqual(hashed, {"sha256": hashlib.sha256(self.content).hexdigest(),
                                  "size": LARGE})

    def test_4_a_killed_web_process_leaves_the_program_running_and_clean(self):
        before = len(os.listdir(f"/proc/{self.pid}/fd"))
        processes = web_processes(self.pid)
        self.assertTrue(processes, "no web process found")
        self.driver.script("const [path] = arguments;"
                           "window.__ARDEL_INTERNALS__.invoke('read_pdf_file', {path});",
                           self.drawing)
        time.sleep(0.3)
        for process in processes:
            os.kill(process, signal.SIGKILL)
        self.wait_until_released()
        time.sleep(1)
        self.assertLessEqual(len(os.listdir(f"/proc/{self.pid}/fd")), before)
        # Still running and answering: a second start hands its arguments over and ends with 0.
        second = subprocess.run([OPTIONS.ardel, "after.pdf"], env=self.env, timeout=30)
        self.assertEqual(second.returncode, 0)
        self.assertEqual(program_pid(self.driver_process.pid), self.pid)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--ardel", required=True)
    OPTIONS, _ = parser.parse_known_args()
    OPTIONS.ardel = os.path.realpath(OPTIONS.ardel)
    suite = unittest.TestLoader().loadTestsFromTestCase(MessageTransport)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
