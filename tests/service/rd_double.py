#!/usr/bin/env python3
"""A loopback double of the Real-Debrid service, modelled on its documentation.

One account, served over HTTPS on 127.0.0.1 with a certificate made when the
double starts (openssl), on a port the system picks. It is a model of the
service, not a script of one client's requests:

  - every endpoint the handler library uses, under /rest/1.0, with its
    documented verb; another verb answers 405 (error_code 4), an unknown path
    404 (error_code 3). "X-HTTP-Verb" stands for the verb, as documented;
  - the token from "Authorization: Bearer" or the auth_token parameter, a
    private API token or an OAuth access token (which can expire); none or a
    bad one answers 401 bad_token (error_code 8);
  - 201 for adds, 204 for a selection and a delete, 202 for a selection made
    before; errors as {error, error_code[, error_details]};
  - paging of /torrents and /downloads with limit (0 to 5000, default 100),
    page or offset, and the X-Total-Count header;
  - torrents moving through magnet_conversion, waiting_files_selection,
    downloading and downloaded: a magnet of a torrent the swarm knows
    (catalogue) converts, one it does not stays in magnet_conversion; after
    the selection a cached hash is downloaded at once, with one link per
    selected file, any other keeps downloading;
  - unrestrict accepting only links the account's torrents carry, each
    success adding a row to /downloads;
  - PUT /torrents/addTorrent refusing a body that is not a complete metainfo
    (error_code 30);
  - at most `rate` requests in any `window` seconds (250 a minute by
    default); refused requests count, and get 429 with Retry-After;
  - the OAuth2 device flow under /oauth/v2/ for the open-source client id.
    The answers while the user has not decided, and for a denial or an
    expired code, are not documented: they are 403 with the error
    authorization_pending, access_denied or expired_token here.

Answers are pretty-printed with tabs and write "/" as "\\/", as the service
does. Every request is recorded in `Double.log` (method, path, credential
form, X-HTTP-Verb, body, status) for the tests' checks.

Used in-process by the tests (Double(...).start()), or on its own:
  rd_double.py DIR [--rate N/SECONDS]   prints "<port> <cert file>", writes DIR/port
"""
import collections
import hashlib
import json
import os
import re
import secrets
import ssl
import string
import subprocess
import sys
import threading
import time
import urllib.parse
from datetime import datetime, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

OPEN_SOURCE_CLIENT = "X245A4XAIBGVM"
DEVICE_GRANT = "http://oauth.net/grant_type/device/1.0"
ALNUM = string.ascii_uppercase + string.digits


def service_json(value):
    """The service's shape: tabs, and "/" written as "\\/" (only strings hold it)."""
    return json.dumps(value, indent="\t", ensure_ascii=False).replace("/", "\\/").encode()


def js_date(t):
    return datetime.fromtimestamp(t, timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z")


def new_id(n=13):
    return "".join(secrets.choice(ALNUM) for _ in range(n))


# ---- bencode ------------------------------------------------------------------

class Malformed(Exception):
    pass


def bdecode(data):
    """Strict reading of one bencoded value filling data. Returns (value,
    raw bytes of the top-level "info" value or None)."""
    info_span = [None]

    def val(i, depth):
        if depth > 64 or i >= len(data):
            raise Malformed()
        c = data[i:i + 1]
        if c == b"i":
            e = data.index(b"e", i)
            txt = data[i + 1:e]
            if not re.fullmatch(rb"-?(0|[1-9][0-9]*)", txt) or txt == b"-0":
                raise Malformed()
            return int(txt), e + 1
        if c == b"l":
            out, i = [], i + 1
            while data[i:i + 1] != b"e":
                v, i = val(i, depth + 1)
                out.append(v)
            return out, i + 1
        if c == b"d":
            out, i = {}, i + 1
            while data[i:i + 1] != b"e":
                k, i = val(i, depth + 1)
                if not isinstance(k, bytes) or k in out:
                    raise Malformed()
                start = i
                v, i = val(i, depth + 1)
                if depth == 0 and k == b"info":
                    info_span[0] = data[start:i]
                out[k] = v
            return out, i + 1
        if c.isdigit():
            colon = data.index(b":", i)
            n = int(data[i:colon])
            if colon + 1 + n > len(data):
                raise Malformed()
            return data[colon + 1:colon + 1 + n], colon + 1 + n
        raise Malformed()

    try:
        v, end = val(0, 0)
    except (ValueError, IndexError):
        raise Malformed()
    if end != len(data):
        raise Malformed()
    return v, info_span[0]


def metainfo_files(data):
    """(info hash, name, [(path, bytes)]) of a complete metainfo, or Malformed."""
    root, raw_info = bdecode(data)
    if not isinstance(root, dict) or not isinstance(root.get(b"info"), dict):
        raise Malformed()
    info = root[b"info"]
    name, pieces, plen = info.get(b"name"), info.get(b"pieces"), info.get(b"piece length")
    if not isinstance(name, bytes) or not isinstance(pieces, bytes) or not pieces or len(pieces) % 20:
        raise Malformed()
    if not isinstance(plen, int) or plen <= 0:
        raise Malformed()
    name = name.decode("utf-8", "replace")
    if isinstance(info.get(b"length"), int):
        files = [("/" + name, info[b"length"])]
    elif isinstance(info.get(b"files"), list) and info[b"files"]:
        files = []
        for f in info[b"files"]:
            if not isinstance(f, dict) or not isinstance(f.get(b"length"), int) or not isinstance(f.get(b"path"), list):
                raise Malformed()
            files.append(("/" + "/".join(p.decode("utf-8", "replace") for p in f[b"path"]), f[b"length"]))
    else:
        raise Malformed()
    return hashlib.sha1(raw_info).hexdigest(), name, files


def bencode(v):
    if isinstance(v, int):
        return b"i%de" % v
    if isinstance(v, str):
        v = v.encode()
    if isinstance(v, bytes):
        return b"%d:%s" % (len(v), v)
    if isinstance(v, list):
        return b"l" + b"".join(bencode(x) for x in v) + b"e"
    return b"d" + b"".join(bencode(k) + bencode(v[k]) for k in sorted(v, key=lambda k: k.encode() if isinstance(k, str) else k)) + b"e"


# ---- the account --------------------------------------------------------------

MIME = {".mkv": "video/x-matroska", ".mp4": "video/mp4", ".avi": "video/x-msvideo", ".srt": "text/plain"}


class ApiError(Exception):
    def __init__(self, status, error, code, details=None):
        super().__init__(error)
        self.status, self.error, self.code, self.details = status, error, code, details


class Double:
    def __init__(self, workdir, rate=250, window=60.0, token_ttl=3600, interval=1, device_life=1800,
                 conversion_reads=0):
        self.workdir = workdir
        self.lock = threading.RLock()
        self.rate, self.window = rate, window
        self.token_ttl, self.interval, self.device_life = token_ttl, interval, device_life
        self.conversion_reads = conversion_reads
        self.private_token = "PRIVATE" + secrets.token_hex(12).upper()
        self.access = {}        # access token -> expiry (time.time())
        self.clients = {}       # client_id -> {"secret", "refresh"}
        self.devices = {}       # device_code -> {"user_code", "expires", "polls", "client"}
        self.device_answer = ("approve", 1)  # approve after so many polls, "deny" or "never"
        self.token_fault = None  # None, "400" or "notjson"
        self.redirects = {}     # path -> Location
        self.faults = {}        # path -> "trickle", "cut", "retry_after"
        self.hooks = {}         # path -> callable run before the answer
        self.catalogue = {}     # info hash -> (name, [(path, bytes)])
        self.cached = set()
        self.torrents = collections.OrderedDict()  # newest last
        self.downloads = []     # newest first
        self.stamps = collections.deque()
        self.retry_until = 0.0
        self.log = []
        self.user = {"id": 4815162, "username": "double_viewer", "email": "double.viewer@example.com",
                     "points": 1024, "locale": "en", "avatar": "https://fcdn.real-debrid.com/images/forum/empty.png",
                     "type": "premium", "premium": 2592000, "expiration": js_date(time.time() + 2592000)}
        self.server = None

    # -- setup helpers for the tests
    def know(self, info_hash, name, files, cached=False):
        with self.lock:
            self.catalogue[info_hash.lower()] = (name, list(files))
            if cached:
                self.cached.add(info_hash.lower())

    def add_rows(self, n):
        """n torrents already in the account (downloaded, one file each)."""
        with self.lock:
            base = time.time() - n
            for i in range(n):
                h = hashlib.sha1(b"row%d" % i).hexdigest()
                t = self._new_torrent(h, "Row.%05d.1080p.mkv" % i, [("/Row.%05d.1080p.mkv" % i, 1000 + i)])
                t["added"] = js_date(base + i)
                self._select(t, [1], cached=True)

    def new_credentials(self):
        """A client pair with a refresh token and an access token, as a finished login leaves them."""
        with self.lock:
            cid, secret, refresh = new_id(), secrets.token_hex(20).upper(), new_id(32)
            self.clients[cid] = {"secret": secret, "refresh": refresh}
            access = new_id(52)
            self.access[access] = time.time() + self.token_ttl
            return cid, secret, refresh, access

    def expire_tokens(self):
        with self.lock:
            for k in self.access:
                self.access[k] = 0

    def secrets_given(self):
        """The credentials and client secrets handed out. Device codes are
        left out: the documented flow puts them in the polling URL."""
        with self.lock:
            out = {self.private_token} | set(self.access)
            for c in self.clients.values():
                out |= {c["secret"], c["refresh"]}
            return out

    def requests(self, prefix="/"):
        with self.lock:
            return [e for e in self.log if e["path"].startswith(prefix)]

    # -- the server
    def start(self):
        cert, key = os.path.join(self.workdir, "double-cert.pem"), os.path.join(self.workdir, "double-key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
        self.cert = cert
        double = self

        class Handler(ServiceHandler):
            pass
        Handler.double = double
        self.server = Server(("127.0.0.1", 0), Handler)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.host = "127.0.0.1:%d" % self.port
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def stop(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()

    # -- rate limit: refused requests count too
    def admit(self):
        with self.lock:
            now = time.monotonic()
            while self.stamps and self.stamps[0] <= now - self.window:
                self.stamps.popleft()
            early = now < self.retry_until
            full = len(self.stamps) >= self.rate
            self.stamps.append(now)
            if not full:
                return None, early
            wait = max(1, int(self.stamps[0] + self.window - now + 0.999))
            self.retry_until = max(self.retry_until, now + wait)
            return wait, early

    # -- torrents
    def _new_torrent(self, info_hash, name, files):
        tid = new_id()
        t = {"id": tid, "filename": name, "original_filename": name, "hash": info_hash, "bytes": 0,
             "original_bytes": sum(b for _, b in files), "host": "real-debrid.com", "split": 2000,
             "progress": 0, "status": "magnet_conversion" if not files else "waiting_files_selection",
             "added": js_date(time.time()), "links": [],
             "files": [{"id": i + 1, "path": p, "bytes": b, "selected": 0} for i, (p, b) in enumerate(files)],
             "_reads": 0, "_selected": False}
        self.torrents[tid] = t
        return t

    def _select(self, t, ids, cached):
        for f in t["files"]:
            f["selected"] = 1 if f["id"] in ids else 0
        chosen = [f for f in t["files"] if f["selected"]]
        t["bytes"] = sum(f["bytes"] for f in chosen)
        t["_selected"] = True
        if cached:
            t.update(status="downloaded", progress=100, ended=js_date(time.time()),
                     links=["https://real-debrid.com/d/" + new_id() for _ in chosen])
            t.pop("speed", None)
            t.pop("seeders", None)
        else:
            t.update(status="downloading", progress=0, speed=0, seeders=3, links=[])

    def _advance(self, t):
        t["_reads"] += 1
        if t["status"] == "magnet_conversion" and t["_reads"] > self.conversion_reads:
            known = self.catalogue.get(t["hash"])
            if known:
                t["filename"] = t["original_filename"] = known[0]
                t["original_bytes"] = sum(b for _, b in known[1])
                t["files"] = [{"id": i + 1, "path": p, "bytes": b, "selected": 0} for i, (p, b) in enumerate(known[1])]
                t["status"] = "waiting_files_selection"

    @staticmethod
    def row(t):
        keys = ["id", "filename", "hash", "bytes", "host", "split", "progress", "status", "added", "links",
                "ended", "speed", "seeders"]
        return {k: t[k] for k in keys if k in t}

    @staticmethod
    def info(t):
        r = Double.row(t)
        r["original_filename"], r["original_bytes"] = t["original_filename"], t["original_bytes"]
        r["files"] = t["files"]
        return r


def paged(items, q):
    def num(key, lo, hi, default):
        if key not in q:
            return default
        try:
            v = int(q[key])
        except ValueError:
            raise ApiError(400, "wrong_parameter", 2, "{%s} is not a number" % key)
        if not lo <= v <= hi:
            raise ApiError(400, "wrong_parameter", 2, "{%s} is out of range" % key)
        return v
    limit = num("limit", 0, 5000, 100) or 100
    if "offset" in q:
        start = num("offset", 0, 10 ** 9, 0)
    else:
        start = (num("page", 1, 10 ** 9, 1) - 1) * limit
    return items[start:start + limit]


class ServiceHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    double = None

    def log_message(self, *args):
        pass

    def send(self, status, value=None, headers=None, raw=None, ctype="application/json; charset=utf-8"):
        self.entry["status"] = status
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        if status == 204:
            self.end_headers()
            return
        body = raw if raw is not None else service_json(value)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def fail(self, e):
        v = {"error": e.error, "error_code": e.code}
        if e.details:
            v["error_details"] = e.details
        self.send(e.status, v)

    def handle_any(self, method):
        d = self.double
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        verb = self.headers.get("X-HTTP-Verb")
        auth = self.headers.get("Authorization")
        bearer = auth[7:] if auth and auth.startswith("Bearer ") else None
        form = "both" if bearer and "auth_token" in q else "header" if bearer else "query" if "auth_token" in q else None
        self.entry = {"method": method, "path": self.path, "cred": form, "verb": verb, "body": body,
                      "authorization": auth, "status": None, "at": time.monotonic()}
        with d.lock:
            d.log.append(self.entry)
        wait, early = d.admit()
        self.entry["early"] = early
        if wait:
            return self.send(429, {"error": "too_many_requests", "error_code": 34}, {"Retry-After": str(wait)})
        hook = d.hooks.get(url.path)
        if hook:
            hook(self.entry)
        fault = d.faults.get(url.path)
        if fault == "retry_after":
            return self.send(429, {"error": "too_many_requests", "error_code": 34}, {"Retry-After": "999999"})
        if fault == "trickle":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            try:
                for _ in range(1000):
                    self.wfile.write(b" ")
                    self.wfile.flush()
                    time.sleep(0.5)
            except OSError:
                pass
            return
        if fault == "cut":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b'{\n\t"id": 1')
            self.close_connection = True
            return
        if url.path in d.redirects:
            return self.send(302, raw=b"", headers={"Location": d.redirects[url.path]}, ctype="text/html")
        try:
            if url.path.startswith("/oauth/v2/"):
                return self.oauth(verb or method, url.path[len("/oauth/v2/"):], q, body)
            if url.path.startswith("/rest/1.0/"):
                return self.rest(verb or method, url.path[len("/rest/1.0"):], q, body, bearer or q.get("auth_token"))
            raise ApiError(404, "unknown_method", 3)
        except ApiError as e:
            self.fail(e)

    do_GET = lambda self: self.handle_any("GET")
    do_POST = lambda self: self.handle_any("POST")
    do_PUT = lambda self: self.handle_any("PUT")
    do_DELETE = lambda self: self.handle_any("DELETE")
    do_PATCH = lambda self: self.handle_any("PATCH")

    # -- REST
    ROUTES = [
        ("GET", r"/user"), ("GET", r"/torrents"), ("GET", r"/downloads"),
        ("GET", r"/torrents/info/([^/]+)"), ("POST", r"/unrestrict/link"),
        ("POST", r"/torrents/addMagnet"), ("PUT", r"/torrents/addTorrent"),
        ("POST", r"/torrents/selectFiles/([^/]+)"), ("DELETE", r"/torrents/delete/([^/]+)"),
    ]

    def rest(self, verb, path, q, body, token):
        d = self.double
        route, arg = None, None
        for m, pat in self.ROUTES:
            hit = re.fullmatch(pat, path)
            if hit:
                if m != verb:
                    raise ApiError(405, "method_not_allowed", 4)
                route, arg = pat, hit.group(1) if hit.groups() else None
                break
        if route is None:
            raise ApiError(404, "unknown_method", 3)
        with d.lock:
            ok = token == d.private_token or d.access.get(token, 0) > time.time()
        if not token or not ok:
            raise ApiError(401, "bad_token", 8)
        fields = dict(urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True)) \
            if verb == "POST" else {}
        with d.lock:
            if route == r"/user":
                return self.send(200, d.user)
            if route == r"/torrents":
                rows = [Double.row(t) for t in reversed(d.torrents.values())
                        if q.get("filter") != "active" or t["status"] not in ("downloaded", "error", "dead", "virus")]
                return self.send(200, paged(rows, q), {"X-Total-Count": str(len(rows))})
            if route == r"/downloads":
                return self.send(200, paged(d.downloads, q), {"X-Total-Count": str(len(d.downloads))})
            if route == r"/torrents/info/([^/]+)":
                t = d.torrents.get(arg)
                if not t:
                    raise ApiError(404, "unknown_ressource", 7)
                d._advance(t)
                return self.send(200, Double.info(t))
            if route == r"/torrents/addMagnet":
                magnet = fields.get("magnet")
                if not magnet:
                    raise ApiError(400, "parameter_missing", 1, "{magnet} is missing")
                m = re.search(r"xt=urn:btih:([0-9a-fA-F]{40})", magnet)
                if not m or not magnet.startswith("magnet:?"):
                    raise ApiError(400, "wrong_parameter", 2, "{magnet} is not a valid magnet link")
                h = m.group(1).lower()
                dn = urllib.parse.parse_qs(urllib.parse.urlsplit(magnet).query).get("dn", [h])[0]
                t = d._new_torrent(h, dn, [])
                return self.send(201, {"id": t["id"], "uri": "https://api.real-debrid.com/rest/1.0/torrents/info/" + t["id"]})
            if route == r"/torrents/addTorrent":
                try:
                    h, name, files = metainfo_files(body)
                except Malformed:
                    raise ApiError(400, "torrent_file_invalid", 30)
                d.catalogue.setdefault(h, (name, files))
                t = d._new_torrent(h, name, files)
                return self.send(201, {"id": t["id"], "uri": "https://api.real-debrid.com/rest/1.0/torrents/info/" + t["id"]})
            if route == r"/torrents/selectFiles/([^/]+)":
                t = d.torrents.get(arg)
                if not t:
                    raise ApiError(404, "unknown_ressource", 7)
                files = fields.get("files")
                if not files:
                    raise ApiError(400, "parameter_missing", 1, "{files} is missing")
                if t["_selected"]:
                    return self.send(202, raw=b"")
                if t["status"] != "waiting_files_selection":
                    raise ApiError(400, "wrong_parameter", 2, "the torrent is not waiting for a selection")
                have = {f["id"] for f in t["files"]}
                if files == "all":
                    ids = have
                else:
                    try:
                        ids = {int(x) for x in files.split(",")}
                    except ValueError:
                        raise ApiError(400, "wrong_parameter", 2, "{files} is not a list of ids")
                    if not ids <= have:
                        raise ApiError(404, "unknown_ressource", 7, "invalid file ids")
                d._select(t, ids, t["hash"] in d.cached)
                return self.send(204)
            if route == r"/torrents/delete/([^/]+)":
                if d.torrents.pop(arg, None) is None:
                    raise ApiError(404, "unknown_ressource", 7)
                return self.send(204)
            if route == r"/unrestrict/link":
                link = fields.get("link")
                if not link:
                    raise ApiError(400, "parameter_missing", 1, "{link} is missing")
                for t in d.torrents.values():
                    if link in t["links"]:
                        chosen = [f for f in t["files"] if f["selected"]]
                        f = chosen[min(t["links"].index(link), len(chosen) - 1)]
                        break
                else:
                    raise ApiError(503, "unavailable_file", 24)
                name = f["path"].rsplit("/", 1)[-1]
                did = new_id()
                row = {"id": did, "filename": name, "mimeType": MIME.get(os.path.splitext(name)[1], "application/octet-stream"),
                       "filesize": f["bytes"], "link": link, "host": "real-debrid.com", "chunks": 32, "crc": 1,
                       "download": "https://28.download.real-debrid.com/d/%s/%s" % (did, urllib.parse.quote(name)),
                       "streamable": 1}
                d.downloads.insert(0, dict(row, generated=js_date(time.time()), type="video"))
                return self.send(200, row)
        raise ApiError(404, "unknown_method", 3)

    # -- OAuth device flow
    def oauth(self, verb, path, q, body):
        d = self.double
        want = {"device/code": "GET", "device/credentials": "GET", "token": "POST"}
        if path not in want:
            raise ApiError(404, "unknown_method", 3)
        if verb != want[path]:
            raise ApiError(405, "method_not_allowed", 4)
        with d.lock:
            if path == "device/code":
                if q.get("client_id") != OPEN_SOURCE_CLIENT:
                    raise ApiError(400, "wrong_parameter", 2, "{client_id} is unknown")
                code, user = new_id(52), new_id(8)
                d.devices[code] = {"user_code": user, "expires": time.time() + d.device_life, "polls": 0, "client": None}
                return self.send(200, {"device_code": code, "user_code": user, "interval": d.interval,
                                       "expires_in": d.device_life, "verification_url": "https://real-debrid.com/device",
                                       "direct_verification_url": "https://real-debrid.com/authorize?client_id=%s&device_id=%s" % (OPEN_SOURCE_CLIENT, user)})
            if path == "device/credentials":
                dev = d.devices.get(q.get("code", ""))
                if q.get("client_id") != OPEN_SOURCE_CLIENT or not dev:
                    raise ApiError(400, "wrong_parameter", 2, "{code} is unknown")
                if time.time() >= dev["expires"]:
                    raise ApiError(403, "expired_token", 9)
                dev["polls"] += 1
                kind, after = d.device_answer
                if kind == "deny" and dev["polls"] >= after:
                    raise ApiError(403, "access_denied", 9)
                if kind != "approve" or dev["polls"] < after:
                    raise ApiError(403, "authorization_pending", 9)
                if not dev["client"]:
                    cid = new_id()
                    d.clients[cid] = {"secret": secrets.token_hex(20).upper(), "refresh": None}
                    dev["client"] = cid
                cid = dev["client"]
                return self.send(200, {"client_id": cid, "client_secret": d.clients[cid]["secret"]})
            if d.token_fault == "400":
                raise ApiError(400, "wrong_parameter", 2, "{code} is invalid")
            if d.token_fault == "notjson":
                return self.send(200, raw=b"<html><body>Service Unavailable</body></html>", ctype="text/html")
            f = dict(urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True))
            for k in ("client_id", "client_secret", "code", "grant_type"):
                if not f.get(k):
                    raise ApiError(400, "parameter_missing", 1, "{%s} is missing" % k)
            c = d.clients.get(f["client_id"])
            if f["grant_type"] != DEVICE_GRANT or not c or c["secret"] != f["client_secret"]:
                raise ApiError(400, "wrong_parameter", 2, "{client_id} or {client_secret} is invalid")
            dev = d.devices.get(f["code"])
            if not (dev and dev["client"] == f["client_id"]) and f["code"] != c["refresh"]:
                raise ApiError(400, "wrong_parameter", 2, "{code} is invalid")
            if not c["refresh"]:
                c["refresh"] = new_id(32)
            access = new_id(52)
            d.access[access] = time.time() + d.token_ttl
            return self.send(200, {"access_token": access, "expires_in": d.token_ttl, "token_type": "Bearer",
                                   "refresh_token": c["refresh"]})


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    rate, window = 250, 60.0
    if "--rate" in sys.argv:
        n, _, s = sys.argv[sys.argv.index("--rate") + 1].partition("/")
        rate, window = int(n), float(s or 60)
    d = Double(sys.argv[1], rate=rate, window=window).start()
    with open(os.path.join(sys.argv[1], "port"), "w") as f:
        f.write("%d\n" % d.port)
    print(d.port, d.cert, d.private_token, flush=True)
    try:
        sys.stdin.read()
    except KeyboardInterrupt:
        pass
    d.stop()


if __name__ == "__main__":
    main()
