#!/usr/bin/env python3
"""End-to-end test of text recognition in `ardel`: the check page renders tiles with known
text, sends them through the bridge to `ocr_images`, and the real sidecar (staged by the
build) reads them. Also runs many requests at once and measures the memory of the whole
process tree. Run under a virtual display and a private D-Bus session:

    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \\
        python3 ocr_e2e.py --ardel build/apps/desktop/ardel --artifacts build/test-artifacts
"""

import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from ardel_e2e import AUTOMATION, WebDriver, free_port

OPTIONS = None  # set in main()

# Draws each text black on a white canvas of its own and answers the PNGs as base64.
RENDER_TILES = """
const [texts, width, height, size] = arguments;
return texts.map((text) => {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, width, height);
  context.fillStyle = '#000000';
  context.font = `bold ${size}px "DejaVu Sans"`;
  context.textBaseline = 'middle';
  context.fillText(text, Math.round(size * 0.6), Math.round(height / 2));
  return canvas.toDataURL('image/png').replace(/^data:image\\/png;base64,/, '');
});
"""

TILE_TEXTS = ["FIRST FLOOR PLAN", "DOOR SCHEDULE", "SECTION A-A"]
# Sixteen labels for the requests under load.
LOAD_TEXTS = ["GRID LINE %s" % letter for letter in "ABCDEFGHJKLMNPQR"]
REQUESTS = 20
TILE_WIDTH, TILE_HEIGHT = 560, 120
# The recognition runtime's threads per sidecar: many sidecars at once share the machine.
SIDECAR_THREADS = "2"


def packed(texts):
    return ["".join(text.split()) for text in texts]


def process_table():
    """pid -> (parent pid, state, resident KiB, proportional KiB, exe) of every process."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
            fields = stat[stat.rindex(")") + 2:].split()
            rss = pss = 0
            with open(f"/proc/{name}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        rss = int(line.split()[1])
            try:
                with open(f"/proc/{name}/smaps_rollup") as f:
                    for line in f:
                        if line.startswith("Pss:"):
                            pss = int(line.split()[1])
            except OSError:
                pass
            try:
                exe = os.readlink(f"/proc/{name}/exe")
            except OSError:
                exe = ""
            table[int(name)] = (int(fields[1]), fields[0], rss, pss, exe)
        except (OSError, ValueError):
            continue  # the process ended while it was read
    return table


def tree_of(root, table):
    """The pids of `root` and all its descendants."""
    children = {}
    for pid, (parent, *_rest) in table.items():
        children.setdefault(parent, []).append(pid)
    found, stack = [], [root]
    while stack:
        pid = stack.pop()
        if pid in table:
            found.append(pid)
            stack.extend(children.get(pid, []))
    return found


class MemorySampler:
    """Samples the summed memory of a process tree until stopped; keeps the peaks."""

    def __init__(self, root):
        self.root = root
        self.peak_rss = self.peak_pss = 0
        self.most_sidecars = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            table = process_table()
            tree = tree_of(self.root, table)
            self.peak_rss = max(self.peak_rss, sum(table[p][2] for p in tree))
            self.peak_pss = max(self.peak_pss, sum(table[p][3] for p in tree))
            sidecars = sum(1 for p in tree if "ardel-ocr" in table[p][4])
            self.most_sidecars = max(self.most_sidecars, sidecars)
            time.sleep(0.05)

    def finish(self):
        self.stop.set()
        self.thread.join(10)


class OcrEndToEnd(unittest.TestCase):
    """One running instance; the tests run in name order."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="ardel-ocr-e2e-")
        # The program's temporary folder, where its work folders go.
        cls.temp = os.path.join(cls.work, "temp")
        os.mkdir(cls.temp)
        cls.env = dict(os.environ, TEMP=cls.temp, TMPDIR=cls.temp, OMP_NUM_THREADS=SIDECAR_THREADS,
                       XDG_DATA_HOME=os.path.join(cls.work, "data"),
                       XDG_CACHE_HOME=os.path.join(cls.work, "cache"))
        cls.env.pop("TMP", None)
        port = free_port()
        cls.driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=cls.env,
                                              stdout=subprocess.DEVNULL)
        cls.driver = WebDriver(port)
        cls.driver.wait_ready()
        cls.driver.start(OPTIONS.ardel, [AUTOMATION])
        cls.driver.wait_for("return document.body && document.body.dataset.ready === 'true'",
                            "the check page")
        cls.driver.call("POST", f"/session/{cls.driver.session}/timeouts", {"script": 280000})
        table = process_table()
        ardel = os.path.realpath(OPTIONS.ardel)
        cls.ardel_pid = next(pid for pid, row in table.items() if row[4] == ardel)

    @classmethod
    def tearDownClass(cls):
        cls.driver_process.terminate()
        cls.driver_process.wait(timeout=10)
        shutil.rmtree(cls.work, ignore_errors=True)

    def render(self, texts, width=TILE_WIDTH, height=TILE_HEIGHT, size=40):
        tiles = self.driver.script(RENDER_TILES, texts, width, height, size)
        self.assertIsInstance(tiles, list, tiles)
        return tiles

    def element(self, selector):
        found = self.driver.call("POST", f"/session/{self.driver.session}/element",
                                 {"using": "css selector", "value": selector})
        return next(iter(found.values()))

    def assert_nothing_left(self):
        self.assertEqual([n for n in os.listdir(self.temp) if n.startswith("ardel-ocr-")], [])
        # A child that has just ended may wait a moment for its parent to collect it (WebKit's
        # own helpers are collected by the main loop); one that is still there after a few
        # seconds was left behind.
        deadline = time.time() + 5
        while True:
            table = process_table()
            left = [(pid, table[pid][1], table[pid][4]) for pid in tree_of(self.ardel_pid, table)
                    if "ardel-ocr" in table[pid][4] or table[pid][1] == "Z"]
            if not left or time.time() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual(left, [])

    def texts_by_index(self, report):
        """Each image entry's text by its index, without white space: where the engine breaks
        words is its own business, tested with the engine."""
        return {entry["index"]: "".join("".join(line["text"].split()) for line in entry["lines"])
                for entry in report["images"]}

    def test_1_three_tiles_come_back_with_their_lines(self):
        tiles = self.render(TILE_TEXTS)
        result = self.driver.invoke("ocr_images", {"images": tiles, "minText": 1})
        self.assertIn("value", result, result)
        report = result["value"]
        self.assertEqual(report["version"], 1)
        self.assertEqual((report["skipped"], report["errors"]), ([], []))
        self.assertEqual([entry["index"] for entry in report["images"]], [0, 1, 2])
        for entry in report["images"]:
            self.assertTrue(entry["image"].endswith("tile-%03d.png" % entry["index"]), entry)
            self.assertEqual((entry["width"], entry["height"]), (TILE_WIDTH, TILE_HEIGHT))
        self.assertEqual(self.texts_by_index(report), dict(enumerate(packed(TILE_TEXTS))))
        self.assert_nothing_left()

    def test_2_the_check_page_reads_picked_tiles(self):
        folder = os.path.join(self.work, "tiles")
        os.mkdir(folder)
        paths = []
        for number, tile in enumerate(self.render(TILE_TEXTS)):
            paths.append(os.path.join(folder, "sheet-%d.png" % number))
            with open(paths[-1], "wb") as f:
                f.write(base64.b64decode(tile))
        picker = self.element("#ocr-tiles")
        self.driver.call("POST", f"/session/{self.driver.session}/element/{picker}/value",
                         {"text": "\n".join(paths)})
        self.driver.call("POST", f"/session/{self.driver.session}/element/"
                         f"{self.element('#ocr-recognise')}/click", {})
        self.driver.wait_for("return document.getElementById('ocr-lines').dataset.state === 'done'",
                             "the recognised lines", timeout=120)
        shown = self.driver.script("return Array.from(document.querySelectorAll('#ocr-lines li'),"
                                   " (li) => li.textContent)")
        self.assertEqual(["".join(line.split()) for line in shown],
                         ["sheet-%d.png:%s" % (n, text) for n, text in enumerate(packed(TILE_TEXTS))])
        self.assertEqual(self.driver.script("return window.ardelCheck.errors"), [])
        self.assert_nothing_left()

    def test_3_refusals_reach_the_page(self):
        tiles = self.render(TILE_TEXTS[:1])
        cases = [
            ({"images": []}, "OCR was asked to read no images."),
            ({"images": tiles * 65},
             "OCR was asked to read 65 images at once; the limit is 64 tiles."),
            ({"images": tiles + ["R0lGODlh"]}, "tile 1 is not a PNG image."),
            ({"images": tiles, "minText": -1},
             "invalid args `minText` for command `ocr_images`: invalid value: integer `-1`, "
             "expected an unsigned 32-bit integer"),
        ]
        for arguments, message in cases:
            with self.subTest(message=message):
                self.assertEqual(self.driver.invoke("ocr_images", arguments), {"error": message})
        self.assert_nothing_left()

    def test_4_overlapping_requests_under_load(self):
        tiles = self.render(LOAD_TEXTS)
        # Request r sends the tiles turned by r places, so each request's indexes differ.
        self.driver.script("window.loadTiles = arguments[0];", tiles)
        sampler = MemorySampler(self.ardel_pid)
        started = time.time()
        try:
            results = self.driver.call("POST", f"/session/{self.driver.session}/execute/async", {
                "script": "const [requests, done] = arguments; const tiles = window.loadTiles;"
                          "const calls = [];"
                          "for (let r = 0; r < requests; r++) {"
                          "  const images = tiles.slice(r % tiles.length)"
                          "    .concat(tiles.slice(0, r % tiles.length));"
                          "  calls.push(window.__ARDEL_INTERNALS__.invoke('ocr_images',"
                          "    {images, minText: 1}).then((value) => ({value}),"
                          "    (error) => ({error: String(error)})));"
                          "}"
                          "Promise.all(calls).then(done);",
                "args": [REQUESTS]}, timeout=290)
        finally:
            sampler.finish()
        elapsed = time.time() - started
        self.assertEqual(len(results), REQUESTS)
        for r, result in enumerate(results):
            with self.subTest(request=r):
                self.assertIn("value", result, result)
                shift = r % len(LOAD_TEXTS)
                expected = LOAD_TEXTS[shift:] + LOAD_TEXTS[:shift]
                self.assertEqual(self.texts_by_index(result["value"]),
                                 dict(enumerate(packed(expected))))
        self.assert_nothing_left()
        figures = {"requests": REQUESTS, "tiles_per_request": len(LOAD_TEXTS),
                   "sidecar_threads": int(SIDECAR_THREADS),
                   "seconds": round(elapsed, 1), "peak_rss_mib": round(sampler.peak_rss / 1024),
                   "peak_pss_mib": round(sampler.peak_pss / 1024),
                   "most_sidecars_at_once": sampler.most_sidecars}
        os.makedirs(OPTIONS.artifacts, exist_ok=True)
        with open(os.path.join(OPTIONS.artifacts, "ocr-load.json"), "w") as f:
            json.dump(figures, f, indent=2)
        print(f"under load: {json.dumps(figures)}", file=sys.stderr)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--ardel", required=True)
    parser.add_argument("--artifacts", required=True)
    OPTIONS, _ = parser.parse_known_args()
    OPTIONS.ardel = os.path.abspath(OPTIONS.ardel)
    suite = unittest.TestLoader().loadTestsFromTestCase(OcrEndToEnd)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
