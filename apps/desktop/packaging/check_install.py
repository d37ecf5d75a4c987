#!/usr/bin/env python3
"""Installs the desktop component into a scratch prefix and checks what a desktop needs from it:
the program, a valid desktop entry named after the D-Bus name that opens PDFs and "ardel:"
links through D-Bus activation, and the D-Bus service that starts the program for it."""
import argparse
import configparser
import os
import shutil
import subprocess
import sys
import tempfile


def read_entry(path, group):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str  # keys are case-sensitive
    with open(path, encoding="utf-8") as file:
        parser.read_file(file)
    return parser[group]


def main():
    options = argparse.ArgumentParser()
    options.add_argument("--build", required=True)
    options.add_argument("--app-id", required=True)
    args = options.parse_args()

    failures = []

    def check(condition, what):
        print(("ok   " if condition else "FAIL ") + what)
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory(prefix="ardel-install-") as prefix:
        subprocess.run(["cmake", "--install", args.build, "--component", "desktop",
                        "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
        program = os.path.join(prefix, "bin", "ardel")
        check(os.access(program, os.X_OK), "bin/ardel is installed and executable")

        desktop = os.path.join(prefix, "share", "applications", args.app_id + ".desktop")
        check(os.path.isfile(desktop), "share/applications/%s.desktop" % args.app_id)
        if os.path.isfile(desktop):
            entry = read_entry(desktop, "Desktop Entry")
            check(entry.get("MimeType") == "application/pdf;x-scheme-handler/ardel;",
                  "MimeType=application/pdf;x-scheme-handler/ardel;")
            check(entry.get("DBusActivatable") == "true", "DBusActivatable=true")
            check(entry.get("Exec") == program + " %U", "Exec runs the installed bin/ardel with %U")
            validator = shutil.which("desktop-file-validate")
            check(validator is not None, "desktop-file-validate is available")
            if validator:
                result = subprocess.run([validator, desktop], capture_output=True, text=True)
                check(result.returncode == 0 and not result.stdout.strip(),
                      "desktop-file-validate accepts it " + result.stdout.strip())

            cache = os.path.join(os.path.dirname(desktop), "mimeinfo.cache")
            check(os.path.isfile(cache) and "x-scheme-handler/ardel=%s.desktop;" % args.app_id
                  in open(cache, encoding="utf-8").read(),
                  "mimeinfo.cache names the entry for x-scheme-handler/ardel")

        service = os.path.join(prefix, "share", "dbus-1", "services", args.app_id + ".service")
        check(os.path.isfile(service), "share/dbus-1/services/%s.service" % args.app_id)
        if os.path.isfile(service):
            entry = read_entry(service, "D-BUS Service")
            check(entry.get("Name") == args.app_id, "the service's Name is " + args.app_id)
            check(entry.get("Exec") == program + " --gapplication-service",
                  "the service starts the installed bin/ardel as a GApplication service")

    if failures:
        print("install check: %d failed" % len(failures))
        return 1
    print("install check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
