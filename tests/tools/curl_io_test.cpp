// The libcurl transport against real servers on the loopback interface
// (loopback_server.py, started once for the suite), alone and under the
// library's flat interface.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <yyjson.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "quor.h"
#include "quor_curl.h"

// Drives the function table that quor_curl_open fills against a local server process and checks
// what goes out, what comes back and what is refused. Env spawns the server before the first test
// and reads its two ports, which http() and https() turn into URLs. A test takes options from
// fast_opts() or api_opts(), changes what it studies, opens a Transport and judges the Result
// copies that get() and post() return. The server echoes requests or counts them by key, so a test
// can also check what arrived. The Library tests pass the same table to quor_set_io and go through
// quor_validate. The server and g_refuse are shared by the whole run, so keys must not repeat and
// g_refuse must return to 0.
extern char **environ;

// The test links with --wrap=curl_easy_setopt: the transport's every option
// passes through here, so a libcurl that refuses one can be played.
static std::atomic<int> g_refuse{0};
// The option is taken as an int (what a CURLoption passes as), so that
// va_start sees no promoted type.
extern "C" CURLcode __real_curl_easy_setopt(CURL *h, int opt, ...);
extern "C" CURLcode __wrap_curl_easy_setopt(CURL *h, int opt, ...) {
  // No libcurl option has the number 0, so a resting g_refuse lets every call through to the real
  // function.
  if (g_refuse.load() == opt) return CURLE_UNKNOWN_OPTION;
  va_list ap;
  va_start(ap, opt);
  CURLcode rc;
  // libcurl numbers its options by argument type in steps of 10000, and va_arg must name the type
  // that was really passed. CURLOPT_HTTPHEADER, for example, is 10023 and is read as a pointer.
  // Function pointers, from 20000, share that branch. The tests must run in ascending order, since
  // each one checks only the upper end of its range.
  if (opt < CURLOPTTYPE_OBJECTPOINT)
    rc = __real_curl_easy_setopt(h, opt, va_arg(ap, long));
  else if (opt < CURLOPTTYPE_OFF_T)
    rc = __real_curl_easy_setopt(h, opt, va_arg(ap, void *));
  else if (opt < CURLOPTTYPE_BLOB)
    rc = __real_curl_easy_setopt(h, opt, va_arg(ap, curl_off_t));
  else
    rc = __real_curl_easy_setopt(h, opt, va_arg(ap, void *));
  va_end(ap);
  return rc;
}

namespace {

// Both are 0 until Env::SetUp has run, so http() and https() may be called from test bodies but
// not from static initialisers. The constant case tables therefore hold paths rather than whole
// URLs.
int g_http = 0, g_https = 0;
// Stays -1 until a server is spawned. TearDown tests for a positive value because kill() with -1
// would signal every process this user may signal.
pid_t g_pid = -1;
// The write end of the server's standard input, kept open for as long as the server is to run.
int g_to_server = -1;

class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    // Writing to a socket or pipe whose other end has closed would otherwise kill the whole test
    // process instead of returning an error.
    signal(SIGPIPE, SIG_IGN);
    // in carries data to the server's standard input and out brings its standard output back. In
    // each pair, index 0 is the read end and index 1 the write end.
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The server must not inherit our end of its own input: a pipe reports end of file only when
    // every write end is closed, so it would never see ours close.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    char *argv[] = {const_cast<char *>(QUOR_PYTHON), const_cast<char *>(QUOR_SERVER), nullptr};
    // posix_spawn returns the error number itself rather than setting errno, so 0 is the only
    // success.
    ASSERT_EQ(posix_spawn(&g_pid, QUOR_PYTHON, &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    // The parent gives up the child's ends. Were out[1] still open here, the read below would wait
    // for ever if the server died without printing, as this process would itself count as a
    // writer.
    close(in[0]);
    close(out[1]);
    g_to_server = in[1];
    FILE *f = fdopen(out[0], "r");
    ASSERT_NE(f, nullptr);
    // Blocks until the server has printed its HTTP port and then its HTTPS port, which also holds
    // back the first test until then.
    ASSERT_EQ(fscanf(f, "%d %d", &g_http, &g_https), 2) << "the loopback server did not start";
    fclose(f);
  }
  void TearDown() override {
    // Closing its standard input ends the server; it also ends when we die.
    if (g_to_server >= 0) close(g_to_server);
    if (g_pid > 0) {
      // The signal covers a server that does not react to the closed input, and waitpid then reaps
      // it so that no zombie is left.
      kill(g_pid, SIGTERM);
      waitpid(g_pid, nullptr, 0);
    }
  }
};
// The initialiser runs before main, so the environment is registered by the time the tests start.
// GoogleTest takes ownership of the object and deletes it.
const auto *g_env = ::testing::AddGlobalTestEnvironment(new Env);

std::string http(const std::string &path) {
  return "http://127.0.0.1:" + std::to_string(g_http) + path;
}
std::string https(const std::string &path) {
  return "https://127.0.0.1:" + std::to_string(g_https) + path;
}

// A port nobody listens on.
int closed_port() {
  // sin_port stays 0, so bind lets the kernel choose a free port and getsockname reads back which
  // one. The socket never listens and is closed before returning, so a connection to that port is
  // refused.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// The short times keep failing cases quick. retry_wait_max_ms is chosen with the retry tests in
// mind: a Retry-After of 1 second fits into 2000 ms and is waited for, while one of 120 seconds
// does not and the 429 is returned at once. Tests of pacing set their own budget and window.
quor_curl_opts fast_opts() {
  quor_curl_opts o;
  quor_curl_defaults(&o);
  o.tool = "quor-test";
  o.budget = 0;
  o.connect_timeout_ms = 5000;
  o.timeout_ms = 10000;
  o.backoff_ms = 10;
  o.retry_wait_max_ms = 2000;
  return o;
}

// The loopback HTTPS server as the API host, trusted.
std::string g_api_host;
// The options carry only a char pointer, so the host text lives in a global; a local string would
// be gone when this returns. The port is part of the host, which is why the plain HTTP server on
// the same address does not count as the API host.
quor_curl_opts api_opts() {
  quor_curl_opts o = fast_opts();
  g_api_host = "127.0.0.1:" + std::to_string(g_https);
  o.api_host = g_api_host.c_str();
  o.cacert = QUOR_CERT;
  return o;
}

// One call's outcome, with the transport's buffers released through free_buf.
struct Result {
  int rc = 0;
  long status = 0;
  // Tells a missing body from an empty one: a 204 gives an empty body with this false, a failed
  // call leaves it true.
  bool body_null = true;
  std::string body;  // up to the first NUL, as the library reads it
  std::string raw;   // raw bytes when asked for
  std::string err;
};

// Owns one open transport for the length of a scope. It must not be copied, since each copy's
// destructor would close the same context. Threads may share one object, because get() and post()
// keep their state in locals. The constructor uses EXPECT since GoogleTest's ASSERT macros cannot
// be used in constructors.
struct Transport {
  brenvik_io io = {};
  explicit Transport(const quor_curl_opts &o) {
    char e[256];
    EXPECT_EQ(quor_curl_open(&o, &io, e, sizeof e), 0) << e;
  }
  ~Transport() { quor_curl_close(&io); }
  // Takes over b and e, copies them and releases them with the table's own free_buf, so neither
  // may be used afterwards and the transport must still be open. raw_n bytes are read from b
  // without a check, so it must not exceed the length of the answer.
  Result finish(int rc, char *b, long st, char *e, size_t raw_n = 0) {
    Result r;
    r.rc = rc;
    r.status = st;
    r.body_null = b == nullptr;
    if (b) {
      r.body = b;
      if (raw_n) r.raw.assign(b, raw_n);
      io.free_buf(io.ctx, b);
    }
    if (e) {
      r.err = e;
      io.free_buf(io.ctx, e);
    }
    return r;
  }
  Result get(const std::string &url, size_t raw_n = 0) {
    // The outputs start as null and 0, so whatever a failing call leaves unset reads as absent in
    // finish().
    char *b = nullptr, *e = nullptr;
    long st = 0;
    int rc = io.http_get(io.ctx, url.c_str(), &b, &st, &e);
    return finish(rc, b, st, e, raw_n);
  }
  Result post(const std::string &url, const char *body, const char *ctype) {
    char *b = nullptr, *e = nullptr;
    long st = 0;
    int rc = io.http_post(io.ctx, url.c_str(), body, ctype, &b, &st, &e);
    return finish(rc, b, st, e);
  }
};

// Gives the text of a string member, "(null)" for a JSON null and "(absent)" for a missing key,
// another type or text that is not JSON. yyjson's accessors accept null, so a failed parse falls
// through to "(absent)" and cannot pass for an expected "(null)". The string is copied before the
// document that holds it is freed.
std::string member(const std::string &json, const char *key) {
  yyjson_doc *d = yyjson_read(json.data(), json.size(), 0);
  yyjson_val *v = yyjson_obj_get(yyjson_doc_get_root(d), key);
  std::string s =
      yyjson_is_str(v) ? yyjson_get_str(v) : (yyjson_is_null(v) ? "(null)" : "(absent)");
  yyjson_doc_free(d);
  return s;
}

// Every answer is an exchange: 0, the status and the body, error statuses too.
struct StatusCase {
  const char *path;
  long status;
  const char *body;
};
constexpr StatusCase k_status[] = {
    {"/status/200", 200, "status 200"},
    {"/status/204", 204, ""},
    {"/status/401?body=%7B%22error%22%3A%22bad_token%22%7D", 401, "{\"error\":\"bad_token\"}"},
    {"/status/429?retry_after=0", 429, "status 429"},
    {"/status/503", 503, "status 503"},
    {"/status/404", 404, "status 404"},
};

TEST(CurlIo, EveryAnswerIsAnExchange) {
  quor_curl_opts o = fast_opts();
  // Without retries the 429 row is answered by its first exchange, like the other rows.
  o.retries = 0;
  Transport t(o);
  for (const auto &c : k_status) {
    SCOPED_TRACE(c.path);
    Result r = t.get(http(c.path));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(r.body_null);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.err, "");
  }
}

TEST(CurlIo, BodyWithNulIsHandedOutWhole) {
  Transport t(fast_opts());
  // 13 counts both NULs: 6 for "before", 1, 5 for "after", 1.
  Result r = t.get(http("/nul"), 13);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.body, "before");  // what the library reads
  // The explicit length is needed because a std::string built from the bare literal would end at
  // the first NUL.
  EXPECT_EQ(r.raw, std::string("before\0after\0", 13));
}

TEST(CurlIo, AnswerOverTheLimitFails) {
  quor_curl_opts o = fast_opts();
  o.max_body = 1000;
  Transport t(o);
  // An answer as large as max_body must still pass; only a larger one fails.
  EXPECT_EQ(t.get(http("/big?n=1000")).rc, 0);
  Result r = t.get(http("/big?n=100000"));
  EXPECT_NE(r.rc, 0);
  EXPECT_TRUE(r.body_null);
  EXPECT_EQ(r.err, "answer larger than 1000 bytes");
}

struct RedirectCase {
  const char *what;
  int max_redirects;
  bool post;
  bool api;  // on the API host (HTTPS), else a user's link (HTTP)
  std::string path;
  long status;
  const char *body;
};

TEST(CurlIo, RedirectsOfUsersLinksOnly) {
  // /redirect/3 needs three hops to reach "landed". A limit of 3 gets there, while a limit of 2
  // ends on a 302, which is returned as a normal answer with rc 0. A target that may not be
  // followed ends the same way. For a user's link to a magnet, the target itself becomes the body,
  // because that link is what the caller wants.
  const RedirectCase cases[] = {
      {"chain within the limit", 5, false, false, "/redirect/3", 200, "landed"},
      {"chain at the limit", 3, false, false, "/redirect/3", 200, "landed"},
      {"chain over the limit: the last redirect is the answer", 2, false, false, "/redirect/3", 302,
       "moved"},
      {"no redirects allowed", 0, false, false, "/redirect/1", 302, "moved"},
      {"POST follows none", 5, true, false, "/redirect/1", 302, "moved"},
      {"to another scheme: not followed", 5, false, false,
       "/redirect-to?loc=ftp%3A%2F%2F127.0.0.1%2Fx", 302, "moved"},
      {"to a file: not followed", 5, false, false, "/redirect-to?loc=file%3A%2F%2F%2Fetc%2Fpasswd",
       302, "moved"},
      {"to a magnet link: the magnet is the body", 5, false, false,
       "/redirect-to?loc=magnet%3A%3Fxt%3Durn%3Abtih%3Aabc%26dn%3Dx", 302,
       "magnet:?xt=urn:btih:abc&dn=x"},
      {"API GET follows none", 5, false, true, "/rest/1.0/torrents/info/redirect-me?auth_token=k",
       302, "moved"},
      {"API delete follows none", 5, false, true,
       "/rest/1.0/torrents/delete/redirect-me?auth_token=k", 302, "moved"},
      {"API POST follows none", 5, true, true, "/rest/1.0/unrestrict/redirect-me?auth_token=k", 302,
       "moved"},
      {"API redirect to a magnet stays a redirect", 5, false, true,
       "/redirect-to?loc=magnet%3A%3Fxt%3Durn%3Abtih%3Aabc&auth_token=k", 302, "moved"},
      {"endless loop ends at the limit", 5, false, false, "/loop", 302, "moved"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Both kinds of row use the API options, so the URL's host and port alone decide which rules
    // apply.
    quor_curl_opts o = api_opts();
    o.max_redirects = c.max_redirects;
    Transport t(o);
    std::string url = c.api ? https(c.path) : http(c.path);
    Result r = c.post ? t.post(url, "", "application/x-www-form-urlencoded") : t.get(url);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST(CurlIo, LongMagnetRedirectArrivesWhole) {
  std::string magnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
  while (magnet.size() < 6000) magnet += "&tr=udp%3A%2F%2Ftracker.example.org%3A1337";
  // Each byte becomes three characters, including the percent signs already in the magnet, so one
  // decoding by the server restores it exactly. The magnet starts at 60 characters and grows by 42
  // a round to 6024, which makes 18072 here.
  std::string enc;
  for (char ch : magnet) {
    char h[4];
    // The cast keeps a negative char from being widened into a long run of F digits.
    snprintf(h, sizeof h, "%%%02X", (unsigned char)ch);
    enc += h;
  }
  Transport t(fast_opts());
  Result r = t.get(http("/redirect-to?loc=" + enc));
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.body, magnet);
}

TEST(CurlIo, FailedRedirectHopNamesItRedacted) {
  Transport t(fast_opts());
  std::string to =
      "http://127.0.0.1:" + std::to_string(closed_port()) + "/x?auth_token=HOPSECRET99";
  // Room for three characters a byte: the URL has at most 47 with a five-digit port, so 141 and
  // the final NUL. Each snprintf starts at k and overwrites the NUL of the one before.
  char enc[256];
  size_t k = 0;
  for (char ch : to)
    k += static_cast<size_t>(snprintf(enc + k, sizeof enc - k, "%%%02X", (unsigned char)ch));
  Result r = t.get(http("/redirect-to?loc=") + enc);
  EXPECT_NE(r.rc, 0);
  // The message must name the hop that failed rather than the URL asked for, with the credential
  // in that hop's address masked too.
  EXPECT_NE(r.err.find("after a redirect to http://127.0.0.1:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("auth_token=***"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("HOPSECRET99"), std::string::npos) << r.err;
}

TEST(CurlIo, ClosedPortIsATransportFailure) {
  Transport t(fast_opts());
  int port = closed_port();
  Result r = t.get("http://127.0.0.1:" + std::to_string(port) + "/x?auth_token=SECRETKEY123");
  EXPECT_NE(r.rc, 0);
  EXPECT_TRUE(r.body_null);
  // The message has to stay on one line and keep the host and port, which a user needs to find the
  // fault; only the key is left out.
  EXPECT_EQ(r.err.find('\n'), std::string::npos);
  EXPECT_NE(r.err.find("127.0.0.1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(std::to_string(port)), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("SECRETKEY123"), std::string::npos);
}

TEST(CurlIo, SilentServerTimesOut) {
  quor_curl_opts o = fast_opts();
  o.timeout_ms = 300;
  Transport t(o);
  Result r = t.get(http("/hang"));
  EXPECT_NE(r.rc, 0);
  // timeout_ms reports "timed out", whereas the overall deadline_ms reports "time limit"; the
  // tests tell the two limits apart by these words.
  EXPECT_NE(r.err.find("timed out"), std::string::npos) << r.err;
}

TEST(CurlIo, OnlyHttpAndHttps) {
  Transport t(fast_opts());
  for (const char *u : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    SCOPED_TRACE(u);
    Result r = t.get(u);
    // A forbidden scheme asked for directly is a failure, unlike a redirect to one, which is
    // returned as the 302 it came in.
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err, "");
  }
}

// What reaches the server of each request: the method, the path (the
// credential taken out of it) and the Authorization header.
struct WireCase {
  const char *what;
  bool api, post;
  const char *path;
  const char *method, *wire_path, *auth;
};
// The verb changes only when host, method and path all fit: an API GET of delete goes out as
// DELETE and an API POST of addTorrent as PUT. The near misses keep their method. Taking out the
// credential also removes its separator, so "?limit=5000&auth_token=k&page=2" becomes
// "?limit=5000&page=2", and a lone credential takes the question mark with it. The header carries
// the decoded value: a%2Bb%2Fc arrives as a+b/c.
constexpr WireCase k_wire[] = {
    {"delete as DELETE", true, false, "/rest/1.0/torrents/delete/ABC?auth_token=k", "DELETE",
     "/rest/1.0/torrents/delete/ABC", "Bearer k"},
    {"addTorrent as PUT", true, true, "/rest/1.0/torrents/addTorrent?auth_token=k", "PUT",
     "/rest/1.0/torrents/addTorrent", "Bearer k"},
    {"info stays GET", true, false, "/rest/1.0/torrents/info/ABC?auth_token=k", "GET",
     "/rest/1.0/torrents/info/ABC", "Bearer k"},
    {"credential first of several", true, true,
     "/rest/1.0/torrents/addMagnet?auth_token=k&magnet=x", "POST",
     "/rest/1.0/torrents/addMagnet?magnet=x", "Bearer k"},
    {"credential between others", true, false, "/rest/1.0/torrents?limit=5000&auth_token=k&page=2",
     "GET", "/rest/1.0/torrents?limit=5000&page=2", "Bearer k"},
    {"percent-encoded credential", true, false, "/rest/1.0/settings?auth_token=a%2Bb%2Fc", "GET",
     "/rest/1.0/settings", "Bearer a+b/c"},
    {"any case of the name", true, false, "/rest/1.0/settings?AUTH_TOKEN=k", "GET",
     "/rest/1.0/settings", "Bearer k"},
    {"empty credential: no header", true, false, "/rest/1.0/settings?auth_token=", "GET",
     "/rest/1.0/settings", "(null)"},
    {"a POST of delete stays POST", true, true, "/rest/1.0/torrents/delete/ABC?auth_token=k",
     "POST", "/rest/1.0/torrents/delete/ABC", "Bearer k"},
    {"a GET of addTorrent stays GET", true, false, "/rest/1.0/torrents/addTorrent?auth_token=k",
     "GET", "/rest/1.0/torrents/addTorrent", "Bearer k"},
    {"addTorrentX is another path", true, true, "/rest/1.0/torrents/addTorrentX?auth_token=k",
     "POST", "/rest/1.0/torrents/addTorrentX", "Bearer k"},
    {"user link: no header, no verb", false, false, "/echo?next=/rest/1.0/torrents/delete/ABC",
     "GET", "/echo?next=/rest/1.0/torrents/delete/ABC", "(null)"},
    {"user link POST stays POST", false, true, "/echo?next=/rest/1.0/torrents/addTorrent", "POST",
     "/echo?next=/rest/1.0/torrents/addTorrent", "(null)"},
    {"user link keeps its own token", false, false, "/echo?auth_token=theirs", "GET",
     "/echo?auth_token=theirs", "(null)"},
};

TEST(CurlIo, CredentialInTheHeaderAndRealVerbs) {
  Transport t(api_opts());
  for (const auto &c : k_wire) {
    SCOPED_TRACE(c.what);
    std::string url = c.api ? https(c.path) : http(c.path);
    Result r = c.post ? t.post(url, "a=1", "application/x-bittorrent") : t.get(url);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(member(r.body, "method"), c.method);
    // "(null)" requires the server to report the member as a JSON null; a reply without it would
    // read "(absent)" and fail.
    EXPECT_EQ(member(r.body, "verb"), "(null)");
    EXPECT_EQ(member(r.body, "path"), c.wire_path);
    EXPECT_EQ(member(r.body, "auth"), c.auth);
    if (c.post) {
      EXPECT_EQ(member(r.body, "body"), "a=1");
      EXPECT_EQ(member(r.body, "ctype"), "application/x-bittorrent");
    }
  }
}

TEST(CurlIo, ApiHostIsMatchedExactly) {
  Transport t(api_opts());
  // The same address on another port is another host: no header goes there.
  Result r = t.get(http("/echo?auth_token=theirs"));
  EXPECT_EQ(member(r.body, "auth"), "(null)");
  // The scheme and the host name are matched in any case.
  std::string upper = "HTTPS://127.0.0.1:" + std::to_string(g_https) + "/echo?auth_token=k";
  r = t.get(upper);
  EXPECT_EQ(member(r.body, "auth"), "Bearer k") << r.err;
  EXPECT_EQ(member(r.body, "path"), "/echo");
}

TEST(CurlIo, ApiLookingUrlOfAnotherHostIsNotSent) {
  Transport t(api_opts());
  Transport probe(fast_opts());
  // The body is "attempts=N", and 9 skips the text before the number. Each probe counts itself, so
  // the second one reads one more than the first; had the refused request arrived in between, it
  // would read two more.
  int before = static_cast<int>(atoi(probe.get(http("/flaky/leak/0")).body.c_str() + 9));
  Result r = t.get(http("/flaky/leak/0/rest/1.0/user?auth_token=SECRETKEY123"));
  EXPECT_NE(r.rc, 0);
  EXPECT_NE(r.err.find("not sent"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("SECRETKEY123"), std::string::npos) << r.err;
  EXPECT_EQ(atoi(probe.get(http("/flaky/leak/0")).body.c_str() + 9), before + 1);
}

TEST(CurlIo, CredentialAHeaderCannotCarryIsRefused) {
  Transport t(api_opts());
  // Decoded, these hold a line break, a space and a DEL character. The line break would end the
  // Authorization header and start a header of the sender's choosing.
  for (const char *tok : {"a%0D%0AX-Evil:%201", "a%20b", "a%7Fb"}) {
    SCOPED_TRACE(tok);
    Result r = t.get(https(std::string("/echo?auth_token=") + tok));
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err.find("header"), std::string::npos) << r.err;
  }
}

TEST(CurlIo, UserAgentNamesToolAndLibraryVersion) {
  Transport t(fast_opts());
  Result r = t.get(http("/echo"));
  std::string ua = member(r.body, "ua");
  // rfind with position 0 can match only at the start, so comparing its result with 0 is a prefix
  // test. Other tests here use the same form.
  EXPECT_EQ(ua.rfind(std::string("quor-test/") + quor_version() + " libcurl/", 0), 0u) << ua;
}

TEST(CurlIo, EmptyPostBodyAndDefaultContentType) {
  Transport t(fast_opts());
  char *b = nullptr, *e = nullptr;
  long st = 0;
  // Calls the table directly to pass a null body and a null content type. finish() still has to
  // run, since it releases the buffers.
  ASSERT_EQ(t.io.http_post(t.io.ctx, http("/echo").c_str(), nullptr, nullptr, &b, &st, &e), 0);
  Result r = t.finish(0, b, st, e);
  EXPECT_EQ(member(r.body, "body"), "");
  EXPECT_EQ(member(r.body, "ctype"), "application/x-www-form-urlencoded");
}

// The server's count of requests for a flaky key, read with one more request.
int attempts_after(const std::string &key) {
  quor_curl_opts o = fast_opts();
  o.retries = 0;
  Transport probe(o);
  Result r = probe.get(http("/flaky/" + key + "/0"));
  // Takes off the probe's own request: after three requests the probe reads "attempts=4" and this
  // returns 3. The probe runs without retries so that it adds exactly one.
  return atoi(r.body.c_str() + strlen("attempts=")) - 1;
}

TEST(CurlIo, RetriesOf429AreBounded) {
  // The expected count is one request plus the smaller of fails and retries: "ra0" makes 2 + 1 = 3
  // and ends in 200, "exhausted" makes 2 + 1 = 3 and still ends in 429. "too-long" is the
  // exception, as its wait exceeds retry_wait_max_ms and no retry is made. The server keeps its
  // counts for the whole run, so each key belongs to one case.
  struct Case {
    const char *key;
    int fails, retries;
    const char *query;
    long status;
    int requests;
  } cases[] = {
      {"ra0", 2, 3, "?retry_after=0", 200, 3},        {"backoff", 2, 3, "", 200, 3},
      {"exhausted", 10, 2, "?retry_after=0", 429, 3}, {"none", 1, 0, "", 429, 1},
      {"too-long", 1, 3, "?retry_after=120", 429, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    quor_curl_opts o = fast_opts();
    o.retries = c.retries;
    Transport t(o);
    Result r =
        t.get(http("/flaky/" + std::string(c.key) + "/" + std::to_string(c.fails) + c.query));
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.status, c.status);
    if (c.status == 429) {
      EXPECT_EQ(r.body, "{\"error\":\"too_many_requests\",\"error_code\":34}");
    }
    EXPECT_EQ(attempts_after(c.key), c.requests);
  }
}

TEST(CurlIo, RetryWaitsForRetryAfter) {
  Transport t(fast_opts());
  auto t0 = std::chrono::steady_clock::now();
  Result r = t.post(http("/flaky/wait1/1?retry_after=1"), "x=1", nullptr);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "attempts=2");
  // With the 10 ms backoff alone the call would end far sooner, so a full second shows that
  // Retry-After was obeyed.
  EXPECT_GE(ms, 1000);
}

TEST(CurlIo, PacingHoldsTheBudgetAcrossThreads) {
  quor_curl_opts o = fast_opts();
  // Seven requests at three per 400 ms start as three at 0, three at 400 and one at 800 ms.
  o.budget = 3;
  o.window_ms = 400;
  Transport t(o);
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> th;
  for (int i = 0; i < 7; ++i)
    th.emplace_back([&] { EXPECT_EQ(t.get(http("/stamp/pace")).status, 200); });
  for (auto &x : th) x.join();
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  // The 7th request may start only two windows after the first three.
  EXPECT_GE(ms, 800);
  // A second transport reads the stamps, so the reading is not paced by the budget under test.
  Transport plain(fast_opts());
  Result r = plain.get(http("/stamps/pace"));
  yyjson_doc *d = yyjson_read(r.body.data(), r.body.size(), 0);
  std::vector<double> at;
  size_t i, n;
  yyjson_val *v;
  yyjson_arr_foreach(yyjson_doc_get_root(d), i, n, v) at.push_back(yyjson_get_num(v));
  yyjson_doc_free(d);
  ASSERT_EQ(at.size(), 7u);
  // In sorted order, a request and the third one before it must lie about a window apart; four
  // closer together would break the budget. The bound is 300 rather than 400 because arrival times
  // are measured, not start times.
  std::sort(at.begin(), at.end());
  // No window holds more than 3 arrivals (allowing for network jitter).
  for (size_t k = 3; k < at.size(); ++k) EXPECT_GE(at[k] - at[k - 3], 300.0) << k;
}

TEST(CurlIo, ManyThreadsAtOnce) {
  Transport t(fast_opts());
  constexpr int kThreads = 16, kEach = 8;
  std::vector<std::thread> th;
  // Sized before the threads use it, and each thread writes only its own element, so no lock is
  // needed.
  std::vector<int> good(kThreads, 0);
  for (int i = 0; i < kThreads; ++i)
    th.emplace_back([&, i] {
      for (int j = 0; j < kEach; ++j) {
        std::string path = "/echo/" + std::to_string(i) + "/" + std::to_string(j);
        Result r = (j % 2) ? t.post(http(path), "b", nullptr) : t.get(http(path));
        // The path is unique to each request, so an answer handed to the wrong thread is not
        // counted.
        if (r.rc == 0 && r.status == 200 && member(r.body, "path") == path) ++good[i];
      }
    });
  for (auto &x : th) x.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(good[i], kEach) << i;
}

// A .torrent answer becomes the magnet link of its bytes.
std::string hex(const std::string &b) {
  std::string h;
  char x[3];
  for (unsigned char ch : b) {
    snprintf(x, sizeof x, "%02x", ch);
    h += x;
  }
  return h;
}
// Bencoded strings carry their length in front, so a changed name needs a changed number too.
// pieces holds 20 raw bytes, one SHA-1 for the single piece, and starts with a NUL, hence the
// literal with an explicit length.
const std::string k_info =
    std::string("d6:lengthi5e4:name5:a.mkv12:piece lengthi16384e6:pieces20:") +
    std::string("\0\1\2\3\4\5\6\7\10\11\12\13\14\15\16\17\20\21\22\23", 20) + "e";
const std::string k_torrent = "d8:announce20:udp://t.example:13374:info" + k_info + "e";

TEST(CurlIo, TorrentAnswerBecomesItsMagnet) {
  char want[4096];
  // The expected link comes from the library's own function, so the test demands that both ways
  // agree; the next check makes sure it really is a magnet link.
  ASSERT_EQ(quor_torrent_magnet(k_torrent.data(), k_torrent.size(), want, sizeof want), MIVO_OK);
  ASSERT_EQ(std::string(want).rfind("magnet:?xt=urn:btih:", 0), 0u);
  Transport t(api_opts());
  // The content type decides what happens to unreadable bytes: declared as a torrent they are an
  // error, otherwise they pass through unchanged. Readable bytes are converted whatever their
  // type. The cut at 60 bytes falls right after the "5:" that announces the file name.
  struct Case {
    const char *what;
    std::string body, ctype;
    int rc;
    std::string out;  // the body, or a part of the error
  } cases[] = {
      {"typed", k_torrent, "application/x-bittorrent", 0, want},
      {"typed with a parameter", k_torrent, "application/x-bittorrent; charset=binary", 0, want},
      {"untyped but readable", k_torrent, "application/octet-stream", 0, want},
      {"typed but cut", k_torrent.substr(0, 60), "application/x-bittorrent", -1, "cannot be read"},
      {"typed but empty", "", "application/x-bittorrent", -1, "cannot be read"},
      {"untyped and unreadable stays as it came", "d3:foo", "text/plain", 0, "d3:foo"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    char enc[128];
    std::string ct;
    for (char ch : c.ctype) {
      snprintf(enc, sizeof enc, "%%%02X", (unsigned char)ch);
      ct += enc;
    }
    Result r = t.get(http("/blob?hex=" + hex(c.body) + "&ctype=" + ct));
    if (c.rc == 0) {
      EXPECT_EQ(r.rc, 0) << r.err;
      EXPECT_EQ(r.body, c.out);
    } else {
      EXPECT_NE(r.rc, 0);
      EXPECT_NE(r.err.find(c.out), std::string::npos) << r.err;
    }
  }
  // An API answer is never taken for a link's content.
  Result r =
      t.get(https("/blob?auth_token=k&ctype=application%2Fx-bittorrent&hex=" + hex(k_torrent)),
            k_torrent.size());
  EXPECT_EQ(r.rc, 0) << r.err;
  // Compares the raw bytes because body would stop at the NUL that begins pieces.
  EXPECT_EQ(r.raw, k_torrent);
}

// The deadline bounds every call of the table: exchanges, waits and pauses.
struct DeadlineCase {
  const char *what;
  std::string path;
  bool ok;  // the call returns an answer (a 429) rather than a failure
};

TEST(CurlIo, DeadlineBoundsEverything) {
  const DeadlineCase cases[] = {
      {"trickling server", "/trickle", false},
      {"silent server", "/hang", false},
      {"Retry-After: 999999", "/flaky/far/9?retry_after=999999", true},
      {"Retry-After past the deadline", "/flaky/near/9?retry_after=3", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    quor_curl_opts o = fast_opts();
    // Only the deadline can end these calls in time: timeout_ms is 60 seconds, and the retry cap
    // of 1000000000 ms lies just above the 999999 seconds one row asks for. A wait that would not
    // fit into the deadline is not begun, and the 429 is returned instead.
    o.deadline_ms = 1500;
    o.retry_wait_max_ms = 1000000000L;
    o.timeout_ms = 60000;
    Transport t(o);
    auto t0 = std::chrono::steady_clock::now();
    Result r = t.get(http(c.path));
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_LT(ms, 2500);
    if (c.ok) {
      EXPECT_EQ(r.rc, 0) << r.err;
      EXPECT_EQ(r.status, 429);
    } else {
      EXPECT_NE(r.rc, 0);
      EXPECT_NE(r.err.find("time limit"), std::string::npos) << r.err;
    }
  }
}

TEST(CurlIo, DeadlineStopsPacingAndLaterCalls) {
  quor_curl_opts o = fast_opts();
  o.deadline_ms = 800;
  // One request per 5000 ms puts the second slot far beyond the 800 ms deadline.
  o.budget = 1;
  o.window_ms = 5000;
  Transport t(o);
  EXPECT_EQ(t.get(http("/status/200")).status, 200);
  auto t0 = std::chrono::steady_clock::now();
  Result r = t.get(http("/status/200"));  // its slot would start after the deadline
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  EXPECT_NE(r.rc, 0);
  EXPECT_NE(r.err.find("time limit"), std::string::npos) << r.err;
  // The call must fail at once rather than sleep until the deadline and fail then.
  EXPECT_LT(ms, 500);
  // Takes the time since the opening past deadline_ms, so the next call starts after the deadline.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  o.budget = 0;
  r = t.get(http("/status/200"));
  EXPECT_NE(r.rc, 0);
}

TEST(CurlIo, BodyCutShortIsATransportFailure) {
  Transport t(fast_opts());
  Result r = t.get(http("/cut"));
  EXPECT_NE(r.rc, 0);
  // The bytes that did arrive are not handed out, so a caller cannot take a partial body for a
  // whole one.
  EXPECT_TRUE(r.body_null);
  EXPECT_NE(r.err, "");
}

// A libcurl that refuses an option behind the transport's rules fails the
// opening, naming it; one refused on a call fails that call.
TEST(CurlIo, RefusedOptionFailsTheOpening) {
  for (CURLoption opt : {CURLOPT_PROTOCOLS_STR, CURLOPT_REDIR_PROTOCOLS_STR, CURLOPT_SSL_VERIFYPEER,
                         CURLOPT_FOLLOWLOCATION, CURLOPT_CUSTOMREQUEST}) {
    g_refuse = static_cast<int>(opt);
    quor_curl_opts o = fast_opts();
    brenvik_io io;
    char e[256];
    EXPECT_EQ(quor_curl_open(&o, &io, e, sizeof e), -1);
    EXPECT_NE(std::string(e).find("libcurl refused CURLOPT_"), std::string::npos) << e;
    // A failed opening must leave no function in the table that a caller could mistake for a
    // usable one.
    EXPECT_EQ(io.http_get, nullptr);
  }
  // Has to be 0 before the next opening, which sets these options again.
  g_refuse = 0;
  Transport t(fast_opts());
  // Set only once the transport is open, so the refusal hits the request and not the opening.
  g_refuse = static_cast<int>(CURLOPT_HTTPHEADER);
  Result r = t.get(http("/status/200"));
  // Reset before the checks, so that neither the closing of the transport nor a later test meets
  // the refusal.
  g_refuse = 0;
  EXPECT_NE(r.rc, 0);
  EXPECT_EQ(r.err,
            "libcurl refused CURLOPT_HTTPHEADER: An unknown option was passed in to libcurl");
}

TEST(CurlIo, TlsIsVerified) {
  quor_curl_opts o = fast_opts();
  {
    // Without the test certificate as CA, the server's certificate must be rejected. The inner
    // scope closes this transport before the trusting one opens.
    Transport t(o);
    Result r = t.get(https("/status/200"));
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err.find("certificate"), std::string::npos) << r.err;
  }
  o.cacert = QUOR_CERT;
  Transport t(o);
  Result r = t.get(https("/status/200"));
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.status, 200);
}

TEST(CurlIo, OpenRefusesAnUnreadableCaFile) {
  quor_curl_opts o = fast_opts();
  o.cacert = "/nonexistent/ca.pem";
  brenvik_io io;
  char e[256];
  EXPECT_EQ(quor_curl_open(&o, &io, e, sizeof e), -1);
  EXPECT_EQ(std::string(e).rfind("cannot read /nonexistent/ca.pem", 0), 0u) << e;
  EXPECT_EQ(io.http_get, nullptr);
}

// The library over this transport: the real path from an operation to the
// server and back.
class Library : public ::testing::Test {
 protected:
  // The test's Transport is local to its body and already closed when this runs, so no library
  // call may be put before the reset.
  void TearDown() override { quor_set_io(nullptr); }
  // The key goes into the JSON without escaping, so it must hold no quotes or backslashes.
  std::string settings(const char *key, int port) {
    return std::string("{\"APIKey\":\"") + key + "\",\"Host\":\"127.0.0.1:" + std::to_string(port) +
           "\"}";
  }
};

TEST_F(Library, ValidateThroughTheTransport) {
  Transport t(api_opts());
  ASSERT_EQ(quor_set_io(&t.io), 0);
  ASSERT_EQ(quor_validate(settings("good", g_https).c_str(), nullptr, 0), MIVO_OK)
      << quor_last_error();
  EXPECT_NE(std::string(quor_result_json()).find("\"Username\":\"loopback_user\""),
            std::string::npos);
  EXPECT_EQ(quor_validate(settings("wrongkey", g_https).c_str(), nullptr, 0), MIVO_E_AUTH);
  // The message joins the server's own error name and code with the HTTP status, so a refused key
  // can be told from a transport failure, which gives MIVO_E_NETWORK.
  EXPECT_EQ(std::string(quor_last_error()).rfind("user: bad_token (error_code 8, HTTP 401)", 0), 0u)
      << quor_last_error();
}

TEST_F(Library, TransportFailureMessageIsRedacted) {
  Transport t(fast_opts());
  ASSERT_EQ(quor_set_io(&t.io), 0);
  int port = closed_port();
  EXPECT_EQ(quor_validate(settings("SECRETKEY123", port).c_str(), nullptr, 0), MIVO_E_NETWORK);
  std::string e = quor_last_error();
  std::string head =
      "GET https://127.0.0.1:" + std::to_string(port) + "/rest/1.0/user?auth_token=***: ";
  // The library names the URL as it built it, with the key masked, and the transport's own reason
  // follows; the size check makes sure that reason is not empty.
  EXPECT_EQ(e.rfind(head, 0), 0u) << e;
  EXPECT_GT(e.size(), head.size());
  EXPECT_EQ(e.find("SECRETKEY123"), std::string::npos);
}

}  // namespace
