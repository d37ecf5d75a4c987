#!/usr/bin/env python3
"""Tests of ardel-install, the package's installer: versioned folders, the atomically switched
`current` link, refusals that change nothing, and an install killed half-way.

    python3 installer_test.py --installer apps/desktop/package/ardel-install
"""

import argparse
import io
import os
import subprocess
import sys
import tarfile
import tempfile
import threading
import unittest

INSTALLER = None  # set in main()


def make_package(path, top, version, extra=None):
    """A package whose top folder `top` holds bin/ardel printing `version`."""
    with tarfile.open(path, "w:gz") as tar:
        def add(name, data, mode=0o644):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = mode
            tar.addfile(info, io.BytesIO(data))
        if top is not None:
            add(f"{top}/bin/ardel", f"#!/bin/sh\necho {version}\n".encode(), 0o755)
            add(f"{top}/bin/ocr/aec-terms.json", b"[]")
        for name, data in (extra or {}).items():
            add(name, data)


class Installer(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="ardel-install-")
        self.root = os.path.join(self.work.name, "opt", "ardel")

    def tearDown(self):
        self.work.cleanup()

    def package(self, name, top, version, **kw):
        path = os.path.join(self.work.name, name)
        make_package(path, top, version, **kw)
        return path

    def install(self, package, *args, env=None):
        return subprocess.run([INSTALLER, package, self.root, *args], capture_output=True,
                              text=True, timeout=60, env=env)

    def running_version(self):
        return subprocess.run([os.path.join(self.root, "current", "bin", "ardel")],
                              capture_output=True, text=True, check=True).stdout.strip()

    def test_installs_and_switches_releases(self):
        first = self.install(self.package("a.tar.gz", "ardel-0.8.3-linux-x86_64", "0.8.3"))
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertEqual(os.readlink(os.path.join(self.root, "current")),
                         "versions/ardel-0.8.3-linux-x86_64")
        self.assertEqual(self.running_version(), "0.8.3")
        second = self.install(self.package("b.tar.gz", "ardel-0.8.4-linux-x86_64", "0.8.4"),
                              "--consume")
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(self.running_version(), "0.8.4")
        self.assertFalse(os.path.exists(os.path.join(self.work.name, "b.tar.gz")))
        # Both releases stay; no scratch folder or spare link is left.
        self.assertEqual(sorted(os.listdir(os.path.join(self.root, "versions"))),
                         ["ardel-0.8.3-linux-x86_64", "ardel-0.8.4-linux-x86_64"])
        self.assertEqual(sorted(os.listdir(self.root)), ["current", "versions"])
        # The same release again replaces its folder.
        again = self.install(self.package("c.tar.gz", "ardel-0.8.4-linux-x86_64", "0.8.4b"))
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(self.running_version(), "0.8.4b")

    def test_refused_packages_change_nothing(self):
        self.install(self.package("a.tar.gz", "ardel-0.8.3-linux-x86_64", "0.8.3"))
        cases = [
            ("not a package", None, "cannot unpack"),
            ("two top folders", {"x/bin/ardel": b"", "y/bin/ardel": b""}, "exactly one top folder"),
            ("no program", {"ardel-0.9.0/README": b"hi"}, "holds no program bin/ardel"),
        ]
        for what, files, message in cases:
            with self.subTest(what):
                path = os.path.join(self.work.name, "bad.tar.gz")
                if files is None:
                    with open(path, "wb") as f:
                        f.write(b"\x1f\x8b not really gzip")
                else:
                    make_package(path, None, None, extra=files)
                result = self.install(path)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertEqual(self.running_version(), "0.8.3")
                self.assertEqual(os.listdir(os.path.join(self.root, "versions")),
                                 ["ardel-0.8.3-linux-x86_64"])
        missing = self.install(os.path.join(self.work.name, "nowhere.tar.gz"))
        self.assertEqual((missing.returncode, missing.stderr.strip()),
                         (1, f"ardel-install: no package at {self.work.name}/nowhere.tar.gz"))

    def test_an_install_killed_half_way_leaves_the_old_release_working(self):
        self.install(self.package("a.tar.gz", "ardel-0.8.3-linux-x86_64", "0.8.3"))
        # A tar that unpacks half of the package and then kills the installer that ran it.
        fake = os.path.join(self.work.name, "fakebin")
        os.mkdir(fake)
        with open(os.path.join(fake, "tar"), "w") as f:
            f.write("#!/bin/sh\n"
                    'for a; do case $last in -C) dest=$a;; esac; last=$a; done\n'
                    'mkdir -p "$dest/ardel-0.8.4-linux-x86_64/bin"\n'
                    'printf "#!/bin/sh\\necho half\\n" > "$dest/ardel-0.8.4-linux-x86_64/bin/ardel"\n'
                    "kill -9 $PPID\n")
        os.chmod(os.path.join(fake, "tar"), 0o755)
        env = dict(os.environ, PATH=fake + os.pathsep + os.environ["PATH"])
        killed = self.install(self.package("b.tar.gz", "ardel-0.8.4-linux-x86_64", "0.8.4"),
                              env=env)
        self.assertEqual(killed.returncode, -9)
        self.assertEqual(self.running_version(), "0.8.3")
        # The next install clears what the killed one left and goes through.
        result = self.install(self.package("b.tar.gz", "ardel-0.8.4-linux-x86_64", "0.8.4"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.running_version(), "0.8.4")
        self.assertEqual(sorted(os.listdir(os.path.join(self.root, "versions"))),
                         ["ardel-0.8.3-linux-x86_64", "ardel-0.8.4-linux-x86_64"])

    def test_waits_for_the_handing_program_then_starts_the_new_release(self):
        marker = os.path.join(self.work.name, "started")
        holder = subprocess.Popen(["sleep", "1"])
        # Reaped as soon as it ends, as the program's own parent does.
        threading.Thread(target=holder.wait, daemon=True).start()
        path = os.path.join(self.work.name, "d.tar.gz")
        with tarfile.open(path, "w:gz") as tar:
            data = f"#!/bin/sh\ntouch {marker}\n".encode()
            info = tarfile.TarInfo("ardel-0.8.5-linux-x86_64/bin/ardel")
            info.size, info.mode = len(data), 0o755
            tar.addfile(info, io.BytesIO(data))
        result = self.install(path, "--wait", str(holder.pid), "--start")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIsNotNone(holder.poll(), "the installer did not wait for the program")
        for _ in range(100):
            if os.path.exists(marker):
                break
            subprocess.run(["sleep", "0.05"])
        self.assertTrue(os.path.exists(marker), "the new release was not started")


def main():
    global INSTALLER
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", required=True)
    options, rest = parser.parse_known_args()
    INSTALLER = os.path.abspath(options.installer)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
