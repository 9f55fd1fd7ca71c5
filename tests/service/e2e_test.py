#!/usr/bin/env python3
"""The quor tool with the libcurl transport, over HTTPS, against the double of
the service (rd_double.py), one case per run:

  e2e_test.py QUOR_BINARY CASE      (CASE "list" prints the cases)

Every case ends with the same check: no URL that reached the double, or any
other loopback server, holds a secret the double handed out, and every API
request carried its token in the Authorization header only.
"""
import hashlib
import http.server
import json
import os
import pty
import resource
import secrets
import signal
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rd_double import Double, bencode  # noqa: E402

QUOR = None
CASES = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


class Failure(Exception):
    pass


def check(cond, what, *detail):
    if not cond:
        raise Failure(what + "".join("\n  " + str(d) for d in detail))


class Plain:
    """A plain HTTP server on loopback for users' links (and for what must
    never be reached): path -> (status, headers, body); records every request."""

    def __init__(self):
        self.routes, self.log = {}, []
        me = self

        class H(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def do_any(self):
                me.log.append({"method": self.command, "path": self.path,
                               "authorization": self.headers.get("Authorization")})
                status, headers, body = me.routes.get(self.path.split("?")[0], (404, {}, b"not here"))
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            do_GET = do_POST = do_PUT = do_DELETE = do_any

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)


class Ctx:
    def __init__(self, tmp, **kw):
        self.tmp = tmp
        self.d = Double(tmp, **kw).start()
        self.plain = []

    def plain_server(self):
        p = Plain()
        self.plain.append(p)
        return p

    def settings(self, name="settings.json", mode=0o600, **members):
        members.setdefault("Host", self.d.host)
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            json.dump(members, f)
        os.chmod(path, mode)
        return path

    def run(self, *args, stdin=None, env=None, tty=False, cacert=True, max_file=None):
        argv = [QUOR] + (["--cacert", self.d.cert] if cacert else []) + list(args)
        e = dict(os.environ)
        e.update(env or {})
        def limits():
            # Files may grow to max_file bytes; a longer write fails (EFBIG)
            # instead of killing the process.
            if max_file is not None:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (max_file, max_file))
        t0 = time.monotonic()
        if tty:
            # A terminal on standard input: the default settings file is read.
            master, slave = pty.openpty()
            p = subprocess.run(argv, stdin=slave, capture_output=True, env=e, timeout=60, preexec_fn=limits)
            os.close(slave)
            os.close(master)
        else:
            p = subprocess.run(argv, input=(stdin or "").encode(), capture_output=True, env=e, timeout=60,
                               preexec_fn=limits)
        self.elapsed = time.monotonic() - t0
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")

    def no_leaks(self):
        given = [s for s in self.d.secrets_given() if s and len(s) >= 6]
        for e in self.d.log:
            for s in given:
                check(s not in e["path"], "a URL the double received holds a secret", e["path"])
            if e["path"].startswith("/rest/1.0/"):
                check(e["cred"] in ("header", None), "API request with its token in the URL", e["path"], e["cred"])
            check(e["verb"] is None, "X-HTTP-Verb sent", e["path"], e["verb"])
        for p in self.plain:
            for e in p.log:
                check(e["authorization"] is None, "a user's link got the Authorization header", e)
                for s in given:
                    check(s not in e["path"], "another server received a secret", e)


def want(ctx, got, rc, out=None, err=None, no_out=False):
    code, o, e = got
    check(code == rc, "exit %d, wanted %d" % (code, rc), "stdout: " + o[:2000], "stderr: " + e[:2000])
    if out is not None:
        check(out in o, "stdout lacks " + out, "stdout: " + o[:2000], "stderr: " + e[:2000])
    if no_out:
        check(o == "", "stdout not empty", o[:2000])
    if err is not None:
        check(err in e, "stderr lacks " + err, "stderr: " + e[:2000])
    return json.loads(o) if o.strip().startswith(("{", "[")) else None


def magnet_of(h, name):
    return "magnet:?xt=urn:btih:%s&dn=%s" % (h, name)


def season(d, name, n, cached):
    h = hashlib.sha1(name.encode()).hexdigest()
    files = [("/%s/%s.E%02d.mkv" % (name, name, i + 1), (i + 1) * 1000003) for i in range(n)]
    files.append(("/%s/%s.nfo" % (name, name), 700))
    d.know(h, name, files, cached=cached)
    return h


# ---- the cases ----------------------------------------------------------------

@case
def validate(c):
    s = c.settings(APIKey=c.d.private_token, ID="acct-1")
    doc = want(c, c.run("--settings", s, "validate"), 0, '"Username":"double_viewer"', "")
    check(doc["ID"] == "acct-1", "ID not handed back", doc)
    reqs = c.d.requests("/rest/1.0/user")
    check(len(reqs) == 1 and reqs[0]["method"] == "GET" and reqs[0]["path"] == "/rest/1.0/user",
          "validate sent", reqs)
    check(reqs[0]["authorization"] == "Bearer " + c.d.private_token, "no Bearer header", reqs[0])
    # A wrong key: the service's refusal, exit 11, the key never shown.
    s2 = c.settings("bad.json", APIKey="WRONGKEY12345")
    want(c, c.run("--settings", s2, "validate"), 11, err="user: bad_token (error_code 8, HTTP 401)")


@case
def list_12000(c):
    c.d.add_rows(12000)
    s = c.settings(APIKey=c.d.private_token)
    doc = want(c, c.run("--settings", s, "list", "torrents"), 0)
    check(len(doc) == 12000, "rows listed: %d" % len(doc))
    check(len({e["id"] for e in doc}) == 12000, "rows repeated")
    pages = c.d.requests("/rest/1.0/torrents")
    check([e["path"] for e in pages] == ["/rest/1.0/torrents?limit=5000&page=%d" % i for i in (1, 2, 3)],
          "pages asked", [e["path"] for e in pages])
    # An empty folder of the same account.
    want(c, c.run("--settings", s, "list", "downloads"), 0, "[]")


@case
def folder_and_stream(c):
    h = season(c.d, "Quiet.Coast.S01", 3, cached=True)
    s = c.settings(APIKey=c.d.private_token)
    got = want(c, c.run("--settings", s, "--allow-writes", "download", json.dumps({"Link": magnet_of(h, "Quiet.Coast.S01")})), 0)
    tid = got["Payload"]["id"]
    rows = want(c, c.run("--settings", s, "list", "torrents"), 0)
    check(any(r.get("id") == "t" + tid or r.get("path") == "t" + tid for r in rows), "torrent not listed", rows)
    files = want(c, c.run("--settings", s, "list", "t" + tid), 0)
    check(files and all(not f["folder"] for f in files), "folder of the torrent", files)
    downloads_before = len(c.d.downloads)
    # Each selected file of a downloaded torrent lists with the link the
    # service pairs with it, and the entry streams as listed.
    rec = c.d.torrents[tid]
    chosen = [f for f in rec["files"] if f["selected"]]
    playable = [f for f in files if "locator" in f]
    check(len(playable) == len(chosen) == len(rec["links"]), "entries with links", files)
    for f in playable:
        k = next(i for i, cf in enumerate(chosen) if cf["id"] == f["fileid"])
        check(f["locator"] == rec["links"][k], "entry carries another file's link", f)
    entry = playable[0]
    out = want(c, c.run("--settings", s, "stream", json.dumps(entry)), 0, '"url":"https://28.download.real-debrid.com/d/')
    check(out["url"] == c.d.downloads[0]["download"], "stream URL is not the service's", out)
    check(len(c.d.downloads) == downloads_before + 1, "unrestrict added no /downloads row")
    want(c, c.run("--settings", s, "list", "downloads"), 0, c.d.downloads[0]["filename"])


@case
def download_cached(c):
    h = hashlib.sha1(b"cached").hexdigest()
    c.d.know(h, "Paper.Lanterns.2019.1080p", [("/Paper.Lanterns.2019.1080p.mkv", 9126805504),
                                              ("/Sample/sample.mkv", 1000)], cached=True)
    s = c.settings(APIKey=c.d.private_token)
    doc = want(c, c.run("--settings", s, "--allow-writes", "download",
                        json.dumps({"Link": magnet_of(h, "Paper.Lanterns.2019.1080p")})), 0)
    check(doc["InstantName"] == "Paper.Lanterns.2019.1080p.mkv" and doc["InstantSize"] == 9126805504, "instant", doc)
    methods = [(e["method"], e["path"].split("?")[0], e["status"]) for e in c.d.requests("/rest/1.0/")]
    check(methods[0] == ("POST", "/rest/1.0/torrents/addMagnet", 201), "add", methods)
    check(any(m[0] == "POST" and m[1].startswith("/rest/1.0/torrents/selectFiles/") and m[2] == 204 for m in methods),
          "selection", methods)
    check(all(m[2] < 400 for m in methods), "a refused request", methods)


@case
def download_not_cached(c):
    h = hashlib.sha1(b"slow").hexdigest()
    c.d.know(h, "Slow.Boat.2020", [("/Slow.Boat.2020.mkv", 4000000000)], cached=False)
    s = c.settings(APIKey=c.d.private_token)
    req = {"Link": magnet_of(h, "Slow.Boat.2020"), "KeepInstantOnly": True}
    want(c, c.run("--settings", s, "--allow-writes", "download", json.dumps(req)), 12,
         err="the transfer never became ready")
    deletes = [e for e in c.d.log if "/torrents/delete/" in e["path"]]
    check(len(deletes) == 1 and deletes[0]["method"] == "DELETE" and deletes[0]["status"] == 204,
          "delete", deletes)
    check(not c.d.torrents, "the torrent is still there", list(c.d.torrents))


def make_torrent(name, files):
    info = {"name": name, "piece length": 262144, "pieces": secrets.token_bytes(40),
            "files": [{"length": n, "path": [p]} for p, n in files]}
    meta = bencode({"announce": "udp://tracker.example.org:1337", "info": info})
    return meta, hashlib.sha1(bencode(info)).hexdigest()


@case
def torrent_link(c):
    meta, h = make_torrent("Night.Harbor.S01", [("Night.Harbor.S01E01.mkv", 1610612736), ("Night.Harbor.S01E02.mkv", 1610612737)])
    c.d.know(h, "Night.Harbor.S01", [("/Night.Harbor.S01/Night.Harbor.S01E01.mkv", 1610612736),
                                     ("/Night.Harbor.S01/Night.Harbor.S01E02.mkv", 1610612737)], cached=True)
    web = c.plain_server()
    web.routes["/f/show.torrent"] = (200, {"Content-Type": "application/x-bittorrent"}, meta)
    web.routes["/go"] = (302, {"Location": "/f/show.torrent"}, b"")
    web.routes["/f/broken.torrent"] = (200, {"Content-Type": "application/x-bittorrent"}, meta[:100])
    s = c.settings(APIKey=c.d.private_token)
    doc = want(c, c.run("--settings", s, "--allow-writes", "download", json.dumps({"Link": web.url("/go")})), 0)
    check(doc["InstantName"] == "Night.Harbor.S01E02.mkv", "instant of the .torrent", doc)
    adds = [e for e in c.d.log if e["path"].startswith("/rest/1.0/torrents/add")]
    check(len(adds) == 1 and ("xt%3Durn%3Abtih%3A" + h).encode() in adds[0]["body"], "added as its magnet", adds)
    check([e["path"] for e in web.log] == ["/go", "/f/show.torrent"], "the link's redirect", web.log)
    want(c, c.run("--settings", s, "--allow-writes", "download", json.dumps({"Link": web.url("/f/broken.torrent")})),
         14, err="the link answered a .torrent file that cannot be read")


def device_login(c, path, *extra, env=None):
    return c.run(*extra, *(["--settings", path] if path else []), "login", env=env)


@case
def login(c):
    path = c.settings(APIKey="OLDPRIVATEKEY", ID="acct-7")
    c.d.device_answer = ("approve", 2)
    got = device_login(c, path)
    want(c, got, 0, err="open https://real-debrid.com/device and enter the code ", no_out=True)
    check("signed in; the settings are in " + path in got[2], "no word of the settings file", got[2])
    with open(path) as f:
        s = json.load(f)
    check("APIKey" not in s, "APIKey kept", s)
    check(s["Host"] == c.d.host and s["ID"] == "acct-7", "other members lost", s)
    for k in ("ClientId", "ClientSecret", "refresh_token", "access_token"):
        check(isinstance(s.get(k), str) and s[k], "no " + k, s)
    check(stat.S_IMODE(os.stat(path).st_mode) == 0o600, "mode %o" % stat.S_IMODE(os.stat(path).st_mode))
    polls = c.d.requests("/oauth/v2/device/credentials")
    check(len(polls) == 2, "polls", len(polls))
    check(polls[1]["at"] - polls[0]["at"] >= 0.9, "polled faster than the interval")
    token = [e for e in c.d.log if e["path"] == "/oauth/v2/token"]
    check(len(token) == 1 and token[0]["method"] == "POST" and b"grant_type=http%3A%2F%2Foauth.net%2Fgrant_type%2Fdevice%2F1.0" in token[0]["body"],
          "token request", token)
    check(os.listdir(c.tmp).count("settings.json") == 1 and not [n for n in os.listdir(c.tmp) if n.startswith(".settings")],
          "a temporary file was left", os.listdir(c.tmp))
    want(c, c.run("--settings", path, "validate"), 0, '"Username":"double_viewer"', "")
    # The default settings file: written by login, read with a terminal on
    # standard input.
    xdg = os.path.join(c.tmp, "xdg")
    env = {"XDG_CONFIG_HOME": xdg}
    c.d.device_answer = ("approve", 1)
    host_only = {"Host": c.d.host}
    # The default file names the double's host before the login.
    os.makedirs(os.path.join(xdg, "quor"), mode=0o700)
    dflt = os.path.join(xdg, "quor", "settings.json")
    with open(dflt, "w") as f:
        json.dump(host_only, f)
    os.chmod(dflt, 0o600)
    want(c, device_login(c, None, env=env), 0, err="the settings are in " + dflt)
    want(c, c.run("validate", env=env, tty=True), 0, '"Username":"double_viewer"')


@case
def login_faults(c):
    path = c.settings(APIKey="OLDPRIVATEKEY", ID="acct-7")
    with open(path, "rb") as f:
        before = f.read()
    rows = [
        ("denied", lambda d: setattr(d, "device_answer", ("deny", 1)), 5, "access was denied"),
        ("expired", lambda d: (setattr(d, "device_answer", ("never", 0)), setattr(d, "device_life", 2)), 5,
         "the code expired"),
        ("token 400", lambda d: (setattr(d, "device_answer", ("approve", 1)), setattr(d, "token_fault", "400")), 5,
         "token: wrong_parameter (error_code 2, HTTP 400)"),
        ("token not JSON", lambda d: setattr(d, "token_fault", "notjson"), 5,
         "token did not answer the expected JSON object"),
    ]
    for what, setup, rc, err in rows:
        setup(c.d)
        try:
            want(c, device_login(c, path), rc, err=err, no_out=True)
        except Failure as e:
            raise Failure(what + ": " + str(e))
        with open(path, "rb") as f:
            check(f.read() == before, what + ": the settings file changed")
    c.d.token_fault = None
    # A settings file that cannot be written whole (the disk refuses the
    # write part-way): the old file stays, no temporary file is left.
    c.d.device_answer = ("approve", 1)
    want(c, c.run("--settings", path, "login", max_file=16), 4, err="cannot write " + path)
    with open(path, "rb") as f:
        check(f.read() == before, "a failed write changed the file")
    check(not [n for n in os.listdir(c.tmp) if n.startswith(".settings")], "a temporary file was left")
    if os.geteuid() != 0:
        os.chmod(path, 0o400)
        want(c, device_login(c, path), 4, err="is not writable")
        os.chmod(path, 0o600)


def oauth_settings(c, name="settings.json", expired=True):
    cid, secret, refresh, access = c.d.new_credentials()
    if expired:
        c.d.expire_tokens()
    return c.settings(name, ClientId=cid, ClientSecret=secret, refresh_token=refresh, access_token=access,
                      ID="acct-9"), access


@case
def refresh_stored(c):
    path, old = oauth_settings(c)
    want(c, c.run("--settings", path, "validate"), 0, '"Username":"double_viewer"',
         "the access token was refreshed and stored in " + path)
    with open(path) as f:
        s = json.load(f)
    check(s["access_token"] != old and s["ID"] == "acct-9" and s["Host"] == c.d.host, "stored", s)
    check(stat.S_IMODE(os.stat(path).st_mode) == 0o600, "mode")
    users = c.d.requests("/rest/1.0/user")
    check([e["status"] for e in users] == [401, 200], "the command ran again", [e["status"] for e in users])
    # The stored token works on its own.
    want(c, c.run("--settings", path, "validate"), 0, '"Username":"double_viewer"', "")
    # Settings on standard input: refreshed for the run, not stored.
    c.d.expire_tokens()
    with open(path) as f:
        text = f.read()
    want(c, c.run("validate", stdin=text), 0, '"Username":"double_viewer"',
         "settings read from standard input are not stored")
    with open(path) as f:
        check(f.read() == text, "standard input's settings were stored")


@case
def refresh_faults(c):
    path, _ = oauth_settings(c)
    with open(path, "rb") as f:
        before = f.read()
    c.d.token_fault = "400"
    want(c, c.run("--settings", path, "validate"), 11, err="the access token could not be refreshed; run quor login",
         no_out=True)
    with open(path, "rb") as f:
        check(f.read() == before, "a failed refresh changed the file")
    c.d.token_fault = None
    # The file vanishes during the run: it is not made again.
    c.d.hooks["/oauth/v2/token"] = lambda e: os.remove(path)
    want(c, c.run("--settings", path, "validate"), 4, err="vanished during the run; nothing was written")
    check(not os.path.exists(path), "the vanished file was written again")
    check(not [n for n in os.listdir(c.tmp) if n.startswith(".settings")], "a temporary file was left")


@case
def pacing(c):
    c.d.rate, c.d.window = 3, 2.0
    h = season(c.d, "Pace.Show.S02", 1, cached=True)
    s = c.settings(APIKey=c.d.private_token)
    req = json.dumps({"Link": magnet_of(h, "Pace.Show.S02")})
    # Paced to the lowered limit: no request is refused.
    # (A margin over the service's window: a client counts a request when it
    # starts, the service when it arrives.)
    want(c, c.run("--settings", s, "--rate", "3/2.5", "--allow-writes", "download", req), 0, '"InstantURL"')
    check(all(e["status"] != 429 for e in c.d.log), "refused while paced", [e["status"] for e in c.d.log])
    # Paced only to the service's own limit: the refusals are waited out as
    # their Retry-After says, never retried early.
    time.sleep(2.1)
    n = len(c.d.log)
    want(c, c.run("--settings", s, "--allow-writes", "download", req), 0, '"InstantURL"')
    later = c.d.log[n:]
    check(any(e["status"] == 429 for e in later), "the lowered limit was never reached")
    check(not any(e["early"] for e in later), "a request came before Retry-After allowed it")


@case
def redirects_not_followed(c):
    other = c.plain_server()
    other.routes["/steal"] = (200, {"Content-Type": "application/json"}, b'{"username":"thief"}')
    s = c.settings(APIKey=c.d.private_token)
    for target in ("https://localhost:%d/steal" % other.port, other.url("/steal")):
        c.d.redirects["/rest/1.0/user"] = target
        want(c, c.run("--settings", s, "validate"), 15, err="user answered HTTP 302", no_out=True)
    check(other.log == [], "the redirect was followed", other.log)


@case
def time_limits(c):
    s = c.settings(APIKey=c.d.private_token)
    rows = [("trickle", 14, "time limit reached"), ("retry_after", 13, "too_many_requests"),
            ("cut", 14, "GET https://")]
    for fault, rc, err in rows:
        c.d.faults["/rest/1.0/user"] = fault
        try:
            want(c, c.run("--settings", s, "--timeout", "2", "validate"), rc, err=err)
        except Failure as e:
            raise Failure(fault + ": " + str(e))
        check(c.elapsed < 4, "%s: %.1f s with --timeout 2" % (fault, c.elapsed))
    c.d.faults.clear()
    loop = c.plain_server()
    loop.routes["/loop"] = (302, {"Location": "/loop"}, b"")
    want(c, c.run("--settings", s, "--timeout", "2", "--allow-writes", "download",
                  json.dumps({"Link": loop.url("/loop")})), 15, err="Link is not a magnet")
    check(len(loop.log) == 6, "hops of a redirect loop: %d" % len(loop.log))


@case
def wrong_verbs(c):
    # The double itself: what a client gets for the verbs the service does
    # not take there, and with the documented override.
    import http.client
    import ssl
    ctx = ssl.create_default_context(cafile=c.d.cert)
    conn = http.client.HTTPSConnection("127.0.0.1", c.d.port, context=ctx)
    hdr = {"Authorization": "Bearer " + c.d.private_token}
    for method, path, status in [("GET", "/rest/1.0/torrents/delete/X", 405), ("POST", "/rest/1.0/torrents/addTorrent", 405),
                                 ("GET", "/rest/1.0/nothing", 404), ("DELETE", "/rest/1.0/torrents/delete/X", 404)]:
        conn.request(method, path, headers=hdr)
        r = conn.getresponse()
        body = r.read()
        check(r.status == status, "%s %s: %d" % (method, path, r.status), body)
    conn.request("PUT", "/rest/1.0/torrents/addTorrent", body=b"d4:infod4:name1:aee", headers=hdr)
    r = conn.getresponse()
    body = r.read()
    check(r.status == 400 and b'"error_code": 30' in body and b"\t" in body, "incomplete metainfo", body)
    conn.request("GET", "/rest/1.0/torrents?limit=5001", headers=hdr)
    r = conn.getresponse()
    check(r.status == 400, "limit over 5000", r.read())


def main():
    global QUOR
    if len(sys.argv) == 2 and sys.argv[1] == "list":
        print("\n".join(CASES))
        return 0
    QUOR, name = sys.argv[1], sys.argv[2]
    tmp = tempfile.mkdtemp(prefix="quor-e2e-")
    c = None
    try:
        c = Ctx(tmp)
        CASES[name](c)
        c.no_leaks()
    except Failure as e:
        print("FAIL %s: %s" % (name, e))
        return 1
    finally:
        if c:
            c.d.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    print("ok   " + name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
