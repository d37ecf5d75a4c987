#!/usr/bin/env python3
"""Start-up benchmark: time from exec to the page's load event, `ardel` against a bare
WebKitGTK window that loads the same page from memory, alternating, in one run.

Both programs are started by WebKitWebDriver with their test-only automation switch; the
start time is taken just before the session request that makes WebDriver exec the program,
and the load event's time is the page's own performance.timing.loadEventStart (wall clock).
Run under a virtual display and a private D-Bus session (see README.md)."""

import argparse
import json
import os
import socket
import statistics
import subprocess
import tempfile
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, env):
        port = free_port()
        self.base = f"http://127.0.0.1:{port}"
        self.process = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            try:
                urllib.request.urlopen(self.base + "/status", timeout=1)
                return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("WebKitWebDriver did not start")

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as response:
                return json.loads(response.read())["value"]
        except urllib.error.HTTPError as error:
            return json.loads(error.read())["value"]

    def close(self):
        self.process.terminate()
        self.process.wait()


def ardel_gone():
    """Whether no instance of ardel holds its bus name any more."""
    reply = subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
         "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
         "com.quorvex.studio"], capture_output=True, text=True)
    return "false" in reply.stdout


def measure(driver, binary, args):
    """Milliseconds from the session request (WebDriver execs the program) to the load event."""
    start = time.time() * 1000.0
    value = driver.call("POST", "/session", {"capabilities": {"alwaysMatch": {
        "webkitgtk:browserOptions": {"binary": binary, "args": args}}}})
    session = value["sessionId"]
    script = {"script": "return document.readyState === 'complete' && "
                        "performance.timing.loadEventStart", "args": []}
    loaded = 0
    for _ in range(400):
        loaded = driver.call("POST", f"/session/{session}/execute/sync", script)
        if loaded:
            break
        time.sleep(0.025)
    driver.call("DELETE", f"/session/{session}")
    if not loaded:
        raise SystemExit(f"{binary}: the page did not load")
    return loaded - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ardel", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--page", required=True, help="the front end's dist folder")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--out", help="write the samples as JSON here")
    options = parser.parse_args()

    work = tempfile.mkdtemp(prefix="ardel-bench-")
    env = dict(os.environ, TEMP=work, XDG_DATA_HOME=os.path.join(work, "data"),
               XDG_CACHE_HOME=os.path.join(work, "cache"))
    driver = Driver(env)
    programs = {
        "ardel": (options.ardel, ["--automation"]),
        "bare WebKitGTK": (options.bare, ["--automation", options.page]),
    }
    samples = {name: [] for name in programs}
    try:
        for run in range(options.runs + 1):  # the first round warms caches and is dropped
            for name, (binary, args) in programs.items():
                while name == "ardel" and not ardel_gone():
                    time.sleep(0.05)
                elapsed = measure(driver, binary, args)
                if run > 0:
                    samples[name].append(elapsed)
                time.sleep(0.3)
    finally:
        driver.close()

    medians = {name: statistics.median(values) for name, values in samples.items()}
    ratio = medians["ardel"] / medians["bare WebKitGTK"]
    for name, values in samples.items():
        print(f"{name:>15}: median {medians[name]:7.1f} ms  min {min(values):7.1f}  "
              f"max {max(values):7.1f}  ({len(values)} runs)")
    print(f"{'ratio':>15}: {ratio:.3f} (target at most 1.2)")
    if options.out:
        os.makedirs(os.path.dirname(os.path.abspath(options.out)), exist_ok=True)
        with open(options.out, "w") as f:
            json.dump({"samples_ms": samples, "median_ms": medians, "ratio": ratio}, f, indent=2)


if __name__ == "__main__":
    main()
