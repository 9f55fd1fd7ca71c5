#!/usr/bin/env python3
"""HTTP and HTTPS servers on the loopback interface for the transport tests.

Prints "<http port> <https port>" on its first line, then serves until it is
terminated. Paths:
  /status/<code>[?body=TEXT&retry_after=V]  that status (and Retry-After)
  /nul                                      200 with a body holding a NUL
  /big?n=N                                  200 with N bytes
  /redirect/<n>                             302 to /redirect/<n-1>; /redirect/0 answers "landed"
  /redirect-to?loc=LOCATION                 302 with exactly that Location
  .../redirect-me                           302 to /redirect/0
  /flaky/<key>/<fails>[?retry_after=V]      429 for the first <fails> requests of key, then 200
  /stamp/<key>, /stamps/<key>               record arrival times, list them (ms)
  /hang                                     never answers
  /trickle                                  200, then one byte of its body a second
  /cut                                      promises 1000 bytes, sends 10 and closes
  /loop                                     302 to itself
  /blob?hex=HEX[&ctype=TYPE]                200 with those bytes
  /rest/1.0/user                            a user record for "Authorization: Bearer
                                            good" and no auth_token in the URL, else 401
  anything else                             a JSON echo of the request
"""
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
COUNTS = {}
STAMPS = {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def answer(self, code, body=b"", headers=None, ctype="application/json"):
        self.send_response(code)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        if code != 204:
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if code != 204:
            self.wfile.write(body)

    def handle_any(self, method):
        n = int(self.headers.get("Content-Length") or 0)
        req_body = self.rfile.read(n).decode("utf-8", "replace") if n else ""
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        parts = url.path.strip("/").split("/")
        if parts[-1] == "redirect-me":
            self.answer(302, b"moved", {"Location": "/redirect/0"}, "text/plain")
        elif parts[0] == "status":
            code = int(parts[1])
            h = {}
            if "retry_after" in q:
                h["Retry-After"] = q["retry_after"]
            body = q.get("body", "status %d" % code).encode()
            self.answer(code, body, h, "text/plain")
        elif parts[0] == "nul":
            self.answer(200, b"before\0after", ctype="application/octet-stream")
        elif parts[0] == "big":
            self.answer(200, b"x" * int(q["n"]), ctype="text/plain")
        elif parts[0] == "redirect":
            left = int(parts[1])
            if left == 0:
                self.answer(200, b"landed", ctype="text/plain")
            else:
                self.answer(302, b"moved", {"Location": "/redirect/%d" % (left - 1)}, "text/plain")
        elif parts[0] == "redirect-to":
            self.answer(302, b"moved", {"Location": q["loc"]}, "text/plain")
        elif parts[0] == "flaky":
            key, fails = parts[1], int(parts[2])
            with LOCK:
                COUNTS[key] = COUNTS.get(key, 0) + 1
                seen = COUNTS[key]
            if seen <= fails:
                h = {"Retry-After": q["retry_after"]} if "retry_after" in q else {}
                self.answer(429, b'{"error":"too_many_requests","error_code":34}', h)
            else:
                self.answer(200, ("attempts=%d" % seen).encode(), ctype="text/plain")
        elif parts[0] == "stamp":
            with LOCK:
                STAMPS.setdefault(parts[1], []).append(time.monotonic() * 1000.0)
            self.answer(200, b"stamped", ctype="text/plain")
        elif parts[0] == "stamps":
            with LOCK:
                self.answer(200, json.dumps(STAMPS.get(parts[1], [])).encode())
        elif parts[0] == "hang":
            time.sleep(30)
        elif parts[0] == "trickle":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", "100")
            self.end_headers()
            try:
                for _ in range(100):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(1)
            except OSError:
                pass
        elif parts[0] == "cut":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b'{"id":"12"')
            self.wfile.flush()
            self.close_connection = True
        elif parts[0] == "loop":
            self.answer(302, b"moved", {"Location": self.path}, "text/plain")
        elif parts[0] == "blob":
            self.answer(200, bytes.fromhex(q.get("hex", "")), ctype=q.get("ctype", "application/octet-stream"))
        elif url.path == "/rest/1.0/user":
            if self.headers.get("Authorization") == "Bearer good" and "auth_token" not in q:
                self.answer(200, b'{"id":1,"username":"loopback_user","premium":7,"expiration":"2030-01-01T00:00:00.000Z"}')
            else:
                self.answer(401, b'{"error":"bad_token","error_code":8}')
        else:
            echo = {
                "method": method,
                "path": self.path,
                "verb": self.headers.get("X-HTTP-Verb"),
                "auth": self.headers.get("Authorization"),
                "ua": self.headers.get("User-Agent"),
                "ctype": self.headers.get("Content-Type"),
                "body": req_body,
            }
            self.answer(200, json.dumps(echo).encode())

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PUT(self):
        self.handle_any("PUT")

    def do_DELETE(self):
        self.handle_any("DELETE")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    plain = Server(("127.0.0.1", 0), Handler)
    tls = Server(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(here, "loopback-cert.pem"), os.path.join(here, "loopback-key.pem"))
    tls.socket = ctx.wrap_socket(tls.socket, server_side=True)
    for s in (plain, tls):
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print(plain.server_address[1], tls.server_address[1], flush=True)
    try:
        sys.stdin.read()  # ends when the test closes our standard input
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
