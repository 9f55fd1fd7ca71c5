// GET and POST through the transport table, status mapping, first lines.
#include <gtest/gtest.h>

#include <string>

#include "host_io.h"
#include "support.h"

namespace {

using answer = qt::host_io::answer;

// A null err means the transport hands back no error text at all, while "" means it hands back an
// empty one. The failure messages differ: the first reads "transport failure", the second ends
// right after the colon. Status stays 0, so a return of 0 still counts as a failed exchange.
answer no_exchange(int rc, const char *err, bool body = false) {
  answer a;
  a.rc = rc;
  a.status = 0;
  a.has_body = body;
  a.has_err = err != nullptr;
  a.err = err ? err : "";
  return a;
}

struct status_case {
  long http;
  int want;
};
// The rows sit on both sides of each boundary: 199 and 200, 299 and 300, 499 and 500, 599 and 600.
// Within 4xx, 401 and 403 mean a refused credential, 404 and 429 have statuses of their own, and
// neighbours such as 402, 428 and 430 fall back to the protocol error.
constexpr status_case k_status[] = {
    {200, MIVO_OK},
    {204, MIVO_OK},
    {299, MIVO_OK},
    {199, MIVO_E_PROTOCOL},
    {300, MIVO_E_PROTOCOL},
    {302, MIVO_E_PROTOCOL},
    {0, MIVO_E_PROTOCOL},
    {-200, MIVO_E_PROTOCOL},
    {100, MIVO_E_PROTOCOL},
    {400, MIVO_E_PROTOCOL},
    {401, MIVO_E_AUTH},
    {402, MIVO_E_PROTOCOL},
    {403, MIVO_E_AUTH},
    {404, MIVO_E_NOTFOUND},
    {405, MIVO_E_PROTOCOL},
    {418, MIVO_E_PROTOCOL},
    {428, MIVO_E_PROTOCOL},
    {429, MIVO_E_RATE},
    {430, MIVO_E_PROTOCOL},
    {499, MIVO_E_PROTOCOL},
    {500, MIVO_E_NETWORK},
    {503, MIVO_E_NETWORK},
    {599, MIVO_E_NETWORK},
    {600, MIVO_E_PROTOCOL},
    {100000, MIVO_E_PROTOCOL},
};

TEST(Http, MapStatus) {
  for (const status_case &c : k_status) EXPECT_EQ(quor_map_status(c.http), c.want) << c.http;
}

// Leading blanks and line breaks are skipped, then the text runs to the first CR or LF. The size
// counts the terminator, so "abcdef" with 4 gives "abc" and a size of 1 leaves just "". Null text
// reads as empty.
TEST(Http, BodyLine) {
  struct row {
    const char *text;
    size_t n;
    const char *want;
  } rows[] = {
      {"  connection reset\r\nmore", 200, "connection reset"},
      {"\t\r\n\n  x\ny", 200, "x"},
      {"one\rtwo", 200, "one"},
      {"abcdef", 4, "abc"},
      {"abc", 4, "abc"},
      {"abc", 1, ""},
      {" \r\n\t", 200, ""},
      {"", 200, ""},
      {nullptr, 200, ""},
  };
  for (const row &r : rows) {
    char out[256];
    memset(out, 'x', sizeof out);
    quor_body_line(r.text, out, r.n);
    EXPECT_STREQ(out, r.want) << (r.text ? r.text : "(null)") << " n=" << r.n;
  }
  // With a size of 0 there is no room even for the terminator, so the first byte must keep its
  // 'x'.
  char out[4] = {'x', 'x', 'x', 'x'};
  quor_body_line("abc", out, 0);
  EXPECT_EQ(out[0], 'x');
  quor_body_line("abc", nullptr, 10);  // no crash
}

// One GET or POST through the transport, with the record poisoned first.
struct call {
  int rc;
  quor_resp r;
  std::string msg;
};
// The record starts with a code of 77, a pointer of 1 and a length of 5, so a failure path that
// forgot to clear it would show in expect_zeroed. The capacity mn is passed apart from the real
// array size, which lets a test ask for truncation without a smaller array.
call get(const brenvik_io *io, const char *url, size_t mn = 768) {
  call c;
  c.r = {77, reinterpret_cast<char *>(1), 5};
  char msg[768];
  memset(msg, 0, sizeof msg);
  c.rc = quor_http(io, url, &c.r, msg, mn);
  c.msg = msg;
  return c;
}
call post(const brenvik_io *io, const char *url, const char *ctype, const char *body) {
  call c;
  c.r = {77, reinterpret_cast<char *>(1), 5};
  char msg[768];
  memset(msg, 0, sizeof msg);
  c.rc = quor_http_post(io, url, ctype, body, &c.r, msg, sizeof msg);
  c.msg = msg;
  return c;
}
// After a failure the caller must find nothing to free and no stale status; the same state is
// expected after quor_resp_free, which makes a second free harmless.
void expect_zeroed(const quor_resp &r) {
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.body, nullptr);
  EXPECT_EQ(r.len, 0u);
}

TEST(Http, GetSuccessCopiesTheBody) {
  qt::host_io h;
  h.on("GET", "https://h/x", 201, "{\"a\":1}");
  call c = get(h.io(), "https://h/x");
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(c.r.code, 201);
  EXPECT_STREQ(c.r.body, "{\"a\":1}");
  EXPECT_EQ(c.r.len, 7u);
  EXPECT_EQ(c.msg, "");
  EXPECT_EQ(h.outstanding(), 0u);  // the transport's body went back at once
  EXPECT_EQ(h.returned(), 1u);
  quor_resp_free(&c.r);
  expect_zeroed(c.r);
  quor_resp_free(&c.r);  // an empty record is fine
  // Error statuses are answers too.
  h.on("GET", "https://h/y", 503, "");
  c = get(h.io(), "https://h/y");
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(c.r.code, 503);
  EXPECT_STREQ(c.r.body, "");
  quor_resp_free(&c.r);
}

// The scripted body has five bytes, "ab", a NUL and "cd". The length must be 2, and reading len +
// 1 bytes checks that the copy is terminated right there.
TEST(Http, BodyEndsAtItsFirstNul) {
  qt::host_io h;
  h.on("GET", "u", 200, std::string("ab\0cd", 5));
  call c = get(h.io(), "u");
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(c.r.len, 2u);
  EXPECT_EQ(std::string(c.r.body, c.r.len + 1), std::string("ab\0", 3));
  quor_resp_free(&c.r);
}

// A transport may fill in an error text beside a good answer. The call still succeeds, and the
// count of 2 shows that both the body and the text were given back.
TEST(Http, BodyAndErrorTextWithSuccessBothGoBack) {
  qt::host_io h;
  answer a;
  a.status = 200;
  a.body = "[]";
  a.has_err = true;
  a.err = "warning";
  h.script("GET", "u", a);
  call c = get(h.io(), "u");
  ASSERT_EQ(c.rc, 0);
  EXPECT_STREQ(c.r.body, "[]");
  EXPECT_EQ(h.returned(), 2u);
  quor_resp_free(&c.r);
}

TEST(Http, UrlBound) {
  qt::host_io h;
  h.otherwise([] {
    answer a;
    a.body = "ok";
    return a;
  }());
  std::string at = "https://h/" + std::string(8192 - 10, 'a');
  ASSERT_EQ(at.size(), 8192u);
  call c = get(h.io(), at.c_str());
  EXPECT_EQ(c.rc, 0);
  quor_resp_free(&c.r);
  ASSERT_EQ(h.requests().size(), 1u);
  EXPECT_EQ(h.requests()[0].url, at);

  // One character more, 8193, is refused for GET and for POST alike. The request count stays at 1,
  // from the accepted URL above.
  std::string over = at + "b";
  c = get(h.io(), over.c_str());
  EXPECT_EQ(c.rc, MIVO_E_NETWORK);
  EXPECT_EQ(c.msg, "request URL longer than 8 KiB");
  expect_zeroed(c.r);
  c = post(h.io(), over.c_str(), nullptr, nullptr);
  EXPECT_EQ(c.msg, "request URL longer than 8 KiB");
  EXPECT_EQ(h.requests().size(), 1u);  // never reached the transport
}

// Ignores its arguments and answers 200 with an empty body from malloc, since the tables that use
// it have no release function and the buffer ends up in free.
int only_get(void *, const char *, char **b, long *s, char **) {
  *b = static_cast<char *>(malloc(1));
  **b = '\0';
  *s = 200;
  return 0;
}
int only_post(void *, const char *, const char *, const char *, char **b, long *s, char **) {
  return only_get(nullptr, nullptr, b, s, nullptr);
}

TEST(Http, NoTransport) {
  const brenvik_io get_only = {nullptr, only_get, nullptr, nullptr};
  const brenvik_io post_only = {nullptr, nullptr, only_post, nullptr};
  // A missing table and a table without the function for the wanted method give the same status
  // and message; having the other method does not help.
  struct row {
    const brenvik_io *io;
    bool post;
  } rows[] = {{nullptr, false}, {nullptr, true}, {&post_only, false}, {&get_only, true}};
  for (const row &r : rows) {
    call c = r.post ? post(r.io, "u", nullptr, nullptr) : get(r.io, "u");
    EXPECT_EQ(c.rc, MIVO_E_NETWORK);
    EXPECT_EQ(c.msg, "no transport");
    expect_zeroed(c.r);
  }
  // The other direction of each table works.
  call c = get(&get_only, "u");
  EXPECT_EQ(c.rc, 0);
  quor_resp_free(&c.r);
  c = post(&post_only, "u", nullptr, nullptr);
  EXPECT_EQ(c.rc, 0);
  quor_resp_free(&c.r);
}

TEST(Http, TransportFailureMessages) {
  const char *url = "/rest/1.0/user?auth_token=SECRET99";
  struct row {
    answer a;
    // The expected text is written for GET; the POST check below drops its first three letters and
    // puts "POST" in front, so one row covers both methods.
    const char *want_get;
  } rows[] = {
      {no_exchange(-1, "connection refused"),
       "GET /rest/1.0/user?auth_token=***: connection refused"},
      {no_exchange(7, nullptr), "GET /rest/1.0/user?auth_token=***: transport failure"},
      {no_exchange(0, nullptr), "GET /rest/1.0/user?auth_token=***: transport failure"},
      {no_exchange(0, "no body"), "GET /rest/1.0/user?auth_token=***: no body"},
      {no_exchange(-1, "  connection reset\r\nmore"),
       "GET /rest/1.0/user?auth_token=***: connection reset"},
      {no_exchange(-1, ""), "GET /rest/1.0/user?auth_token=***: "},
      // A body beside a failing return is released too.
      {no_exchange(-1, "dns", true), "GET /rest/1.0/user?auth_token=***: dns"},
  };
  for (const row &r : rows) {
    // A fresh host for each row makes the outstanding count cover just this row's two exchanges,
    // so a buffer leaked by one row is reported against that row.
    qt::host_io h;
    h.script("GET", url, r.a);
    h.script("POST", url, r.a);
    call c = get(h.io(), url);
    EXPECT_EQ(c.rc, MIVO_E_NETWORK);
    EXPECT_EQ(c.msg, r.want_get);
    expect_zeroed(c.r);
    c = post(h.io(), url, nullptr, nullptr);
    EXPECT_EQ(c.rc, MIVO_E_NETWORK);
    EXPECT_EQ(c.msg, "POST" + std::string(r.want_get).substr(3));
    expect_zeroed(c.r);
    EXPECT_EQ(h.outstanding(), 0u) << r.want_get;
  }
}

TEST(Http, FailureMessageBounds) {
  qt::host_io h;
  std::string url = "https://h/" + std::string(1000, 'u');
  std::string err = std::string(300, 'e') + "\nsecond";
  h.fail("GET", url, err.c_str());
  call c = get(h.io(), url.c_str());
  // At most 511 characters of the URL and 199 of the error line.
  EXPECT_EQ(c.msg, "GET " + url.substr(0, 511) + ": " + std::string(199, 'e'));
  // A capacity of 10 leaves nine characters and the terminator, hence "GET https". The cut may
  // fall anywhere in the message.
  c = get(h.io(), url.c_str(), 10);
  EXPECT_EQ(c.msg, "GET https");
  // A capacity of 0 leaves the array alone.
  char msg[8];
  memset(msg, 'x', sizeof msg);
  quor_resp r;
  EXPECT_EQ(quor_http(h.io(), url.c_str(), &r, msg, 0), MIVO_E_NETWORK);
  EXPECT_EQ(msg[0], 'x');
  EXPECT_EQ(quor_http(nullptr, "u", &r, msg, 0), MIVO_E_NETWORK);
  EXPECT_EQ(msg[0], 'x');
}

// A null content type goes out as the form type and a null body is logged as empty; when both are
// given they arrive unchanged.
TEST(Http, PostPassesBodyAndContentType) {
  qt::host_io h;
  h.on("POST", "u", 200, "{}");
  call c = post(h.io(), "u", nullptr, nullptr);
  ASSERT_EQ(c.rc, 0);
  quor_resp_free(&c.r);
  c = post(h.io(), "u", "application/x-bittorrent", "d8:announce");
  ASSERT_EQ(c.rc, 0);
  quor_resp_free(&c.r);
  auto log = h.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].body, "");
  EXPECT_EQ(log[0].ctype, "application/x-www-form-urlencoded");
  EXPECT_EQ(log[1].body, "d8:announce");
  EXPECT_EQ(log[1].ctype, "application/x-bittorrent");
}

TEST(Http, WithoutFreeBufBuffersGoToFree) {
  // LeakSanitizer and ASan judge this one: every buffer must be freed once.
  qt::host_io h;
  const brenvik_io *io = h.io_plain_free();
  // The answer carries an error text beside its body, so the success path has two buffers to
  // release, and the failing request below adds an error text of its own.
  answer a;
  a.body = "body";
  a.has_err = true;
  a.err = "also";
  h.script("GET", "ok", a);
  h.fail("GET", "bad", "refused");
  call c = get(io, "ok");
  EXPECT_EQ(c.rc, 0);
  quor_resp_free(&c.r);
  c = get(io, "bad");
  EXPECT_EQ(c.msg, "GET bad: refused");
}

TEST(Http, OutOfMemory) {
  qt::host_io h;
  h.on("GET", "https://h/x?auth_token=k", 200, "{\"a\":1}");
  h.on("POST", "https://h/x?auth_token=k", 200, "{\"a\":1}");
  h.fail("GET", "https://h/f?auth_token=k", "down");
  for (bool is_post : {false, true}) {
    qt::alloc_disarm d;
    int runs = qt::alloc_sweep(
        [&] {
          call c = is_post ? post(h.io(), "https://h/x?auth_token=k", nullptr, nullptr)
                           : get(h.io(), "https://h/x?auth_token=k");
          if (c.rc == 0) {
            quor_resp_free(&c.r);
          } else {
            // Whichever allocation fails, the caller sees the same message and a cleared record,
            // so it has no partial body to free.
            EXPECT_EQ(c.msg, "out of memory");
            expect_zeroed(c.r);
          }
          return c.rc;
        },
        // The server answered: a lost copy of its answer is no network failure.
        [](int rc, int n) { EXPECT_EQ(rc, MIVO_E_PROTOCOL) << n; });
    // At least one allocation must have been made to fail, otherwise the sweep proved nothing. The
    // transport's own buffers must have gone back even in the runs where copying them failed.
    EXPECT_GE(runs, 1);
    EXPECT_EQ(h.outstanding(), 0u);
  }
  // The message of a failed request needs no memory: its redaction writes
  // straight into the message's own array.
  int runs = qt::alloc_sweep(
      [&] {
        call c = get(h.io(), "https://h/f?auth_token=k");
        EXPECT_EQ(c.msg, "GET https://h/f?auth_token=***: down");
        return c.rc;
      },
      [](int, int) {});
  // A count of 0 means that no injected failure was reached, which is the point here: the message
  // is built without allocating.
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(h.outstanding(), 0u);
}

}  // namespace
