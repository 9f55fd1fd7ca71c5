#!/bin/bash
# The quor tool: outputs and exit codes on the demo routes, on scripted
# failures, and over the network against the loopback HTTPS server.
#   tool_test.sh QUOR_BINARY SOURCE_DIR PYTHON
set -u
quor=$1 src=$2 python=$3
routes=$src/examples/demo-routes.json
settings=$src/examples/demo-settings.json
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0

# check NAME WANT_RC WANT_STDOUT_SUBSTRING WANT_STDERR_SUBSTRING -- ARGS...
# An empty substring means "must be empty".
check() {
  local name=$1 want_rc=$2 want_out=$3 want_err=$4
  shift 5
  "$quor" "$@" >"$tmp/out" 2>"$tmp/err" <"${STDIN:-/dev/null}"
  local rc=$?
  local out err
  out=$(cat "$tmp/out") err=$(cat "$tmp/err")
  local bad=""
  [ "$rc" = "$want_rc" ] || bad="exit $rc, wanted $want_rc"
  if [ -z "$want_out" ]; then [ -z "$out" ] || bad="$bad; stdout not empty"
  else case $out in *"$want_out"*) ;; *) bad="$bad; stdout lacks $want_out" ;; esac; fi
  if [ -z "$want_err" ]; then [ -z "$err" ] || bad="$bad; stderr not empty"
  else case $err in *"$want_err"*) ;; *) bad="$bad; stderr lacks $want_err" ;; esac; fi
  case "$out$err" in *DEMO_KEY_not_a_real_credential*|*SECRETKEY123*) bad="$bad; the credential was printed" ;; esac
  if [ -n "$bad" ]; then
    echo "FAIL $name: $bad"
    echo "  stdout: $out"
    echo "  stderr: $err"
    fails=$((fails + 1))
  else
    echo "ok   $name"
  fi
}
demo() { check "$@"; }
F=(--fake "$routes" --settings "$settings")
magnet='magnet:?xt=urn:btih:3b1d7e0a9f42c6d85e17a0b4c2f9d6e813a7b5c4&dn=Paper.Lanterns.2019.1080p.BluRay.x264'
entry='{"name":"Night.Harbor.S01E01.1080p.WEB-DL.mkv","locator":"https://28.download.real-debrid.com/d/QK3VJ7H2MZ5PA/Night.Harbor.S01E01.1080p.WEB-DL.mkv"}'

# The demo: every operation succeeds with the service's answers.
demo "validate" 0 '"Username":"demo_viewer","Email":"demo.viewer@example.com","Premium":"2581200 days"' "" -- "${F[@]}" validate
demo "list root" 0 '[{"name":"downloads","path":"downloads","folder":true,"size":-1},{"name":"torrents","path":"torrents","folder":true,"size":-1}]' "" -- "${F[@]}" list
demo "list torrents" 0 '{"name":"Night.Harbor.S01.1080p.WEB-DL","path":"tNB7XQ2KDLTV4Y","folder":true,"size":4831838208,"id":"tNB7XQ2KDLTV4Y","locator":"tNB7XQ2KDLTV4Y"}' "" -- "${F[@]}" list torrents
demo "list downloads" 0 '"locator":"https://28.download.real-debrid.com/d/YB6N2TR8KQ4WS/Night.Harbor.S01E02.1080p.WEB-DL.mkv"' "" -- "${F[@]}" list downloads
demo "list one torrent" 0 '{"name":"/Night.Harbor.S01.NFO","path":"/Night.Harbor.S01.NFO","folder":false,"size":2048,"fileid":4,"id":"/Night.Harbor.S01.NFO"}]' "" -- "${F[@]}" list tNB7XQ2KDLTV4Y
demo "stream" 0 '{"url":"https://28.download.real-debrid.com/d/QK3VJ7H2MZ5PA/Night.Harbor.S01E01.1080p.WEB-DL.mkv","headers":{},"size":1610612736,"name":"Night.Harbor.S01E01.1080p.WEB-DL.mkv"}' "" -- "${F[@]}" stream "$entry"
demo "download" 0 '{"InstantURL":"https://28.download.real-debrid.com/d/P2XC7LD9WQ4NM/Paper.Lanterns.2019.1080p.BluRay.x264.mkv","InstantName":"Paper.Lanterns.2019.1080p.BluRay.x264.mkv","InstantSize":9126805504,"Payload":{"id":"W5RZ8MCY2HQ3F"' "" -- "${F[@]}" --allow-writes download "{\"Link\":\"$magnet\"}"

# Output forms: compact when piped, pretty on request.
"$quor" "${F[@]}" validate >"$tmp/c" 2>/dev/null
[ "$(wc -l <"$tmp/c")" = 1 ] && echo "ok   compact output is one line" || { echo "FAIL compact output"; fails=$((fails + 1)); }
demo "pretty output" 0 '  "RuntimeType": "REALDEBRID",' "" -- "${F[@]}" --pretty validate

# Inputs from standard input and files.
STDIN=$settings demo "settings on standard input" 0 '"Username":"demo_viewer"' "" -- --fake "$routes" validate
STDIN=$settings demo "settings from -" 0 '"Username":"demo_viewer"' "" -- --fake "$routes" --settings - validate
printf '%s' "$entry" >"$tmp/entry.json"
demo "argument from @FILE" 0 '"size":1610612736' "" -- "${F[@]}" stream "@$tmp/entry.json"

# Failures: the library's message on standard error and the status's exit code.
demo "writes not allowed" 17 "" "quor: download adds a transfer to the account, which changes it; run it with --allow-writes" -- "${F[@]}" download "{\"Link\":\"$magnet\"}"
demo "no such folder" 12 "" "quor: no such folder: nosuch" -- "${F[@]}" list nosuch
demo "unscripted torrent" 12 "" "quor: torrents/info answered HTTP 404" -- "${F[@]}" list tUNKNOWN
demo "entry not JSON" 18 "" "quor: entry is not a JSON object" -- "${F[@]}" stream '[1]'
demo "bad request" 18 "" "quor: config has no Link" -- "${F[@]}" --allow-writes download '{}'
printf '{"RuntimeType":"OTHER","APIKey":"SECRETKEY123"}' >"$tmp/other.json"
demo "bad settings" 18 "" 'quor: RuntimeType is "OTHER", this handler is "REALDEBRID"' -- --fake "$routes" --settings "$tmp/other.json" validate

# Scripted failures of the service and the transport.
cat >"$tmp/failing.json" <<'EOF'
[
  {"method": "GET", "path": "/user", "error": "connection reset by peer"},
  {"method": "GET", "path": "/torrents?limit=5000&page=1", "status": 401, "body": {"error": "bad_token", "error_code": 8}},
  {"method": "GET", "path": "/downloads?limit=5000&page=1", "status": 429, "body": {"error": "too_many_requests", "error_code": 34}},
  {"method": "GET", "url": "https://api.real-debrid.com/rest/1.0/torrents/info/X?auth_token=SECRETKEY123", "status": 503, "body": ""},
  {"method": "POST", "path": "/unrestrict/link?link=L", "status": 200, "body": "not json"}
]
EOF
printf '{"APIKey":"SECRETKEY123"}' >"$tmp/key.json"
K=(--fake "$tmp/failing.json" --settings "$tmp/key.json")
demo "transport failure" 14 "" "quor: GET https://api.real-debrid.com/rest/1.0/user?auth_token=***: connection reset by peer" -- "${K[@]}" validate
demo "refused credential" 11 "" "quor: torrents: bad_token (error_code 8" -- "${K[@]}" list torrents
demo "rate limited" 13 "" "quor: downloads: too_many_requests (error_code 34" -- "${K[@]}" list downloads
demo "service failure" 14 "" "quor: torrents/info answered HTTP 503" -- "${K[@]}" list tX
demo "unusable answer" 15 "" "quor: unrestrict/link is not a JSON object" -- "${K[@]}" stream '{"link":"L"}'

# A transfer that is not ready: the fallback document on standard output,
# the message on standard error, the status in the exit code.
h=0123456789abcdef0123456789abcdef01234567
cat >"$tmp/queued.json" <<EOF
[
  {"method": "POST", "path": "/torrents/addMagnet?magnet=magnet%3A%3Fxt%3Durn%3Abtih%3A$h", "status": 201, "body": {"id": "T2"}},
  {"method": "GET", "path": "/torrents/info/T2", "body": {"status": "queued", "files": [{"id": 1, "path": "/a.mkv", "bytes": 5}], "links": []}},
  {"method": "POST", "path": "/torrents/selectFiles/T2", "status": 204}
]
EOF
demo "fallback document" 12 '{"FallbackPath":"/a.mkv","Payload":{"id":"T2"}}' "quor: the transfer never became ready; the legacy returned the largest file's path" -- --fake "$tmp/queued.json" --settings "$tmp/key.json" --allow-writes download "{\"Link\":\"magnet:?xt=urn:btih:$h\"}"

# A credential that the library sends percent-encoded in some URLs and as it
# stands in others: relative routes answer both forms.
printf '{"APIKey":"key+with/slash"}' >"$tmp/odd.json"
cat >"$tmp/odd-routes.json" <<'EOF'
[
  {"method": "GET", "path": "/torrents?limit=5000&page=1", "body": [{"id": "A1", "filename": "One"}]},
  {"method": "GET", "path": "/torrents/info/A1", "body": {"status": "downloaded", "files": [{"id": 1, "path": "/one.mkv", "bytes": 9}]}}
]
EOF
demo "encoded credential" 0 '"path":"tA1"' "" -- --fake "$tmp/odd-routes.json" --settings "$tmp/odd.json" list torrents
demo "credential as it stands" 0 '"path":"/one.mkv"' "" -- --fake "$tmp/odd-routes.json" --settings "$tmp/odd.json" list tA1

# Usage errors.
demo "help" 0 "exit codes:" "" -- --help
demo "no command" 2 "" "quor: no command given" -- "${F[@]}"
demo "unknown command" 2 "" "quor: unknown command frobnicate" -- "${F[@]}" frobnicate
demo "unknown option" 2 "" "quor: unknown option --apikey" -- --apikey SECRETKEY123 validate
demo "missing argument" 2 "" "quor: stream needs an argument" -- "${F[@]}" stream
demo "extra argument" 2 "" "quor: too many arguments for validate" -- "${F[@]}" validate x
demo "option without value" 2 "" "quor: --settings needs a value" -- validate --settings
demo "missing settings file" 2 "" "quor: cannot open $tmp/none.json" -- --fake "$routes" --settings "$tmp/none.json" validate
demo "missing routes file" 2 "" "quor: cannot open $tmp/none.json" -- --fake "$tmp/none.json" --settings "$settings" validate
printf '[{"method":"PUT","path":"/user"}]' >"$tmp/badroute.json"
demo "bad route" 2 "" "route 1: \"method\" must be \"GET\" or \"POST\"" -- --fake "$tmp/badroute.json" --settings "$settings" validate
printf '[{"method":"GET","path":"user"}]' >"$tmp/badpath.json"
demo "relative path without /" 2 "" "route 1: give either \"url\" or a \"path\" starting with /" -- --fake "$tmp/badpath.json" --settings "$settings" validate
printf '{' >"$tmp/notjson.json"
demo "routes not JSON" 2 "" "is not JSON" -- --fake "$tmp/notjson.json" --settings "$settings" validate
demo "bad time-out" 2 "" "quor: --timeout needs a number of seconds" -- --timeout soon validate
demo "bad rate" 2 "" "quor: --rate needs N or N/SECONDS" -- --rate 5/x validate
demo "login without a file" 2 "" "quor: login writes a settings file: give --settings FILE" -- --settings - login
demo "login on the fake" 2 "" "quor: login talks to the service; it cannot use --fake" -- "${F[@]}" login
printf '{"APIKey":"SECRETKEY123","Host":"127.0.0.1:1"}' >"$tmp/loose.json"
chmod 644 "$tmp/loose.json"
demo "settings others can read" 14 "" "quor: warning: other users can read or change $tmp/loose.json; run: chmod 600 $tmp/loose.json" -- --settings "$tmp/loose.json" --timeout 2 validate

# What the service says reaches the terminal with its control characters
# shown, never acted on: ESC]0;...BEL would retitle it, ESC[2J clear it.
cat >"$tmp/escapes.json" <<'EOF'
[{"method": "GET", "path": "/user", "status": 401, "body": "{\"error\":\"\\u001b]0;owned\\u0007\\u001b[2J\\u009b\\tx\",\"error_code\":8}"}]
EOF
demo "control characters shown" 11 "" 'quor: user: \x1B]0;owned\x07\x1B[2J\xC2\x9B	x (error_code 8, HTTP 401)' -- --fake "$tmp/escapes.json" --settings "$tmp/key.json" validate
if grep -q "$(printf '\033')" "$tmp/err"; then echo "FAIL raw escape on standard error"; fails=$((fails + 1)); else echo "ok   no raw escape on standard error"; fi

# Over the network: HTTPS to the loopback server, trusting its certificate.
coproc SRV { "$python" "$src/tests/tools/loopback_server.py"; }
read -r -u "${SRV[0]}" _http https_port
cert=$src/tests/tools/loopback-cert.pem
printf '{"APIKey":"good","Host":"127.0.0.1:%s"}' "$https_port" >"$tmp/net-good.json"
printf '{"APIKey":"SECRETKEY123","Host":"127.0.0.1:%s"}' "$https_port" >"$tmp/net-bad.json"
chmod 600 "$tmp"/net-*.json
demo "network validate" 0 '"Username":"loopback_user","Premium":"7 days"' "" -- --cacert "$cert" --settings "$tmp/net-good.json" validate
demo "network refused credential" 11 "" "quor: user: bad_token (error_code 8, HTTP 401)" -- --cacert "$cert" --settings "$tmp/net-bad.json" validate
demo "network untrusted certificate" 14 "" "quor: GET https://127.0.0.1:$https_port/rest/1.0/user?auth_token=***: " -- --settings "$tmp/net-good.json" validate
demo "network unreadable CA file" 2 "" "quor: cannot read $tmp/none.pem" -- --cacert "$tmp/none.pem" --settings "$tmp/net-good.json" validate
exec {SRV[1]}>&-
wait

if [ "$fails" -ne 0 ]; then
  echo "$fails failing"
  exit 1
fi
echo "all passed"
