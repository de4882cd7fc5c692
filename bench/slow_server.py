#!/usr/bin/env python3
"""Serves the files under --root on 127.0.0.1 over HTTP/1.1 keep-alive, holding every answer --delay-ms,
as a distant site would. With --fail-every K, the chapter pages whose number is a multiple of K answer
500 to their first --fail-times requests, as a site that drops a few requests does. Prints the port as
the first line of standard output and stops by itself after --lifetime seconds."""
import argparse
import os
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Head and body go out in two writes; with Nagle the body would wait for the client's delayed ACK.
    disable_nagle_algorithm = True
    root = "."
    delay = 0.05
    cache = {}
    cache_lock = threading.Lock()
    fail_every = 0
    fail_times = 0
    failed = {}

    def log_message(self, *args):
        pass

    def page(self, path):
        with self.cache_lock:
            body = self.cache.get(path)
        if body is None:
            full = os.path.realpath(os.path.join(self.root, path.lstrip("/")))
            if not full.startswith(self.root + os.sep) or not os.path.isfile(full):
                return None
            with open(full, "rb") as f:
                body = f.read()
            with self.cache_lock:
                self.cache[path] = body
        return body

    def failing(self, path):
        m = re.search(r"/(\d+)\.html$", path)
        if not self.fail_every or not m or int(m.group(1)) % self.fail_every != 0:
            return False
        with self.cache_lock:
            n = self.failed.get(path, 0)
            self.failed[path] = n + 1
        return n < self.fail_times

    def do_GET(self):
        started = time.monotonic()
        path = self.path.split("?", 1)[0]
        fail = self.failing(path)
        body = None if fail else self.page(path)
        rest = self.delay - (time.monotonic() - started)
        if rest > 0:
            time.sleep(rest)
        status = 500 if fail else 200 if body is not None else 404
        body = body if body is not None else b"not found\n"
        self.send_response(status)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    # Sixteen clients connect at once; the default backlog of five would drop some SYNs.
    request_queue_size = 256


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--delay-ms", type=float, default=50)
    ap.add_argument("--lifetime", type=float, default=900)
    ap.add_argument("--fail-every", type=int, default=0)
    ap.add_argument("--fail-times", type=int, default=2)
    args = ap.parse_args()
    Handler.fail_every = args.fail_every
    Handler.fail_times = args.fail_times
    Handler.root = os.path.realpath(args.root)
    Handler.delay = args.delay_ms / 1000
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Timer(args.lifetime, server.shutdown).start()
    server.serve_forever()
    sys.exit(0)


if __name__ == "__main__":
    main()
