#!/usr/bin/env python3
"""A local test web site on 127.0.0.1 that can also misbehave on request.

Serves the files under --root. Paths starting with "/_" are behaviours:
  /_echo                 the raw request head as the body
  /_redirect/N/PATH      N redirects (302), then PATH
  /_loop                 redirects to itself forever
  /_location?to=V        one 302 with the Location value V
  /_cookie?set=V&set=W   answers with the Set-Cookie values; the body is the Cookie header received
  /_gzip/PATH            PATH gzip-encoded
  /_slow?ms=T&parts=N    the body in N parts spread over T milliseconds
  /_status/CODE          an empty answer with that status
  /_reset                promises 1000 bytes, sends 500, then resets the connection
  /_stats                JSON: the most requests in flight at once, and hits per path
  /_log                  JSON: every ordinary request as [seconds since start, path, status]
Rules from --rules (a JSON file, re-read on every request) apply to ordinary paths:
  {"/a.html": {"fail": 2, "status": 404, "delay_ms": 50}}
  "fail": the first N requests answer 500 ("fail_status": another status); "status": every request answers
  it; "retry_after": the Retry-After header sent with those answers; "delay_ms": hold each answer;
  "empty": the first N requests answer 200 with an empty body;
  "reset": the first N requests lose their connection in the middle of the body;
  "gzip_truncated": the first N requests get a gzip body cut short;
  "trickle_ms": the body arrives in small parts spread over that many milliseconds;
  "location": every request is redirected (302) there;
  "charset": the file, written in UTF-8, is sent in this encoding (e.g. "gbk", "big5");
  "bomb": N: instead of the file, gzip of N MiB of zeros (about N KiB on the wire);
  "endless": true: instead of the file, a chunked body that never ends;
  "encoding": "deflate" sends the file zlib-compressed, any other value ("br", "zstd") sends it as it is
  under that Content-Encoding.
  "content_type": the Content-Type header sent with the file (default "text/html");
  "rate": R: past R requests in the last second (to paths with this rule), 429 with Retry-After: 1;
  "before": [FILE, ...]: the k-th request gets FILE k (a path under the root) instead of the file;
  "port": TEXT: every TEXT in the file becomes the server's port (full links to the site itself).
A rule under "*" applies to every path that has no rule of its own.
A path with a query is served from the file named with that query ("read.php?cid=2") when there is one.
The chosen port is printed as the first line of standard output.
"""
import argparse
import gzip
import json
import os
import socket
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
bombs = {}
started = time.monotonic()
log = []
recent = []  # arrival times of requests under a "rate" rule


def bomb(mib):
    """gzip of `mib` MiB of zeros, made once per size."""
    with lock:
        if mib not in bombs:
            z = zlib.compressobj(9, zlib.DEFLATED, 31)
            zeros = bytes(1 << 20)
            bombs[mib] = b"".join(z.compress(zeros) for _ in range(mib)) + z.flush()
        return bombs[mib]
in_flight = 0
max_in_flight = 0
hits = {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The head and the body go out in two writes; with Nagle's algorithm the second waits for the client's
    # delayed acknowledgement, 40 ms for every answer on a kept-alive connection.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        global in_flight, max_in_flight
        with lock:
            in_flight += 1
            max_in_flight = max(max_in_flight, in_flight)
            hits[self.path] = hits.get(self.path, 0) + 1
            count = hits[self.path]
        try:
            self.route(count)
        finally:
            with lock:
                in_flight -= 1

    def route(self, count):
        parsed = urllib.parse.urlsplit(self.path)
        path, query = parsed.path, urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
        if path.startswith("/_redirect/"):
            n, _, rest = path[len("/_redirect/"):].partition("/")
            if int(n) > 0:
                return self.send(302, b"", [("Location", "/_redirect/%d/%s" % (int(n) - 1, rest))])
            path = "/" + rest
        if path.startswith("/_echo"):
            head = self.requestline + "\r\n" + str(self.headers)
            return self.send(200, head.encode("latin-1"))
        if path == "/_loop":
            return self.send(302, b"", [("Location", "/_loop")])
        if path == "/_location":
            return self.send(302, b"", [("Location", query["to"][0])])
        if path == "/_cookie":
            return self.send(200, (self.headers.get("Cookie") or "").encode(),
                             [("Set-Cookie", v) for v in query.get("set", [])])
        if path.startswith("/_status/"):
            return self.send(int(path[len("/_status/"):]))
        if path == "/_log":
            with lock:
                body = json.dumps(log).encode()
            return self.send(200, body)
        if path == "/_stats":
            with lock:
                body = json.dumps({"max_in_flight": max_in_flight, "hits": hits}).encode()
            return self.send(200, body)
        if path == "/_reset":
            return self.reset(b"0123456789" * 100)
        if path == "/_slow":
            ms, parts = int(query.get("ms", ["1000"])[0]), int(query.get("parts", ["10"])[0])
            self.send_response(200)
            self.send_header("Content-Length", str(parts))
            self.end_headers()
            for _ in range(parts):
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(ms / 1000.0 / parts)
            return
        gz = path.startswith("/_gzip/")
        if gz:
            path = path[len("/_gzip"):]
        rules = self.server.rules()
        rule = rules.get(path, rules.get("*", {}))
        arrived = time.monotonic() - started
        status = self.answer(path, parsed, rule, count, gz)
        with lock:
            log.append([arrived, self.path, status])

    def answer(self, path, parsed, rule, count, gz):
        """Sends the answer to an ordinary path; returns its status."""
        if rule.get("rate"):
            now = time.monotonic()
            with lock:
                while recent and recent[0] < now - 1:
                    recent.pop(0)
                recent.append(now)
                over = len(recent) > rule["rate"]
            if over:
                self.send(429, b"", [("Retry-After", "1")])
                return 429
        if rule.get("delay_ms"):
            time.sleep(rule["delay_ms"] / 1000.0)
        told = [("Retry-After", rule["retry_after"])] if "retry_after" in rule else []
        if "status" in rule:
            self.send(rule["status"], b"", told)
            return rule["status"]
        if count <= rule.get("fail", 0):
            status = rule.get("fail_status", 500)
            self.send(status, b"", told)
            return status
        if count <= rule.get("empty", 0):
            self.send(200, b"", [("Content-Type", "text/html")])
            return 200
        if "location" in rule:
            self.send(302, b"", [("Location", rule["location"])])
            return 302
        if rule.get("bomb"):
            self.send(200, bomb(rule["bomb"]), [("Content-Encoding", "gzip")])
            return 200
        if rule.get("endless"):
            self.endless()
            return 200
        if count <= len(rule.get("before", [])):
            path = "/" + rule["before"][count - 1]
        file = os.path.normpath(os.path.join(self.server.root, urllib.parse.unquote(path).lstrip("/")))
        if parsed.query and os.path.isfile(file + "?" + parsed.query):
            file = file + "?" + parsed.query
        if os.path.isdir(file):
            file = os.path.join(file, "index.html")
        if not file.startswith(self.server.root) or not os.path.isfile(file):
            self.send(404)
            return 404
        with open(file, "rb") as f:
            body = f.read()
        if rule.get("port"):
            body = body.replace(rule["port"].encode(), str(self.server.server_address[1]).encode())
        if rule.get("charset"):
            body = body.decode("utf-8").encode(rule["charset"])
        if count <= rule.get("reset", 0):
            self.reset(body)
        elif count <= rule.get("gzip_truncated", 0):
            packed = gzip.compress(body)
            packed = packed[: len(packed) // 2]
            self.send(200, packed, [("Content-Encoding", "gzip")])
        elif rule.get("trickle_ms"):
            self.trickle(body, rule["trickle_ms"])
        elif gz:
            self.send(200, gzip.compress(body), [("Content-Encoding", "gzip")])
        elif rule.get("encoding"):
            coded = zlib.compress(body) if rule["encoding"] == "deflate" else body
            self.send(200, coded, [("Content-Encoding", rule["encoding"])])
        else:
            self.send(200, body, [("Content-Type", rule.get("content_type", "text/html"))])
        return 200

    def reset(self, body):
        """Promises the whole body, sends half of it, then resets the connection."""
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[: len(body) // 2])
        self.wfile.flush()
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        self.close_connection = True
        self.connection.close()

    def endless(self):
        """A chunked body of x's that goes on until the client hangs up (or for two minutes)."""
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        piece = b"x" * 65536
        chunk = b"%x\r\n" % len(piece) + piece + b"\r\n"
        stop = time.time() + 120
        try:
            while time.time() < stop:
                self.wfile.write(chunk)
        except OSError:
            pass
        self.close_connection = True

    def trickle(self, body, ms):
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        parts = max(1, min(len(body), ms // 250))
        step = -(-len(body) // parts)
        try:
            for i in range(0, len(body), step):
                self.wfile.write(body[i:i + step])
                self.wfile.flush()
                time.sleep(ms / 1000.0 / parts)
        except OSError:
            self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128

    def __init__(self, root, rules_file):
        self.root = os.path.abspath(root)
        self.rules_file = rules_file
        super().__init__(("127.0.0.1", 0), Handler)

    def handle_error(self, request, client_address):
        pass  # clients that give up early are part of the tests

    def rules(self):
        if not self.rules_file or not os.path.exists(self.rules_file):
            return {}
        with open(self.rules_file) as f:
            return json.load(f)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=".")
    ap.add_argument("--rules")
    args = ap.parse_args()
    server = Server(args.root, args.rules)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
