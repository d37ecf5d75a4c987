#!/usr/bin/env python3
"""The full update, end to end: the package of this build (with a test build of the program,
whose update channel points at this test's server) is installed into a temporary prefix; the
installed program checks a local https server, refuses a package whose signature does not
verify, downloads and verifies a signed newer package, hands it to its installer and ends with
exit code 0, and the new release runs afterwards. Keys come from minisign, the server's
certificate from a throwaway certificate authority.

    xvfb-run -a dbus-run-session -- python3 update_e2e.py --test-build build/.../ardel-update-test \
        --cpack-config build/CPackConfig.cmake --server .../https_server.py --driver <this folder>
"""

import argparse
import base64
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

OPTIONS = None
OLD = "ardel-0.8.3-linux-x86_64"
NEW = "ardel-0.8.4-linux-x86_64"


def run(*command, cwd=None):
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120)


class FullUpdate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="ardel-update-e2e-")
        w = cls.work
        cls.root = os.path.join(w, "prefix")
        cls.www = os.path.join(w, "www")
        os.mkdir(cls.www)

        # This build's package, with the test build as its program.
        run("cpack", "--config", OPTIONS.cpack_config, "-B", os.path.join(w, "cpack"))
        built = os.path.join(w, "cpack", OLD + ".tar.gz")
        unpacked = os.path.join(w, "unpacked")
        os.mkdir(unpacked)
        with tarfile.open(built) as tar:
            tar.extractall(unpacked)
        shutil.copy(OPTIONS.test_build, os.path.join(unpacked, OLD, "bin", "ardel"))
        old_package = os.path.join(w, OLD + ".tar.gz")
        with tarfile.open(old_package, "w:gz") as tar:
            tar.add(os.path.join(unpacked, OLD), OLD)
        installer = os.path.join(unpacked, OLD, "bin", "ardel-install")
        run(installer, old_package, cls.root)

        # The newer release: a program that says it started, and the installer.
        cls.started = os.path.join(w, "started")
        new_package = os.path.join(cls.www, NEW + ".tar.gz")
        with tarfile.open(new_package, "w:gz") as tar:
            program = b'#!/bin/sh\necho "0.8.4 $*" > "$ARDEL_TEST_STARTED"\n'
            info = tarfile.TarInfo(NEW + "/bin/ardel")
            info.size, info.mode = len(program), 0o755
            tar.addfile(info, io.BytesIO(program))
            tar.add(installer, NEW + "/bin/ardel-install")

        # Keys, signatures and the server's certificate.
        run("minisign", "-G", "-W", "-p", "release.pub", "-s", "release.key", cwd=w)
        run("minisign", "-G", "-W", "-p", "other.pub", "-s", "other.key", cwd=w)
        run("minisign", "-S", "-s", "release.key", "-x", "good.minisig", "-m", new_package, cwd=w)
        run("minisign", "-S", "-s", "other.key", "-x", "other.minisig", "-m", new_package, cwd=w)
        run("sh", "-c",
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Ardel update test CA' "
            "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-keyout server.key -out server.csr -subj /CN=127.0.0.1 && "
            "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
            "-out server.pem -days 2 -extfile san.ext", cwd=w)
        cls.server = subprocess.Popen(
            [sys.executable, OPTIONS.server, "--root", cls.www, "--cert",
             os.path.join(w, "server.pem"), "--key", os.path.join(w, "server.key")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        cls.port = int(cls.server.stdout.readline())
        cls.package_url = f"https://127.0.0.1:{cls.port}/{NEW}.tar.gz"

        def read(name):
            with open(os.path.join(w, name), "rb") as f:
                return f.read()
        cls.signatures = {name: base64.b64encode(read(name + ".minisig")).decode()
                          for name in ("good", "other")}
        channel = os.path.join(w, "channel.json")
        with open(channel, "w") as f:
            json.dump({"endpoint": f"https://127.0.0.1:{cls.port}/latest.json",
                       "pubkey": base64.b64encode(read("release.pub")).decode(),
                       "ca_file": os.path.join(w, "ca.pem")}, f)

        # The installed program, driven through WebDriver; a wrapper records its exit code.
        cls.exit_file = os.path.join(w, "exit-code")
        wrapper = os.path.join(w, "ardel-wrapper")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\n"$ARDEL_E2E_BINARY" "$@"\necho $? > "$ARDEL_E2E_EXIT"\n')
        os.chmod(wrapper, 0o755)
        cls.env = dict(os.environ, TEMP=w, ARDEL_TEST_UPDATE_CHANNEL=channel,
                       ARDEL_TEST_STARTED=cls.started, ARDEL_E2E_EXIT=cls.exit_file,
                       ARDEL_E2E_BINARY=os.path.join(cls.root, "current", "bin", "ardel"),
                       XDG_DATA_HOME=os.path.join(w, "data"),
                       XDG_CACHE_HOME=os.path.join(w, "cache"))
        port = e2e.free_port()
        cls.driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={port}"],
                                              env=cls.env, stdout=subprocess.DEVNULL)
        cls.driver = e2e.WebDriver(port)
        cls.driver.wait_ready()
        cls.driver.start(wrapper, [e2e.AUTOMATION])
        cls.driver.wait_for("return document.body && document.body.dataset.ready === 'true'",
                            "the installed program's page")

    @classmethod
    def tearDownClass(cls):
        cls.driver_process.terminate()
        cls.driver_process.wait(timeout=10)
        cls.server.stdin.close()
        cls.server.wait(timeout=10)
        shutil.rmtree(cls.work, ignore_errors=True)

    def serve_manifest(self, signature):
        with open(os.path.join(self.www, "latest.json"), "w") as f:
            json.dump({"version": "0.8.4", "notes": "Faster sheets.",
                       "pub_date": "2026-12-01T10:00:00Z",
                       "platforms": {"linux-x86_64": {"url": "https://127.0.0.1:1/wrong",
                                                      "signature": "c2ln"},
                                     "linux-x86_64-tgz": {"url": self.package_url,
                                                          "signature": signature}}}, f)

    def check(self):
        offered = self.driver.invoke("updater.check")
        self.assertIn("value", offered, offered)
        return offered["value"]

    def current(self):
        return os.readlink(os.path.join(self.root, "current"))

    def test_1_a_package_that_does_not_verify_installs_nothing(self):
        self.serve_manifest(self.signatures["other"])
        offered = self.check()
        self.assertEqual({k: offered[k] for k in ("currentVersion", "version", "body", "date")},
                         {"currentVersion": "0.8.3", "version": "0.8.4",
                          "body": "Faster sheets.", "date": "2026-12-01T10:00:00Z"})
        refused = self.driver.invoke("updater.download_and_install", {"rid": offered["rid"]})
        self.assertTrue(refused.get("error", "").startswith(
            "the update was signed with another key"), refused)
        self.assertEqual(self.current(), "versions/" + OLD)
        self.assertEqual(os.listdir(os.path.join(self.root, "versions")), [OLD])
        self.assertFalse(os.path.exists(self.exit_file))

    def test_2_an_installer_that_cannot_start_leaves_the_program_running(self):
        self.serve_manifest(self.signatures["good"])
        offered = self.check()
        installer = os.path.join(self.root, "current", "bin", "ardel-install")
        os.chmod(installer, 0o644)
        try:
            result = self.driver.invoke("updater.download_and_install", {"rid": offered["rid"]})
        finally:
            os.chmod(installer, 0o755)
        self.assertEqual(result, {"error": f"the installer {os.path.realpath(installer)} cannot "
                                           "be run: Permission denied (os error 13)"})
        self.assertEqual(self.current(), "versions/" + OLD)
        self.assertEqual(self.driver.invoke("app.version"), {"value": "0.8.3"})

    def test_3_the_update_installs_and_the_new_release_runs(self):
        self.serve_manifest(self.signatures["good"])
        offered = self.check()
        # Downloaded and verified first, with its notices on a channel...
        self.driver.call("POST", f"/session/{self.driver.session}/timeouts", {"script": 120000})
        notices = self.driver.call("POST", f"/session/{self.driver.session}/execute/async", {
            "script": "const [rid, done] = arguments; const seen = [];"
                      "const bridge = window.__ARDEL_INTERNALS__;"
                      "const channel = bridge.channel((m) => seen.push(m));"
                      "bridge.invoke('updater.download', {rid, onEvent: channel}).then("
                      "  () => setTimeout(() => done(seen), 500),"
                      "  (error) => done({error: String(error)}));",
            "args": [offered["rid"]]})
        self.assertIsInstance(notices, list, notices)
        size = os.path.getsize(os.path.join(self.www, NEW + ".tar.gz"))
        self.assertEqual(notices[0], {"event": "Started", "data": {"contentLength": size}})
        self.assertEqual(notices[-1], {"event": "Finished"})
        self.assertEqual(sum(n["data"]["chunkLength"] for n in notices[1:-1]), size)
        # ...then installed: the program ends with 0 and the installer starts the new release.
        self.driver.start_call("install", "updater.install", {"rid": offered["rid"]})
        deadline = time.time() + 60
        while not os.path.exists(self.started) and time.time() < deadline:
            time.sleep(0.1)
        with open(self.exit_file) as f:
            self.assertEqual(f.read().strip(), "0")
        with open(self.started) as f:
            self.assertEqual(f.read().strip(), "0.8.4")
        self.assertEqual(self.current(), "versions/" + NEW)
        self.assertEqual(sorted(os.listdir(os.path.join(self.root, "versions"))), [OLD, NEW])


def main():
    global OPTIONS, e2e
    parser = argparse.ArgumentParser()
    for name in ("--test-build", "--cpack-config", "--server", "--driver"):
        parser.add_argument(name, required=True)
    OPTIONS, rest = parser.parse_known_args()
    sys.path.insert(0, OPTIONS.driver)
    import ardel_e2e as e2e  # noqa: E402  the WebDriver client of the main end-to-end test
    e2e.OPTIONS = OPTIONS
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
