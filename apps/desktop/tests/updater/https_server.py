#!/usr/bin/env python3
"""A local https server for the updater's tests: serves the files of --root on 127.0.0.1 with
the given certificate, prints its port on the first line of standard output, and runs until
standard input closes. /stall accepts the request and never answers; /to-http redirects to a
plain http address."""

import argparse
import http.server
import os
import ssl
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    options = parser.parse_args()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=options.root, **kwargs)

        def do_GET(self):
            if self.path == "/stall":
                time.sleep(120)
                return
            if self.path == "/to-http":
                self.send_response(302)
                self.send_header("Location", "http://127.0.0.1:1/latest.json")
                self.end_headers()
                return
            super().do_GET()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()  # until the test closes it
    os._exit(0)


if __name__ == "__main__":
    main()
