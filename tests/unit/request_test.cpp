// The one request step: URLs, form bodies and the verdict on answers.
#include <gtest/gtest.h>

#include <string>

#include "host_io.h"
#include "support.h"

namespace {

// A dash in UTF-8 between two spaces, as a macro so that it joins the string literals beside it.
// The space after \x94 also ends the hex escape, which would otherwise swallow a following hex
// digit.
#define EM " \xE2\x80\x94 "

// A session over a borrowed settings record, as the operations hold one.
struct session {
  // cfg points into key and host below, so the strings have to stay put and unchanged for as long
  // as s is open.
  quor_cfg cfg = {};
  quor_sess s = {};
  std::string key, host;
  // A null argument stays a null pointer in cfg, while "" becomes a pointer to an empty string, so
  // tests can tell an unset value from an empty one. The strings are filled before their addresses
  // are taken, since assigning to them later could move their storage.
  session(const char *apikey, const char *h, const brenvik_io *io = nullptr) {
    if (apikey) key = apikey;
    if (h) host = h;
    cfg.apikey = apikey ? &key[0] : nullptr;
    cfg.host = h ? &host[0] : nullptr;
    char msg[64] = "";
    EXPECT_EQ(quor_sess_open(&s, io, &cfg, msg, sizeof msg), 0);
  }
  // The body of the destructor runs before the members are destroyed, so the session closes while
  // the strings it borrows still exist.
  ~session() { quor_sess_close(&s); }
  // A copy would hold a cfg that points into the strings of the object it was copied from.
  session(const session &) = delete;
  session &operator=(const session &) = delete;
};

// What one request sent (to a transport that answers 404).
qt::host_io::request sent(const char *key, const char *host, const quor_req &q) {
  // Nothing is registered on this transport, which is why the 404 verdict is expected below. It is
  // declared before the session so that it outlives it.
  qt::host_io h;
  session s(key, host, h.io());
  quor_answer a;
  char msg[768] = "";
  EXPECT_EQ(quor_send(&s.s, q, &a, msg, sizeof msg), MIVO_E_NOTFOUND) << msg;
  std::vector<qt::host_io::request> r = h.requests();
  // The function returns a value, so the fatal ASSERT form can't be used here; the test for an
  // empty list on the next line keeps r[0] valid after a failure.
  EXPECT_EQ(r.size(), 1u);
  return r.empty() ? qt::host_io::request{} : r[0];
}

constexpr quor_method G = quor_method::get;
constexpr quor_method P = quor_method::post;

// Requests are filled in by position: method, name used in messages, path, kind of reply, item
// appended to the path, query pairs, body and content type. The credential always comes first in
// the query, and the item is encoded as a single path segment, so "a/b?c&d#e" becomes
// "a%2Fb%3Fc%26d%23e". A null item and an empty one give the same URL, and a null value still
// leaves "magnet=".
TEST(Urls, Shapes) {
  struct row {
    const char *key, *host;
    quor_req q;
    const char *want;
  } rows[] = {
      {"ABC123",
       "api.example.test",
       {G, "user", "/user"},
       "https://api.example.test/rest/1.0/user?auth_token=ABC123"},
      {"ABC123",
       nullptr,
       {G, "torrents", "/torrents"},
       "https://" QUOR_DEFAULT_HOST "/rest/1.0/torrents?auth_token=ABC123"},
      // The host stands as written, port and path prefix included.
      {"k",
       "localhost:8080/proxy",
       {G, "downloads", "/downloads"},
       "https://localhost:8080/proxy/rest/1.0/downloads?auth_token=k"},
      {"a+b/c", "h", {G, "user", "/user"}, "https://h/rest/1.0/user?auth_token=a%2Bb%2Fc"},
      {nullptr, "h", {G, "user", "/user"}, "https://h/rest/1.0/user?auth_token="},
      // Query pairs follow the credential in order, their values encoded.
      {"k",
       "h",
       {G, "torrents", "/torrents", quor_reply::page, nullptr, {{"limit", "5000"}, {"page", "2"}}},
       "https://h/rest/1.0/torrents?auth_token=k&limit=5000&page=2"},
      {"k",
       "h",
       {P,
        "unrestrict/link",
        "/unrestrict/link",
        quor_reply::body,
        nullptr,
        {{"link", "https://x/a b?c=d&e#f"}}},
       "https://h/rest/1.0/unrestrict/"
       "link?auth_token=k&link=https%3A%2F%2Fx%2Fa%20b%3Fc%3Dd%26e%23f"},
      {"k",
       "h",
       {P, "add torrent", "/torrents/addMagnet", quor_reply::body, nullptr, {{"magnet", nullptr}}},
       "https://h/rest/1.0/torrents/addMagnet?auth_token=k&magnet="},
      {"KEY",
       "h",
       {G, "torrents/info", "/torrents/info/", quor_reply::json, "ABC"},
       "https://h/rest/1.0/torrents/info/ABC?auth_token=KEY"},
      {"KEY",
       nullptr,
       {G, "torrents/delete", "/torrents/delete/", quor_reply::body, "ABC"},
       "https://" QUOR_DEFAULT_HOST "/rest/1.0/torrents/delete/ABC?auth_token=KEY"},
      {"KEY",
       "h",
       {G, "torrents/info", "/torrents/info/", quor_reply::json, "a/b?c&d#e"},
       "https://h/rest/1.0/torrents/info/a%2Fb%3Fc%26d%23e?auth_token=KEY"},
      {"KEY",
       "h",
       {P, "selectFiles", "/torrents/selectFiles/", quor_reply::body, ""},
       "https://h/rest/1.0/torrents/selectFiles/?auth_token=KEY"},
      {"KEY",
       "h",
       {G, "torrents/info", "/torrents/info/", quor_reply::json, nullptr},
       "https://h/rest/1.0/torrents/info/?auth_token=KEY"},
      // The credential is encoded in both shapes: raw, "&" or "#" would
      // change the request and cut its redaction short.
      {"a+b/c",
       "h",
       {G, "torrents/info", "/torrents/info/", quor_reply::json, "X"},
       "https://h/rest/1.0/torrents/info/X?auth_token=a%2Bb%2Fc"},
      {"k&x=1#f",
       "h",
       {G, "torrents/info", "/torrents/info/", quor_reply::json, "X"},
       "https://h/rest/1.0/torrents/info/X?auth_token=k%26x%3D1%23f"},
      {nullptr,
       "h",
       {G, "torrents/info", "/torrents/info/", quor_reply::json, "X"},
       "https://h/rest/1.0/torrents/info/X?auth_token="},
  };
  for (const row &r : rows) {
    // Each row gets its own transport and session, so the one recorded request belongs to this
    // row.
    qt::host_io::request got = sent(r.key, r.host, r.q);
    EXPECT_EQ(got.url, r.want);
    EXPECT_EQ(got.method, r.q.method == P ? "POST" : "GET") << r.want;
  }
}

// Follows the key from parsed settings to the URL. The settings name no host, so the request has
// to go to QUOR_BASE_URL.
TEST(Urls, SessionFromSettingsUsesTheDefaultHost) {
  quor_cfg cfg = {};
  char msg[768] = "";
  ASSERT_EQ(quor_cfg_parse("{\"APIKey\":\"K1\"}", 1, &cfg, msg, sizeof msg), 0);
  qt::host_io h;
  quor_sess s = {};
  ASSERT_EQ(quor_sess_open(&s, h.io(), &cfg, msg, sizeof msg), 0);
  quor_answer a;
  EXPECT_EQ(quor_send(&s, {G, "user", "/user"}, &a, msg, sizeof msg), MIVO_E_NOTFOUND);
  EXPECT_EQ(h.count("GET", QUOR_BASE_URL "/user?auth_token=K1"), 1u);
  // The session borrows from cfg, so it is closed before the settings are freed.
  quor_sess_close(&s);
  quor_cfg_free(&cfg);
}

// A POST sends its own body, or else its query pairs as a form.
TEST(Urls, PostBodies) {
  struct row {
    quor_req q;
    // An explicit body is sent unchanged, as with "files=1,2", whose comma is not encoded. The
    // content type falls back to the form type for a POST, even one with an empty body, and is
    // empty for a GET.
    const char *body, *ctype;
  } rows[] = {
      {{P,
        "unrestrict/link",
        "/unrestrict/link",
        quor_reply::body,
        nullptr,
        {{"link", "https://x/a b&c"}}},
       "link=https%3A%2F%2Fx%2Fa%20b%26c",
       "application/x-www-form-urlencoded"},
      {{P, "x", "/x", quor_reply::body, nullptr, {{"a", "1"}, {"b", "2/3"}}},
       "a=1&b=2%2F3",
       "application/x-www-form-urlencoded"},
      {{P, "selectFiles", "/torrents/selectFiles/", quor_reply::body, "7", {}, "files=1,2"},
       "files=1,2",
       "application/x-www-form-urlencoded"},
      {{P,
        "add torrent",
        "/torrents/addTorrent",
        quor_reply::body,
        nullptr,
        {},
        "d4:info",
        "application/x-bittorrent"},
       "d4:info",
       "application/x-bittorrent"},
      {{P, "x", "/x"}, "", "application/x-www-form-urlencoded"},
      // A GET carries no body, whatever its pairs.
      {{G, "x", "/x", quor_reply::body, nullptr, {{"a", "1"}}}, "", ""},
  };
  for (const row &r : rows) {
    qt::host_io::request got = sent("k", "h", r.q);
    EXPECT_EQ(got.body, r.body) << r.q.name;
    EXPECT_EQ(got.ctype, r.ctype) << r.q.name;
  }
}

TEST(Urls, OutOfMemory) {
  qt::host_io h;
  // Opened before the sweeps start, so that failed allocations hit the sending and not the
  // opening. The '+' in the key, like the '/' and '&' in the requests below, makes every request
  // go through encoding.
  session s("a+b", "h", h.io());
  const quor_req reqs[] = {
      {G, "user", "/user"},
      {G, "torrents/info", "/torrents/info/", quor_reply::json, "A/B"},
      {P,
       "unrestrict/link",
       "/unrestrict/link",
       quor_reply::body,
       nullptr,
       {{"link", "l&k"}, {"b", "c"}}},
  };
  qt::alloc_disarm d;
  for (const quor_req &q : reqs) {
    int runs = qt::alloc_sweep(
        [&] {
          quor_answer a;
          char msg[64] = "";
          int rc = quor_send(&s.s, q, &a, msg, sizeof msg);
          // The transport has no answers registered, so MIVO_E_NOTFOUND is the result of a run
          // that got through; any other code has to be explained by the memory message.
          if (rc != MIVO_E_NOTFOUND) {
            EXPECT_STREQ(msg, "out of memory");
          }
          return rc;
        },
        [](int rc, int n) { EXPECT_TRUE(rc == MIVO_E_PROTOCOL || rc == MIVO_E_NETWORK) << n; });
    // At least two runs, so a sweep that ends on its first run does not pass.
    EXPECT_GE(runs, 2) << q.name;
  }
  EXPECT_EQ(h.outstanding(), 0u);
}

// Has to match, character for character, the URL that run_get's session and path produce, because
// the transport looks up its answers by it.
const char *k_url = "https://h/rest/1.0/user?auth_token=SECRETKEY";

// msg and body are copies and outlive the answer. root points into doc, so it is valid only until
// the caller frees doc, and it is not freed by itself.
struct get_result {
  int rc;
  std::string msg, body;
  yyjson_doc *doc;
  yyjson_val *root;
};
// The session lives only for this call, yet the parsed document survives it. mn is the size
// reported to quor_send, not that of the buffer, and must not exceed 768.
get_result run_get(const brenvik_io *io, const char *what, size_t mn = 768,
                   quor_reply reply = quor_reply::json) {
  session s("SECRETKEY", "h", io);
  get_result g;
  char msg[768];
  // Cleared throughout, so that g.msg reads as "" if the call leaves the buffer alone.
  memset(msg, 0, sizeof msg);
  quor_answer a;
  g.rc = quor_send(&s.s, {G, what, "/user", reply}, &a, msg, mn);
  g.msg = msg;
  // The marker tells a missing body from an empty one: a 201 with "" handed back as a body yields
  // "", not "(none)".
  g.body = a.resp.body ? a.resp.body : "(none)";
  // The document goes to the caller; the answer keeps nothing else.
  g.doc = a.doc;
  g.root = yyjson_doc_get_root(a.doc);
  // Cleared so that the end of the answer's life leaves the document to g.doc and g.root.
  a.doc = nullptr;
  return g;
}

struct get_row {
  long status;
  const char *body;
  int rc;
  const char *msg;  // for MIVO_OK: "" and a root of the kind below
  yyjson_type root;
};
// The status picks the code and the body supplies the text. The same bad_token object gives
// MIVO_E_PROTOCOL under 200 but MIVO_E_AUTH under 401, with only the HTTP number changed in the
// message. An object counts as an error only with a nonzero "error_code", so the 418 row, which
// has none, falls back to the plain status text. A successful answer must have an object or array
// as its root; valid JSON such as 42 or null is refused.
constexpr get_row k_get[] = {
    {200, "[]", MIVO_OK, "", YYJSON_TYPE_ARR},
    {200, " {\"id\":1} ", MIVO_OK, "", YYJSON_TYPE_OBJ},
    {204, "{}", MIVO_OK, "", YYJSON_TYPE_OBJ},
    // Not an error object: "error_code" 0, or an error object inside an array.
    {200, "{\"error\":\"x\",\"error_code\":0}", MIVO_OK, "", YYJSON_TYPE_OBJ},
    {200, "[{\"error\":\"x\",\"error_code\":8}]", MIVO_OK, "", YYJSON_TYPE_ARR},
    {200, "\r\n\t {\"error\":\"bad_token\",\"error_code\":8}", MIVO_E_PROTOCOL,
     "user: bad_token (error_code 8, HTTP 200)" EM "Bad token", YYJSON_TYPE_NONE},
    {200, "{\"error\":\"x\",\"error_code\":-1}", MIVO_E_PROTOCOL,
     "user: x (error_code -1, HTTP 200)" EM "Internal error", YYJSON_TYPE_NONE},
    {200, "42", MIVO_E_PROTOCOL, "user did not return JSON", YYJSON_TYPE_NONE},
    {200, "hello", MIVO_E_PROTOCOL, "user did not return JSON", YYJSON_TYPE_NONE},
    {200, "\"text\"", MIVO_E_PROTOCOL, "user did not return JSON", YYJSON_TYPE_NONE},
    {200, "null", MIVO_E_PROTOCOL, "user did not return JSON", YYJSON_TYPE_NONE},
    {200, "", MIVO_E_PROTOCOL, "user did not return JSON", YYJSON_TYPE_NONE},
    {200, "{\"a\":", MIVO_E_PROTOCOL, "user did not return JSON", YYJSON_TYPE_NONE},
    {200, "{} {}", MIVO_E_PROTOCOL, "user did not return JSON", YYJSON_TYPE_NONE},
    {404, "", MIVO_E_NOTFOUND, "user answered HTTP 404", YYJSON_TYPE_NONE},
    {404, "The requested resource could not be found.", MIVO_E_NOTFOUND, "user answered HTTP 404",
     YYJSON_TYPE_NONE},
    {401, "{\"error\":\"bad_token\",\"error_code\":8}", MIVO_E_AUTH,
     "user: bad_token (error_code 8, HTTP 401)" EM "Bad token", YYJSON_TYPE_NONE},
    {403, "{\"error\":\"permission_denied\",\"error_code\":9}", MIVO_E_AUTH,
     "user: permission_denied (error_code 9, HTTP 403)" EM "Permission denied", YYJSON_TYPE_NONE},
    {429, "{\"error\":\"too_many_requests\",\"error_code\":34}", MIVO_E_RATE,
     "user: too_many_requests (error_code 34, HTTP 429)" EM "Too many requests", YYJSON_TYPE_NONE},
    {503, "", MIVO_E_NETWORK, "user answered HTTP 503", YYJSON_TYPE_NONE},
    {503, "{\"error\":\"service_unavailable\",\"error_code\":25}", MIVO_E_NETWORK,
     "user: service_unavailable (error_code 25, HTTP 503)" EM "Service unavailable",
     YYJSON_TYPE_NONE},
    {302, "[]", MIVO_E_PROTOCOL, "user answered HTTP 302", YYJSON_TYPE_NONE},
    {418, "{\"error\":\"x\"}", MIVO_E_PROTOCOL, "user answered HTTP 418", YYJSON_TYPE_NONE},
};

TEST(Send, JsonTable) {
  for (const get_row &r : k_get) {
    qt::host_io h;
    h.on("GET", k_url, r.status, r.body);
    get_result g = run_get(h.io(), "user");
    EXPECT_EQ(g.rc, r.rc) << r.status << " " << r.body;
    EXPECT_EQ(g.msg, r.msg) << r.status << " " << r.body;
    if (r.rc == MIVO_OK) {
      // Stops the test on a null document, before the root is examined.
      ASSERT_NE(g.doc, nullptr);
      EXPECT_EQ(yyjson_get_type(g.root), r.root);
      EXPECT_EQ(g.body, "(none)");
      // Freed here because run_get passed ownership on; the failing rows have no document to free.
      yyjson_doc_free(g.doc);
    } else {
      EXPECT_EQ(g.doc, nullptr) << r.body;
    }
    EXPECT_EQ(h.outstanding(), 0u);
    // Exactly one request, for 429 and 503 as well: a failed answer is not retried.
    EXPECT_EQ(h.count("GET", k_url), 1u);
  }
}

// A list page may come without a body; an answer handed back as a body is
// not judged beyond its status.
TEST(Send, PageAndBodyReplies) {
  // For a page only a body of length zero may stand in for JSON; a single space goes to the parser
  // and fails. For a body reply, an error object under 200 is returned as it is, but under 401 it
  // still supplies the message and no body is handed back.
  struct row {
    quor_reply reply;
    long status;
    const char *body;
    int rc;
    const char *msg, *kept;  // kept: the body handed back, "(none)" for none
    bool doc;
  } rows[] = {
      {quor_reply::page, 204, "", MIVO_OK, "", "(none)", false},
      {quor_reply::page, 200, "", MIVO_OK, "", "(none)", false},
      {quor_reply::page, 200, "[]", MIVO_OK, "", "(none)", true},
      {quor_reply::page, 200, " ", MIVO_E_PROTOCOL, "user did not return JSON", "(none)", false},
      {quor_reply::page, 404, "", MIVO_E_NOTFOUND, "user answered HTTP 404", "(none)", false},
      {quor_reply::body, 200, "hello", MIVO_OK, "", "hello", false},
      {quor_reply::body, 201, "", MIVO_OK, "", "", false},
      {quor_reply::body, 200, "{\"error\":\"x\",\"error_code\":8}", MIVO_OK, "",
       "{\"error\":\"x\",\"error_code\":8}", false},
      {quor_reply::body, 401, "{\"error\":\"bad_token\",\"error_code\":8}", MIVO_E_AUTH,
       "user: bad_token (error_code 8, HTTP 401)" EM "Bad token", "(none)", false},
  };
  for (const row &r : rows) {
    qt::host_io h;
    h.on("GET", k_url, r.status, r.body);
    get_result g = run_get(h.io(), "user", 768, r.reply);
    EXPECT_EQ(g.rc, r.rc) << r.status << " " << r.body;
    EXPECT_EQ(g.msg, r.msg) << r.status << " " << r.body;
    EXPECT_EQ(g.body, r.kept) << r.status << " " << r.body;
    EXPECT_EQ(g.doc != nullptr, r.doc) << r.status << " " << r.body;
    // yyjson_doc_free accepts null, so rows without a document need no test here.
    yyjson_doc_free(g.doc);
    EXPECT_EQ(h.outstanding(), 0u);
  }
}

TEST(Send, RequestFailures) {
  qt::host_io h;
  // The transport's own text ends the message, after the method and the URL with its credential
  // masked.
  h.fail("GET", k_url, "connection refused");
  get_result g = run_get(h.io(), "user");
  EXPECT_EQ(g.rc, MIVO_E_NETWORK);
  EXPECT_EQ(g.msg, "GET https://h/rest/1.0/user?auth_token=***: connection refused");
  EXPECT_EQ(g.doc, nullptr);
  // A session opens without a transport, so the lack of one is reported only when a request is
  // sent.
  g = run_get(nullptr, "user");
  EXPECT_EQ(g.rc, MIVO_E_NETWORK);
  EXPECT_EQ(g.msg, "no transport");
  EXPECT_EQ(g.doc, nullptr);
}

TEST(Send, NameLeadsTheMessage) {
  qt::host_io h;
  h.on("GET", k_url, 404, "");
  // run_get keeps the path at "/user" whatever the name, so one registered answer serves all four
  // and only the start of the message varies.
  for (const char *what : {"user", "torrents", "downloads", "torrents/info"})
    EXPECT_EQ(run_get(h.io(), what).msg, std::string(what) + " answered HTTP 404");
}

TEST(Send, MessageBounds) {
  qt::host_io h;
  // Long enough that the cut also removes the code and HTTP status that would follow the text: the
  // message ends in 'e', at 6 + 511 = 517 characters, well within the 768 byte buffer.
  std::string err(700, 'e');
  h.on("GET", k_url, 400, "{\"error\":\"" + err + "\",\"error_code\":1}");
  // The decoded text is cut to 511 characters before it enters the message.
  EXPECT_EQ(run_get(h.io(), "user").msg, "user: " + err.substr(0, 511));
  // Eight bytes leave seven characters, "user: e", and the terminator.
  EXPECT_EQ(run_get(h.io(), "user", 8).msg, "user: e");
}

TEST(Send, OutOfMemory) {
  qt::host_io h;
  h.on("GET", k_url, 200, "{\"a\":[1,2,3],\"b\":\"x\"}");
  // The extra pair gives the second pass a URL of its own, answered by an error object under
  // status 200.
  h.on("GET", std::string(k_url) + "&e=1", 200, "{\"error\":\"x\",\"error_code\":34}");
  session s("SECRETKEY", "h", h.io());
  // The cast gives both elements the type const char *; a bare nullptr beside "1" would leave the
  // list's type undeducible. The first pass ends in success, the second in a service error.
  for (const char *e : {static_cast<const char *>(nullptr), "1"}) {
    qt::alloc_disarm d;
    int runs = qt::alloc_sweep(
        [&] {
          quor_req q = {G, "user", "/user", quor_reply::json};
          // A null name leaves the slot unused, so the first pass requests exactly k_url; the
          // second appends "&e=1".
          q.query[0] = {e ? "e" : nullptr, e};
          char msg[768] = "";
          quor_answer a;
          int rc = quor_send(&s.s, q, &a, msg, sizeof msg);
          // Whatever step failed, the answer must not hold a document.
          if (rc != MIVO_OK) {
            EXPECT_EQ(a.doc, nullptr);
          }
          // Short of memory: the body copy fails in the request, or the parse.
          if (rc == MIVO_E_NETWORK ||
              (rc == MIVO_E_PROTOCOL && strstr(msg, "error_code") == nullptr)) {
            // In the second pass the completed run also returns MIVO_E_PROTOCOL, so the code alone
            // can't tell it from a parse that ran out of memory. Its message contains
            // "error_code", which keeps it out of this check.
            EXPECT_STREQ(msg, "out of memory");
          }
          return rc;
        },
        [&](int rc, int n) { EXPECT_TRUE(rc == MIVO_E_NETWORK || rc == MIVO_E_PROTOCOL) << n; });
    EXPECT_GE(runs, 2);
    // Checked after each pass, so a response body kept by a failed run is caught for the answer
    // that caused it.
    EXPECT_EQ(h.outstanding(), 0u);
  }
}

}  // namespace
