#!/usr/bin/env python3
"""File commands benchmark: hash_pdf_file and the body of save_pdf_file on 200 MiB, side by side
with `openssl dgst -sha256`, `sha256sum`, and `cp` followed by `sync` of the copy.

Prepares the files once, warms the page cache, then runs the commands in turn, rotating their
order from run to run, and prints medians and ratios. Every command is timed as a whole process
from Python; the save is also timed inside files_bench around save_pdf_file alone (the base64
text is mapped before that timer starts), and checked against the whole-process time less a run
that only maps the text.
"""

import argparse
import base64
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

SIZE = 200 * 1024 * 1024
PIECE = 8 * 1024 * 1024


# Kernel time of the commands run so far, by command name (see `run`).
KERNEL_TIME = {}


def run(command, name=None):
    """Runs `command`; answers its wall time in seconds and its standard output. Its kernel
    time is added to KERNEL_TIME[name] when a name is given."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_stime
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({done.returncode}): {done.stderr.strip()}")
    if name:
        KERNEL_TIME.setdefault(name, []).append(
            resource.getrusage(resource.RUSAGE_CHILDREN).ru_stime - before)
    return elapsed, done.stdout


def write_random(path, size):
    with open(path, "wb") as out:
        left = size
        while left:
            piece = os.urandom(min(PIECE, left))
            out.write(piece)
            left -= len(piece)


def prepare(work):
    os.makedirs(work, exist_ok=True)
    files = {name: os.path.join(work, name)
             for name in ("hashed.pdf", "drawing.pdf", "new.bin", "new.b64", "copy.pdf")}
    for name in ("hashed.pdf", "drawing.pdf", "new.bin"):
        if not os.path.exists(files[name]) or os.path.getsize(files[name]) != SIZE:
            write_random(files[name], SIZE)
    with open(files["new.bin"], "rb") as source:
        text = base64.b64encode(source.read())
    if not os.path.exists(files["new.b64"]) or os.path.getsize(files["new.b64"]) != len(text):
        with open(files["new.b64"], "wb") as out:
            out.write(text)
    return files


def cp_and_sync(source, copy):
    """The peer of a save: copy the decoded bytes, then flush the copy to disk."""
    copied, _ = run(["cp", source, copy], "cp")
    synced, _ = run(["sync", copy], "sync")
    return copied + synced, ""


def field(output, name):
    for line in output.splitlines():
        if line.startswith(name + " "):
            return float(line.split()[1])
    sys.exit(f"no '{name}' in output: {output!r}")


def summary(samples):
    return {"median": statistics.median(samples), "min": min(samples), "max": max(samples),
            "samples": samples}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", required=True, help="the files_bench program")
    parser.add_argument("--work", required=True, help="folder for the 200 MiB files")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--keep", action="store_true", help="keep the files for the next run")
    parser.add_argument("--out", help="write the samples here as JSON")
    options = parser.parse_args()

    files = prepare(options.work)
    bench = options.bench
    commands = {
        "hash_pdf_file": lambda: run([bench, "hash", files["hashed.pdf"]], "hash_pdf_file"),
        "openssl dgst -sha256": lambda: run(["openssl", "dgst", "-sha256", files["hashed.pdf"]],
                                            "openssl dgst -sha256"),
        "sha256sum": lambda: run(["sha256sum", files["hashed.pdf"]], "sha256sum"),
        "save_pdf_file": lambda: run([bench, "save", files["drawing.pdf"], files["new.b64"]],
                                     "save_pdf_file"),
        "map only": lambda: run([bench, "map", files["new.b64"]], "map only"),
        "cp + sync": lambda: cp_and_sync(files["new.bin"], files["copy.pdf"]),
        "decode_base64": lambda: run([bench, "decode", files["new.b64"]], "decode_base64 (twice)"),
    }

    # Warm the page cache and check that the commands agree before anything is timed.
    for path in files.values():
        if os.path.exists(path):
            subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)
    ours = commands["hash_pdf_file"]()[1].split()[0]
    theirs = commands["openssl dgst -sha256"]()[1].split()[-1]
    if ours != theirs:
        sys.exit(f"hash_pdf_file says {ours}, openssl says {theirs}")
    commands["save_pdf_file"]()
    commands["cp + sync"]()
    saved = run(["sha256sum", files["drawing.pdf"]])[1].split()[0]
    meant = run(["sha256sum", files["new.bin"]])[1].split()[0]
    if saved != meant:
        sys.exit("the saved drawing is not the decoded text")

    KERNEL_TIME.clear()
    names = list(commands)
    samples = {name: [] for name in names}
    samples["save_pdf_file body"] = []
    samples["decode_base64 reused memory"] = []
    for number in range(options.runs):
        order = names[number % len(names):] + names[:number % len(names)]
        for name in order:
            elapsed, output = commands[name]()
            if name == "decode_base64":
                samples[name].append(field(output, "fresh"))
                samples["decode_base64 reused memory"].append(field(output, "reused"))
                continue
            samples[name].append(elapsed)
            if name == "save_pdf_file":
                samples["save_pdf_file body"].append(field(output, "body"))

    result = {name: summary(values) for name, values in samples.items()}
    median = {name: value["median"] for name, value in result.items()}
    median["save_pdf_file by subtraction"] = median["save_pdf_file"] - median["map only"]
    print(f"{options.runs} runs of each on {SIZE} bytes ({SIZE * 4 // 3 + 4} bytes of base64 text):")
    print(f"  {'command':34} {'median':>9} {'min':>9} {'max':>9}")
    for name, value in result.items():
        print(f"  {name:34} {value['median'] * 1000:7.1f}ms {value['min'] * 1000:7.1f}ms"
              f" {value['max'] * 1000:7.1f}ms")
    print(f"  {'save_pdf_file by subtraction':34} {median['save_pdf_file by subtraction'] * 1000:7.1f}ms")
    # The kernel's share shows where a slow first touch of memory goes (page zeroing, copies
    # into new page-cache pages).
    print("kernel time per process, median:")
    for name, values in KERNEL_TIME.items():
        print(f"  {name:34} {statistics.median(values) * 1000:7.1f}ms")
    ratios = {
        "hash_pdf_file / openssl (target <= 1.2)":
            median["hash_pdf_file"] / median["openssl dgst -sha256"],
        "hash_pdf_file / sha256sum": median["hash_pdf_file"] / median["sha256sum"],
        "save body / cp + sync (target <= 1.5)":
            median["save_pdf_file body"] / median["cp + sync"],
        "save by subtraction / cp + sync":
            median["save_pdf_file by subtraction"] / median["cp + sync"],
        "decoder share of the save body (fresh memory)":
            median["decode_base64"] / median["save_pdf_file body"],
        "decoder share of the save body (reused memory)":
            median["decode_base64 reused memory"] / median["save_pdf_file body"],
    }
    print("ratios of medians:")
    for name, value in ratios.items():
        print(f"  {name:48} {value:5.2f}")
    if options.out:
        os.makedirs(os.path.dirname(options.out), exist_ok=True)
        with open(options.out, "w") as out:
            json.dump({"size": SIZE, "runs": options.runs, "commands": result,
                       "kernel_time": {name: summary(values) for name, values in KERNEL_TIME.items()},
                       "ratios": ratios}, out, indent=2)
    if not options.keep:
        shutil.rmtree(options.work)


if __name__ == "__main__":
    main()
