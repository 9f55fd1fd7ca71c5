// Request URLs and the common GET-and-parse step.
#include <gtest/gtest.h>

#include <string>

#include "host_io.h"
#include "support.h"

namespace {

#define EM " \xE2\x80\x94 "

// A session over a borrowed settings record, as the operations hold one.
struct session {
  quor_cfg cfg = {};
  quor_sess s = {};
  std::string key, host;
  session(const char *apikey, const char *h, const brenvik_io *io = nullptr) {
    if (apikey) key = apikey;
    if (h) host = h;
    cfg.apikey = apikey ? &key[0] : nullptr;
    s.io = io;
    s.cfg = &cfg;
    s.host = h ? &host[0] : nullptr;
  }
};

std::string start(const quor_sess &s, const char *endpoint) {
  quor_buf u = {};
  quor_buf_guard g{&u};
  EXPECT_EQ(url_start(&u, &s, endpoint), 0);
  return u.p ? u.p : "";
}
std::string start_id(const quor_sess &s, const char *endpoint, const char *id) {
  quor_buf u = {};
  quor_buf_guard g{&u};
  EXPECT_EQ(url_start_id(&u, &s, endpoint, id), 0);
  return u.p ? u.p : "";
}

TEST(Urls, Shapes) {
  struct row {
    const char *key, *host, *endpoint, *id, *want;
  } rows[] = {
      {"ABC123", "api.example.test", "/user", nullptr,
       "https://api.example.test/rest/1.0/user?auth_token=ABC123"},
      {"ABC123", nullptr, "/torrents", nullptr,
       "https://" QUOR_DEFAULT_HOST "/rest/1.0/torrents?auth_token=ABC123"},
      // The host stands as written, port and path prefix included.
      {"k", "localhost:8080/proxy", "/downloads", nullptr,
       "https://localhost:8080/proxy/rest/1.0/downloads?auth_token=k"},
      {"a+b/c", "h", "/user", nullptr, "https://h/rest/1.0/user?auth_token=a%2Bb%2Fc"},
      {nullptr, "h", "/user", nullptr, "https://h/rest/1.0/user?auth_token="},
      // An endpoint that already carries a query gets "&".
      {"k", "h", "/torrents?limit=1", nullptr, "https://h/rest/1.0/torrents?limit=1&auth_token=k"},
      {"KEY", "h", "/torrents/info/", "ABC", "https://h/rest/1.0/torrents/info/ABC?auth_token=KEY"},
      {"KEY", nullptr, "/torrents/delete/", "ABC",
       "https://" QUOR_DEFAULT_HOST "/rest/1.0/torrents/delete/ABC?auth_token=KEY"},
      {"KEY", "h", "/torrents/info/", "a/b?c&d#e",
       "https://h/rest/1.0/torrents/info/a%2Fb%3Fc%26d%23e?auth_token=KEY"},
      {"KEY", "h", "/torrents/selectFiles/", "",
       "https://h/rest/1.0/torrents/selectFiles/?auth_token=KEY"},
      {"KEY", "h", "/torrents/info/", nullptr, "https://h/rest/1.0/torrents/info/?auth_token=KEY"},
      // The credential is encoded in both shapes: raw, "&" or "#" would
      // change the request and cut its redaction short.
      {"a+b/c", "h", "/torrents/info/", "X",
       "https://h/rest/1.0/torrents/info/X?auth_token=a%2Bb%2Fc"},
      {"k&x=1#f", "h", "/torrents/info/", "X",
       "https://h/rest/1.0/torrents/info/X?auth_token=k%26x%3D1%23f"},
      {nullptr, "h", "/torrents/info/", "X", "https://h/rest/1.0/torrents/info/X?auth_token="},
  };
  for (const row &r : rows) {
    session s(r.key, r.host);
    bool with_id = std::string(r.endpoint).back() == '/';
    EXPECT_EQ(with_id ? start_id(s.s, r.endpoint, r.id) : start(s.s, r.endpoint), r.want);
  }
}

TEST(Urls, SessionFromSettingsUsesTheDefaultHost) {
  quor_cfg cfg = {};
  char msg[768] = "";
  ASSERT_EQ(quor_cfg_parse("{\"APIKey\":\"K1\"}", 1, &cfg, msg, sizeof msg), 0);
  quor_sess s = {};
  ASSERT_EQ(quor_sess_open(&s, nullptr, &cfg, msg, sizeof msg), 0);
  EXPECT_EQ(start(s, "/user"), QUOR_BASE_URL "/user?auth_token=K1");
  quor_sess_close(&s);
  quor_cfg_free(&cfg);
}

TEST(Urls, AppendsToWhatIsThere) {
  session s("k", "h");
  quor_buf u = {};
  quor_buf_guard g{&u};
  ASSERT_EQ(quor_buf_adds(&u, "x"), 0);
  ASSERT_EQ(url_start_id(&u, &s.s, "/torrents/info/", "1"), 0);
  EXPECT_STREQ(u.p, "xhttps://h/rest/1.0/torrents/info/1?auth_token=k");
}

TEST(Urls, OutOfMemory) {
  session s("a+b", "h");
  qt::alloc_disarm d;
  for (bool id : {false, true}) {
    int runs = qt::alloc_sweep(
        [&] {
          quor_buf u = {};
          quor_buf_guard g{&u};
          return id ? url_start_id(&u, &s.s, "/torrents/info/", "A/B")
                    : url_start(&u, &s.s, "/user");
        },
        [](int rc, int n) { EXPECT_EQ(rc, -1) << n; });
    EXPECT_GE(runs, 1);
  }
}

const char *k_url = "https://h/rest/1.0/user?auth_token=SECRETKEY";

struct get_result {
  int rc;
  std::string msg;
  yyjson_doc *doc;
  yyjson_val *root;
};
get_result run_get(const brenvik_io *io, const char *what, size_t mn = 768) {
  session s("SECRETKEY", "h", io);
  get_result g;
  g.doc = reinterpret_cast<yyjson_doc *>(1);  // poisoned
  g.root = nullptr;
  char msg[768];
  memset(msg, 0, sizeof msg);
  g.rc = rd_get(&s.s, k_url, &g.doc, &g.root, what, msg, mn);
  g.msg = msg;
  return g;
}

struct get_row {
  long status;
  const char *body;
  int rc;
  const char *msg;  // for MIVO_OK: "" and a root of the kind below
  yyjson_type root;
};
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

TEST(RdGet, Table) {
  for (const get_row &r : k_get) {
    qt::host_io h;
    h.on("GET", k_url, r.status, r.body);
    get_result g = run_get(h.io(), "user");
    EXPECT_EQ(g.rc, r.rc) << r.status << " " << r.body;
    EXPECT_EQ(g.msg, r.msg) << r.status << " " << r.body;
    if (r.rc == MIVO_OK) {
      ASSERT_NE(g.doc, nullptr);
      EXPECT_EQ(yyjson_doc_get_root(g.doc), g.root);
      EXPECT_EQ(yyjson_get_type(g.root), r.root);
      yyjson_doc_free(g.doc);
    } else {
      EXPECT_EQ(g.doc, nullptr) << r.body;
    }
    EXPECT_EQ(h.outstanding(), 0u);
    EXPECT_EQ(h.count("GET", k_url), 1u);
  }
}

TEST(RdGet, RequestFailures) {
  qt::host_io h;
  h.fail("GET", k_url, "connection refused");
  get_result g = run_get(h.io(), "user");
  EXPECT_EQ(g.rc, MIVO_E_NETWORK);
  EXPECT_EQ(g.msg, "GET https://h/rest/1.0/user?auth_token=***: connection refused");
  EXPECT_EQ(g.doc, nullptr);
  g = run_get(nullptr, "user");
  EXPECT_EQ(g.rc, MIVO_E_NETWORK);
  EXPECT_EQ(g.msg, "no transport");
  EXPECT_EQ(g.doc, nullptr);
}

TEST(RdGet, WhatNamesTheRequest) {
  qt::host_io h;
  h.on("GET", k_url, 404, "");
  for (const char *what : {"user", "torrents", "downloads", "torrents/info"})
    EXPECT_EQ(run_get(h.io(), what).msg, std::string(what) + " answered HTTP 404");
}

TEST(RdGet, MessageBounds) {
  qt::host_io h;
  std::string err(700, 'e');
  h.on("GET", k_url, 400, "{\"error\":\"" + err + "\",\"error_code\":1}");
  // The decoded text is cut to 511 characters before it enters the message.
  EXPECT_EQ(run_get(h.io(), "user").msg, "user: " + err.substr(0, 511));
  EXPECT_EQ(run_get(h.io(), "user", 8).msg, "user: e");
}

TEST(RdGet, OutOfMemory) {
  qt::host_io h;
  h.on("GET", k_url, 200, "{\"a\":[1,2,3],\"b\":\"x\"}");
  h.on("GET", std::string(k_url) + "&e=1", 200, "{\"error\":\"x\",\"error_code\":34}");
  for (const char *url : {k_url, "https://h/rest/1.0/user?auth_token=SECRETKEY&e=1"}) {
    qt::alloc_disarm d;
    int runs = qt::alloc_sweep(
        [&] {
          session s("SECRETKEY", "h", h.io());
          yyjson_doc *doc = nullptr;
          yyjson_val *root = nullptr;
          char msg[768] = "";
          int rc = rd_get(&s.s, url, &doc, &root, "user", msg, sizeof msg);
          yyjson_doc_free(doc);
          if (rc != MIVO_OK) {
            EXPECT_EQ(doc, nullptr);
          }
          // Short of memory: the body copy fails in the request, or the parse.
          if (rc == MIVO_E_NETWORK ||
              (rc == MIVO_E_PROTOCOL && strstr(msg, "error_code") == nullptr)) {
            EXPECT_STREQ(msg, "out of memory");
          }
          return rc;
        },
        [&](int rc, int n) { EXPECT_TRUE(rc == MIVO_E_NETWORK || rc == MIVO_E_PROTOCOL) << n; });
    EXPECT_GE(runs, 2);
    EXPECT_EQ(h.outstanding(), 0u);
  }
}

}  // namespace
