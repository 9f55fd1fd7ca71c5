/*
 * Turns raw fuzz bytes into calls of the library's parsers and operations and aborts when a result
 * breaks a rule. Most targets feed one parser, check its status, message and outputs together,
 * then release what it handed out. The operation targets instead go through drive, which scripts
 * the fake transport with pieces of the input, runs one call and inspects the result and the last
 * error. The fake and the write permission are process-wide state, so drive resets the fake before
 * and after each run. A table at the end maps names to targets.
 */
#include "targets.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <yyjson.h>

#include "quor.h"
#include "quor_dialect.h"
#include "quor_handler.h"
#include "quor_internal.h"
#include "quor_io_fake.h"
#include "quor_json.h"
#include "quor_season.h"
#include "quor_thread.h"
#include "quor_util.h"
#include "quor_wire.h"

namespace qf {
namespace {

// Size of the message arrays in the parser targets. msg_ok searches exactly this many bytes, so an
// array passed to it must not be smaller.
constexpr size_t k_mn = 768;

// Uses abort rather than assert, so the checks also run in builds that define NDEBUG, and the
// fuzzing engine sees a crash.
void must(bool ok, const char *what) {
  if (ok) return;
  fprintf(stderr, "fuzz invariant broken: %s\n", what);
  abort();
}

// The copy gives c_str() a terminator that the raw input lacks. A parser that takes a C string
// sees such an input only up to its first NUL.
std::string text(const uint8_t *d, size_t n) {
  return std::string(reinterpret_cast<const char *>(d), n);
}

// Flag 0 means strict JSON, so comments or trailing commas fail. An empty string fails too, and
// yyjson_doc_free accepts the null document of a failed read.
bool json_ok(const char *s) {
  yyjson_doc *d = yyjson_read(s, strlen(s), 0);
  bool ok = d != nullptr;
  yyjson_doc_free(d);
  return ok;
}

// A message array that holds one bounded line: NUL-terminated in range.
void msg_ok(const char *msg) { must(memchr(msg, '\0', k_mn) != nullptr, "message unbounded"); }

// Treats MIVO_E_BUFFER as the lowest status; a code added below it would be rejected here.
bool is_status(int rc) { return rc <= 0 && rc >= MIVO_E_BUFFER; }

}  // namespace

// The low bit of the first byte chooses whether credentials are required and the rest is the
// settings text: a first byte of 0x31 requires them, 0x30 does not.
int settings(const uint8_t *d, size_t n) {
  if (n == 0) return 0;
  std::string s = text(d + 1, n - 1);
  int creds = d[0] & 1;
  char msg[k_mn] = {};
  quor_cfg c = {};
  int rc = quor_cfg_parse(s.c_str(), creds, &c, msg, sizeof msg);
  msg_ok(msg);
  must(rc == 0 || rc == MIVO_E_CONFIG, "settings status");
  if (rc != 0) {
    must(msg[0] != '\0', "settings failure without message");
    // A failed parse must leave no field set, yet the record is still passed to quor_cfg_free
    // below, so that call has to cope with an empty one.
    must(!c.apikey && !c.host && !c.id, "settings record not empty after failure");
  } else if (creds) {
    must(c.apikey != nullptr, "settings accepted without a credential");
  }
  quor_cfg_free(&c);
  return 0;
}

int entry(const uint8_t *d, size_t n) {
  std::string s = text(d, n);
  char msg[k_mn] = {};
  // Starts as a non-null value that is no real pointer, so a failure that forgets to clear the
  // output is caught by the !link check.
  char *link = reinterpret_cast<char *>(1);
  int rc = quor_entry_link(s.c_str(), &link, msg, sizeof msg);
  msg_ok(msg);
  must(rc == 0 || rc == MIVO_E_NOTFOUND || rc == MIVO_E_CONFIG, "entry status");
  must(rc == 0 ? link && *link : !link, "entry link");
  quor_free(link);
  return 0;
}

int download_request(const uint8_t *d, size_t n) {
  std::string s = text(d, n);
  char msg[k_mn] = {};
  quor_dlcfg c = {};
  int rc = quor_dlcfg_parse(s.c_str(), &c, msg, sizeof msg);
  msg_ok(msg);
  must(rc == 0 || rc == MIVO_E_CONFIG, "download request status");
  // Success requires a non-empty link and failure a null one; an empty string is accepted in
  // neither case.
  must(rc == 0 ? c.link && *c.link : !c.link, "download request link");
  quor_dlcfg_free(&c);
  return 0;
}

int list_page(const uint8_t *d, size_t n) {
  char msg[k_mn] = {};
  quor_rows list = {};
  // The parser gets the bytes with their length and no terminator, so a read past n is a read
  // outside the input.
  int rc = quor_parse_rows(reinterpret_cast<const char *>(d), n, &list, msg, sizeof msg);
  msg_ok(msg);
  must(rc == 0 || rc == MIVO_E_PROTOCOL, "rows status");
  // Runs whatever the status was, so rows left behind by a failed parse must be complete as well.
  for (size_t i = 0; i < list.n; ++i)
    must(list.v[i].id && list.v[i].name, "row without id or name");
  quor_rows_free(&list);
  return 0;
}

int torrent_info(const uint8_t *d, size_t n) {
  char msg[k_mn] = {};
  quor_torrent t = {};
  int rc = quor_parse_torrent(reinterpret_cast<const char *>(d), n, &t, msg, sizeof msg);
  msg_ok(msg);
  must(rc == 0 || rc == MIVO_E_PROTOCOL, "torrent status");
  if (rc == 0) {
    must(t.json && json_ok(t.json), "torrent json");
    // One usable field is enough for success; an object with none of the four has to be refused.
    must(t.status || t.filename || t.files.n || t.nlinks, "torrent without fields");
    must(t.files.n <= 65536 && t.nlinks <= 4096, "torrent bounds");
    size_t selected = 0;
    for (size_t i = 0; i < t.files.n; ++i) {
      must(t.files.v[i].id >= 0 && t.files.v[i].path, "stored file unusable");
      must(t.files.v[i].selected == 0 || t.files.v[i].selected == 1, "selected not a flag");
      // Summing the flags counts the selected files, which holds only because the check above
      // limits each flag to 0 or 1. Flags 1, 0, 1 give 2, so a paired torrent then needs exactly 2
      // links.
      selected += static_cast<size_t>(t.files.v[i].selected);
    }
    // A file is handed the link at its selected position: only when the
    // counts agree can no file get another's link or none at all.
    if (t.paired) must(t.nlinks > 0 && t.nlinks == selected, "links paired unevenly");
  } else {
    must(!t.json && !t.status && !t.files.v && !t.links, "torrent not empty after failure");
  }
  quor_torrent_free(&t);
  return 0;
}

int unrestrict(const uint8_t *d, size_t n) {
  char msg[k_mn] = {};
  char *url = nullptr, *name = nullptr;
  long long size = 0;
  int rc = quor_parse_unrestrict(reinterpret_cast<const char *>(d), n, &url, &name, &size, msg,
                                 sizeof msg);
  msg_ok(msg);
  must(rc == 0 || rc == MIVO_E_PROTOCOL || rc == MIVO_E_NOTFOUND, "unrestrict status");
  // Success promises only the URL, and the name may stay null. After a failure both must be null,
  // which makes the two free calls below harmless.
  must(rc == 0 ? url && *url : !url && !name, "unrestrict outputs");
  free(url);
  free(name);
  return 0;
}

int service_error(const uint8_t *d, size_t n) {
  if (n < 2) return 0;
  static const long k_status[] = {200, 400, 401, 403, 404, 429, 500, 503, 0, -1};
  long status = k_status[d[0] % (sizeof k_status / sizeof *k_status)];
  // The second byte picks a capacity from 1 to 505 in steps of 8: 0 gives 1, room for the
  // terminator alone, and 67 gives 1 + 3 * 8 = 25.
  size_t cap = 1 + d[1] % 64 * 8;
  std::vector<char> msg(cap, '\0');
  int rc = quor_parse_error(reinterpret_cast<const char *>(d + 2), n - 2, status, msg.data(), cap);
  must(memchr(msg.data(), '\0', cap) != nullptr, "error line unbounded");
  must(rc == 0 || rc == 1, "error decoder result");
  // The buffer starts zeroed, so any text here was written by a call that reported no match.
  if (rc == 0) must(msg[0] == '\0', "error decoder wrote without a match");
  char line[200];
  std::string s = text(d + 2, n - 2);
  quor_body_line(s.c_str(), line, sizeof line);
  // The same body must also reduce to a single line that fits 200 bytes with its terminator.
  must(strlen(line) < sizeof line && !strchr(line, '\n'), "body line");
  return 0;
}

int user(const uint8_t *d, size_t n) {
  char msg[k_mn] = {};
  char *u = nullptr, *e = nullptr, *x = nullptr;
  long long premium = 0;
  int rc =
      quor_parse_user(reinterpret_cast<const char *>(d), n, &u, &e, &premium, &x, msg, sizeof msg);
  msg_ok(msg);
  // Accepts the whole status range, unlike the targets that name the few codes their parser may
  // return.
  must(is_status(rc), "user status");
  if (rc != 0) must(!u && !e && !x, "user outputs after failure");
  free(u);
  free(e);
  free(x);
  return 0;
}

int season_episode(const uint8_t *d, size_t n) {
  std::string s = text(d, n);
  // -77 lies outside both accepted ranges, so a write to either output on failure shows.
  int se = -77, ep = -77;
  int rc = quor_season_episode(s.c_str(), &se, &ep);
  must(rc == 0 || rc == 1, "season result");
  if (rc == 0)
    must(se == -77 && ep == -77, "season outputs touched on failure");
  else
    must(se >= 0 && se <= 99 && ep >= 0 && ep <= 9999, "season range");
  // The exported form is called with null outputs, so it must accept them and still give the same
  // result.
  must(quor_parse_season_episode(s.c_str(), nullptr, nullptr) == rc, "export differs");
  return 0;
}

int redact(const uint8_t *d, size_t n) {
  if (n == 0) return 0;
  static const char k_secret[] = "ZQ2VCSFUNOJXVD6TV";
  // The first byte picks a capacity from 1 to 4065 in steps of 32; 3 gives 97. Small ones make the
  // cut fall at different places around the planted credential.
  size_t cap = 1 + d[0] % 128 * 32;
  // The input with the credential planted after its first half, as a
  // request URL holds it: whatever surrounds it, it never shows.
  std::string s = text(d + 1, n - 1);
  // With "abcd" as the input this becomes "ab?auth_token=", the credential, then "cd".
  std::string url = s.substr(0, s.size() / 2) + "?auth_token=" + k_secret + s.substr(s.size() / 2);
  // Filled with a non-NUL byte, so a missing terminator cannot go unnoticed.
  std::vector<char> out(cap, 'x');
  quor_redact_into(url.c_str(), out.data(), cap);
  must(memchr(out.data(), '\0', cap) != nullptr, "redaction unbounded");
  // An input that holds the start of the marker could show it by itself, and a NUL would end the C
  // string early, so both are left out of this check.
  if (s.find("ZQ7SECRET") == std::string::npos && s.find('\0') == std::string::npos)
    must(!strstr(out.data(), k_secret), "credential survives redaction");
  quor_redact_into(s.c_str(), out.data(), cap);
  must(memchr(out.data(), '\0', cap) != nullptr, "redaction unbounded");
  must(strlen(quor_redact(s.c_str())) <= 2047, "exported redaction bound");
  return 0;
}

int magnet(const uint8_t *d, size_t n) {
  std::string s = text(d, n);
  int rc = quor_link_is_magnet(s.c_str());
  must(rc == 0 || rc == 1, "magnet result");
  // The internal function and its exported counterpart must agree on every input, and the scheme
  // is compared case-sensitively over its 8 characters.
  must(quor_is_magnet_link(s.c_str()) == rc, "export differs");
  if (rc) must(!strncmp(s.c_str(), "magnet:?", 8), "magnet without its scheme");
  return 0;
}

int torrent_sniff(const uint8_t *d, size_t n) {
  int rc = quor_sniff_torrent(d, n);
  must(rc == 0 || rc == 1, "sniff result");
  // The sniffers take binary data with a length, while the path test below sees the same bytes as
  // text up to the first NUL.
  must(quor_is_torrent_file(reinterpret_cast<const char *>(d), n) == rc, "export differs");
  int v = quor_path_is_video(text(d, n).c_str());
  must(v == 0 || v == 1, "video test result");
  return 0;
}

// The whole input is the metainfo. A link comes out exactly when the reader
// finds an info dictionary with pieces; it is bounded, well formed, carries
// the SHA-1 of the info bytes, and the probe, the exact fit and one byte
// short agree with it.
int torrent_magnet(const uint8_t *d, size_t n) {
  // One byte more than the longest link, for the terminator. The filler shows whether a failed
  // call really emptied the text.
  std::vector<char> out(QUOR_MAGNET_MAX + 1, '#');
  int probe = quor_torrent_magnet(d, n, nullptr, 0);
  int rc = quor_torrent_magnet(d, n, out.data(), static_cast<int>(out.size()));
  quor_metainfo m;
  bool read = quor_metainfo_read(d, n, &m) == 0;
  must(rc == MIVO_OK || rc == MIVO_E_CONFIG, "magnet status");
  // The reader's result is tested first, so m.pieces is not consulted after a failed read.
  must((rc == MIVO_OK) == (read && m.pieces), "magnet and reader disagree");
  if (rc != MIVO_OK) {
    must(out[0] == '\0', "text left after a failure");
    must(probe == MIVO_E_CONFIG, "probe status after a failure");
    return 0;
  }
  must(m.info.p >= d && m.info.n <= n && m.info.p + m.info.n <= d + n, "info outside the input");
  // A bencoded dictionary opens with 'd' and closes with 'e', so the shortest possible span is the
  // 2 bytes "de".
  must(m.info.n >= 2 && m.info.p[0] == 'd' && m.info.p[m.info.n - 1] == 'e', "info span");
  size_t len = strlen(out.data());
  // The probe's answer includes the terminator: a link of 100 characters gives 101.
  must(len <= QUOR_MAGNET_MAX && probe == static_cast<int>(len) + 1, "magnet length");
  must(quor_link_is_magnet(out.data()) == 1, "not a magnet link");
  unsigned char h[20];
  quor_sha1(m.info.p, m.info.n, h);
  static const char k_hex[] = "0123456789abcdef";
  // "magnet:?xt=urn:btih:" is 20 characters long, so hash byte i stands at 20 + 2i and 21 + 2i. A
  // first byte of 0xab must appear as 'a' at 20 and 'b' at 21, and the last byte fills 58 and 59.
  for (int i = 0; i < 20; ++i)
    must(out[20 + 2 * i] == k_hex[h[i] >> 4] && out[21 + 2 * i] == k_hex[h[i] & 15], "hash");
  int trackers = 0;
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    // strchr would also match a NUL, but i stays below len, so none reaches it.
    must(isalnum(c) || strchr("-._~%&=:?", c), "byte that needs encoding");
    if (c == '%')
      must(i + 2 < len && isxdigit(static_cast<unsigned char>(out[i + 1])) &&
               isxdigit(static_cast<unsigned char>(out[i + 2])),
           "broken escape");
    if (!strncmp(out.data() + i, "&tr=", 4)) ++trackers;
  }
  must(trackers <= 10, "more than 10 trackers");
  // Holds the link and its terminator with nothing to spare, so a write past the reported length
  // leaves the allocation.
  std::vector<char> exact(len + 1, '#');
  must(quor_torrent_magnet(d, n, exact.data(), static_cast<int>(len) + 1) == MIVO_OK &&
           !strcmp(exact.data(), out.data()),
       "exact fit");
  // Reuses the buffer that now holds the link, so the empty text must come from this call.
  must(quor_torrent_magnet(d, n, exact.data(), static_cast<int>(len)) == MIVO_E_BUFFER &&
           exact[0] == '\0',
       "one byte short");
  return 0;
}

// ---------------------------------------------------------------------------
// Whole operations through the fake with fuzzed answers.
namespace {
// Characters that travel percent-encoded, so that the credential shows in two
// forms: as given in the settings, encoded in every request URL.
constexpr char k_key[] = "FZKEY+q9/Xw2Lr7=Tz4Vb8Nc3Md6";
// k_key with '+', '/' and '=' written as %2B, %2F and %3D. It must change together with k_key and
// the settings below, or the scripted URLs and the credential checks no longer fit the requests.
constexpr char k_key_enc[] = "FZKEY%2Bq9%2FXw2Lr7%3DTz4Vb8Nc3Md6";
constexpr char k_settings[] = "{\"APIKey\":\"FZKEY+q9/Xw2Lr7=Tz4Vb8Nc3Md6\"}";
const std::string k_base = std::string("https://api.real-debrid.com/rest/1.0");
constexpr char k_magnet[] = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
constexpr char k_magnet_enc[] =
    "magnet%3A%3Fxt%3Durn%3Abtih%3A0123456789abcdef0123456789abcdef01234567";

// Puts the credential first in the query, so callers add further parameters with '&', as in
// q("/torrents") + "&limit=5000&page=1".
std::string q(const char *path) { return k_base + path + "?auth_token=" + k_key_enc; }

// Whether s shows a leading part of 4 or more characters of the credential in
// either form: what a cut leaves of it.
bool shows_key(const std::string &s) {
  // Both forms share their first four characters at present; the second matters once a character
  // that needs encoding stands among them.
  const std::string forms[] = {k_key, k_key_enc};
  for (const std::string &f : forms)
    if (s.find(f.substr(0, 4)) != std::string::npos) return true;
  return false;
}

struct route {
  const char *method;
  std::string url;
};

// Scripts each route with the next answer (NUL-separated in the input) and
// runs one operation through the flat interface; checks what it leaves.
void drive(int which, const uint8_t *d, size_t n, int cap_sel) {
  // 0 is no HTTP status but selects a transport failure below. 200 is repeated so that more runs
  // get past an answer.
  static const long k_status[] = {200, 200, 200, 201, 204, 400, 401, 404, 429, 503, 0};
  std::vector<route> routes;
  const char *arg = "";
  const char *configs[] = {
      "{\"Link\":\"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567\"}",
      "{\"Link\":\"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567\","
      "\"FullSeason\":true,\"Season\":1,\"Episode\":2}",
      "{\"Link\":\"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567\","
      "\"KeepInstantOnly\":true}"};
  (void)k_magnet;
  switch (which) {
    case 0:
      routes.push_back({"GET", q("/user")});
      break;
    case 1:
    case 2:
      // Each page has its own URL, so the pages take successive pieces of the input.
      for (int p = 1; p <= 3; ++p)
        routes.push_back({"GET", q(which == 1 ? "/torrents" : "/downloads") +
                                     "&limit=5000&page=" + std::to_string(p)});
      arg = which == 1 ? "torrents" : "downloads";
      break;
    case 3:
      routes.push_back({"GET", q("/torrents/info/AB12")});
      arg = "tAB12";
      break;
    case 4:
      routes.push_back({"POST", q("/unrestrict/link") + "&link=L1"});
      arg = "{\"locator\":\"L1\"}";
      break;
    default:
      // The routes follow the steps of adding a torrent, and the info URL appears twice to take
      // one piece of input before selectFiles and one after it. The later URLs assume that the
      // answers name the torrent FZID and the link dl/1, encoded as dl%2F1.
      routes.push_back({"POST", q("/torrents/addMagnet") + "&magnet=" + k_magnet_enc});
      routes.push_back({"GET", q("/torrents/info/FZID")});
      routes.push_back({"POST", q("/torrents/selectFiles/FZID")});
      routes.push_back({"GET", q("/torrents/info/FZID")});
      routes.push_back({"POST", q("/unrestrict/link") + "&link=dl%2F1"});
      routes.push_back({"GET", q("/torrents/delete/FZID")});
      // Operations 5, 6 and 7 select the plain, the season and the instant-only request, in that
      // order.
      arg = configs[(which - 5) % 3];
      break;
  }
  quor_fake_reset();
  std::string in = text(d, n);
  size_t at = 0;
  for (size_t i = 0; i < routes.size(); ++i) {
    // With three routes, the input "A", NUL, "B" gives the bodies "A", "B" and "". Once the input
    // is used up, at equals its size, which substr accepts as an empty rest.
    size_t end = in.find('\0', at);
    std::string body = in.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? in.size() : end + 1;
    long st = k_status[(i + static_cast<size_t>(cap_sel)) % (sizeof k_status / sizeof *k_status)];
    // The first route gets only 200 or 201, so a run is not lost at its first request. With
    // cap_sel 9 it gets entry 1, a 200, while the second route gets entry 10, the transport
    // failure.
    if (i == 0) st = k_status[static_cast<size_t>(cap_sel) % 4];
    if (st == 0)  // a transport failure whose text repeats the whole URL
      quor_fake_fail(routes[i].method, routes[i].url.c_str(), routes[i].url.c_str());
    else
      quor_fake_set(routes[i].method, routes[i].url.c_str(), static_cast<int>(st), body.c_str());
  }
  quor_use_fake();
  quor_allow_writes(1);
  // The size probe (no buffer) by default: the whole answer stays readable
  // through quor_result_json(), and a run costs no buffer to fill. A small
  // buffer tries the answers and error objects that do not fit, a larger one
  // those that do.
  const bool probe = !(cap_sel & 24);
  // Bit 8 selects 64 bytes whether or not bit 16 is set, and bit 16 alone selects 4096: cap_sel 8
  // and 24 give 64, 16 gives 4096.
  const int cap = probe ? 0 : cap_sel & 8 ? 64 : 4096;
  std::vector<char> buf(probe ? 1 : static_cast<size_t>(cap), '\x7f');
  // Makes an untouched buffer read as empty, and lets the checks below use buf in a probe too,
  // where the library never receives it.
  buf[0] = '\0';
  char *out = probe ? nullptr : buf.data();
  int rc;
  switch (which) {
    case 0:
      rc = quor_validate(k_settings, out, cap);
      break;
    case 1:
    case 2:
    case 3:
      rc = quor_list(k_settings, arg, out, cap);
      break;
    case 4:
      rc = quor_stream_url(k_settings, arg, out, cap);
      break;
    default:
      rc = quor_download(k_settings, arg, out, cap);
      break;
  }
  must(is_status(rc), "operation status");
  const char *res = quor_result_json();
  const char *err = quor_last_error();
  must(memchr(buf.data(), '\0', buf.size()) != nullptr, "output unterminated");
  if (rc == 0) {
    // In a probe only the kept result is tested; otherwise the caller's buffer must hold the same
    // text.
    must(json_ok(res) && (probe || !strcmp(buf.data(), res)), "result document");
    must(err[0] == '\0', "error after success");
  } else if (rc == MIVO_E_BUFFER) {
    must(buf[0] == '\0' && json_ok(res), "result kept when it does not fit");
    must(!strcmp(err, "output buffer too small"), "buffer message");
  } else {
    // A failure may leave the buffer empty or put a complete JSON object there, but not a cut one.
    must(buf[0] == '\0' || json_ok(buf.data()), "error object");
    // Only a download that never became ready hands a document on.
    bool fallback = which >= 5 && rc == MIVO_E_NOTFOUND &&
                    !strncmp(res, "{\"FallbackPath\":", 16) && json_ok(res);
    // After other failures the kept result must be empty, so an earlier or half-built document
    // cannot pass for an answer.
    must(res[0] == '\0' || fallback, "a fragment as the result of a failure");
    must(err[0] != '\0', "failure without a message");
  }
  // Messages never show the credential, whatever the answers held; a result
  // may only when the answers did.
  must(!shows_key(err), "credential in the last error");
  if (rc != 0) must(!shows_key(buf.data()), "credential in the error object");
  // Skipped when the input itself holds the start of the credential, since a result may repeat
  // what the service answered.
  if (!shows_key(in)) must(!shows_key(res), "credential in the result");
  quor_fake_reset();
}
}  // namespace

int add_answer(const uint8_t *d, size_t n) {
  if (n == 0) return 0;
  // The first byte only picks one of the three download requests. The selector 0 fixes the rest: a
  // size probe, and statuses 200, 200, 200, 201, 204 and 400 for the six routes.
  drive(5 + d[0] % 3, d + 1, n - 1, 0);
  return 0;
}

int operation(const uint8_t *d, size_t n) {
  if (n < 2) return 0;
  // The first byte picks the operation and the second the statuses and the buffer size. 15 % 8
  // gives 7, the instant-only download.
  drive(d[0] % 8, d + 2, n - 2, d[1]);
  return 0;
}

// The names are the ones find matches, so a target missing here cannot be chosen by name in the
// replay program.
const target k_targets[] = {
    {"settings", settings},
    {"entry", entry},
    {"download_request", download_request},
    {"list_page", list_page},
    {"torrent_info", torrent_info},
    {"unrestrict", unrestrict},
    {"service_error", service_error},
    {"user", user},
    {"add_answer", add_answer},
    {"season_episode", season_episode},
    {"redact", redact},
    {"magnet", magnet},
    {"torrent_sniff", torrent_sniff},
    {"operation", operation},
    {"torrent_magnet", torrent_magnet},
};
// Computed here because the header declares the array without a size, so sizeof would not work for
// its users.
const size_t k_ntargets = sizeof k_targets / sizeof *k_targets;

// Matches the full name, case included, and returns null for an unknown one, which the caller must
// test.
const target *find(const char *name) {
  for (size_t i = 0; i < k_ntargets; ++i)
    if (!strcmp(k_targets[i].name, name)) return &k_targets[i];
  return nullptr;
}

}  // namespace qf
