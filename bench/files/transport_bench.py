#!/usr/bin/env python3
"""Transport benchmark: how long reading a 200 MiB drawing into the page and saving it back take
through `ardel`'s bridge (the message transport with shared memory, and the old IPC-scheme
fetch), beside WebKit's raw paths in a bare window and beside `cp` + `sync` of the same bytes.
All in one run, alternating, under one virtual display; see TRANSPORT.md."""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "apps", "desktop", "tests", "e2e"))
from ardel_e2e import PAGE_BASE64, WebDriver, free_port  # noqa: E402

MIB = 1024 * 1024

CALLS = PAGE_BASE64 + r"""
const [kind, step, path, target, done] = arguments;
const invoke = window.__ARDEL_INTERNALS__.invoke;
const ipc = (name, args) => fetch('ardel-ipc://localhost/' + name, {
  method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(args)});
(async () => {
  const t = performance.now();
  if (step === 'read') {
    const bytes = kind === 'message' ? await invoke('read_pdf_file', {path})
                                     : await (await ipc('read_pdf_file', {path})).arrayBuffer();
    const seconds = (performance.now() - t) / 1000;
    window.text = toBase64(bytes);  // what the page hands to the save, not timed
    return done({seconds, size: bytes.byteLength});
  }
  const args = {path: target, dataBase64: window.text};
  const saved = kind === 'message' ? await invoke('save_pdf_file', args)
                                   : await (await ipc('save_pdf_file', args)).json();
  const seconds = (performance.now() - t) / 1000;
  window.text = null;
  done({seconds, size: saved});
})().catch((error) => done({error: String(error)}));"""

RAW_PATHS = r"""
const [size, done] = arguments;
(async () => {
  const out = {};
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i += 4096) bytes[i] = i & 0xff;
  let text = 'A'.repeat(size);
  let t = performance.now();
  await (await fetch('bench://localhost/sink', {method: 'POST', body: bytes})).text();
  out.scheme_post = (performance.now() - t) / 1000;
  t = performance.now();
  const got = await (await fetch('bench://localhost/source?' + size)).arrayBuffer();
  out.scheme_response = (performance.now() - t) / 1000;
  out.size = got.byteLength;
  t = performance.now();
  await window.webkit.messageHandlers.bench.postMessage(text);
  out.message_string = (performance.now() - t) / 1000;
  t = performance.now();
  await window.webkit.messageHandlers.bench.postMessage(bytes.buffer);
  out.message_arraybuffer = (performance.now() - t) / 1000;
  done(out);
})().catch((error) => done({error: String(error)}));"""


def start(driver_port, binary, args, env):
    process = subprocess.Popen(["WebKitWebDriver", f"--port={driver_port}"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    driver = WebDriver(driver_port)
    driver.wait_ready()
    driver.start(binary, args)
    driver.call("POST", f"/session/{driver.session}/timeouts", {"script": 600000})
    return process, driver


def program_pid(binary):
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == binary:
                    return int(entry)
            except OSError:
                pass
    return None


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def cp_sync(source, target):
    if os.path.exists(target):
        os.remove(target)
    t = time.perf_counter()
    subprocess.run(["cp", source, target], check=True)
    subprocess.run(["sync", target], check=True)
    return time.perf_counter() - t


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ardel", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--mib", type=int, default=200)
    options = parser.parse_args()
    ardel = os.path.realpath(options.ardel)
    size = options.mib * MIB
    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    drawing = os.path.join(options.work, "drawing.pdf")
    with open(drawing, "wb") as f:
        f.write(os.urandom(size))
    target = os.path.join(options.work, "saved.pdf")
    shutil.copy(drawing, target)
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(options.work, "data"),
               XDG_CACHE_HOME=os.path.join(options.work, "cache"), TEMP=options.work)

    samples = {}

    def add(name, value):
        samples.setdefault(name, []).append(value)

    process, driver = start(free_port(), ardel, ["--automation"], env)
    driver.wait_for("return document.body && document.body.dataset.ready === 'true'",
                    "the check page", timeout=60)
    pid = program_pid(ardel)
    bare_process, bare = start(free_port(), options.bare, ["--automation"], env)
    bare.wait_for("return document.title === 'bare transport'", "the bare page", timeout=60)
    try:
        for round_number in range(options.rounds + 1):  # the first round warms up
            record = round_number > 0
            unit = cp_sync(drawing, os.path.join(options.work, "copy.pdf"))
            for kind in ("message", "scheme"):
                for step in ("read", "save"):
                    with open(f"/proc/{pid}/clear_refs", "w") as f:
                        f.write("5")  # the peak memory counts from here
                    before = status_kib(pid, "VmRSS")
                    result = driver.call("POST", f"/session/{driver.session}/execute/async", {
                        "script": CALLS, "args": [kind, step, drawing, target]}, timeout=900)
                    if "error" in result or result["size"] != size:
                        raise SystemExit(f"{kind} {step}: {result}")
                    if record:
                        add(f"{kind}_{step}", result["seconds"])
                        add(f"{kind}_{step}_peak_mib", status_kib(pid, "VmHWM") / 1024)
                        add(f"{kind}_{step}_rss_before_mib", before / 1024)
            raw = bare.call("POST", f"/session/{bare.session}/execute/async",
                            {"script": RAW_PATHS, "args": [size]}, timeout=900)
            if "error" in raw:
                raise SystemExit(f"raw paths: {raw}")
            if record:
                add("cp_sync", unit)
                for key in ("scheme_post", "scheme_response", "message_string",
                            "message_arraybuffer"):
                    add(f"raw_{key}", raw[key])
            print(f"round {round_number}{'' if record else ' (warm-up)'} done", file=sys.stderr)
    finally:
        for p in (process, bare_process):
            p.terminate()
            p.wait(timeout=10)
        for binary in (ardel, os.path.realpath(options.bare)):
            if (left := program_pid(binary)) is not None:
                os.kill(left, 15)

    medians = {k: statistics.median(v) for k, v in samples.items()}
    unit = medians["cp_sync"]
    rows = [
        ("cp + sync of the same bytes (the unit)", "cp_sync"),
        ("ardel, read_pdf_file, message transport (chosen)", "message_read"),
        ("ardel, save_pdf_file, message transport (chosen)", "message_save"),
        ("ardel, read_pdf_file, IPC scheme fetch (before)", "scheme_read"),
        ("ardel, save_pdf_file, IPC scheme fetch (before)", "scheme_save"),
        ("bare WebKit, custom-scheme POST body, page to program", "raw_scheme_post"),
        ("bare WebKit, custom-scheme response, program to page", "raw_scheme_response"),
        ("bare WebKit, script message with reply, a string", "raw_message_string"),
        ("bare WebKit, script message with reply, an ArrayBuffer", "raw_message_arraybuffer"),
    ]
    print(f"\n{options.mib} MiB, {options.rounds} rounds, medians (min-max), ratio to cp + sync")
    print("| path | seconds | × cp + sync |\n|---|---|---|")
    for label, key in rows:
        values = samples[key]
        print(f"| {label} | {medians[key]:.2f} ({min(values):.2f}–{max(values):.2f}) "
              f"| {medians[key] / unit:.1f} |")
    print("\npeak memory of ardel (VmHWM, reset before each call), median MiB: ")
    for kind in ("message", "scheme"):
        for step in ("read", "save"):
            print(f"  {kind} {step}: peak {medians[f'{kind}_{step}_peak_mib']:.0f}, "
                  f"resident before {medians[f'{kind}_{step}_rss_before_mib']:.0f}")
    os.makedirs(os.path.dirname(options.out), exist_ok=True)
    with open(options.out, "w") as f:
        json.dump({"mib": options.mib, "samples": samples, "medians": medians}, f, indent=1)
    shutil.rmtree(options.work, ignore_errors=True)


if __name__ == "__main__":
    main()
