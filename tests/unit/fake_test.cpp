// The scripted fake transport and its control functions.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

class Fake : public ::testing::Test {
 protected:
  void SetUp() override { quor_fake_reset(); }
  void TearDown() override { quor_fake_reset(); }

  // One request through the fake's own table, as a transport user sees it.
  struct answer {
    int rc;
    long status;
    std::string body, err;
    bool has_body, has_err;
  };
  static answer send(const char *method, const char *url, const char *body = nullptr) {
    const brenvik_io *io = quor_io_fake();
    char *b = reinterpret_cast<char *>(1);
    char *e = reinterpret_cast<char *>(1);
    long st = 77;
    answer a;
    a.rc = !strcmp(method, "GET") ? io->http_get(io->ctx, url, &b, &st, &e)
                                  : io->http_post(io->ctx, url, body, "text/plain", &b, &st, &e);
    a.status = st;
    a.has_body = b != nullptr;
    a.has_err = e != nullptr;
    a.body = b ? b : "";
    a.err = e ? e : "";
    io->free_buf(io->ctx, b);
    io->free_buf(io->ctx, e);
    return a;
  }
};

TEST_F(Fake, Table) {
  const brenvik_io *io = quor_io_fake();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io, quor_io_fake());
  EXPECT_EQ(io->ctx, nullptr);
  EXPECT_NE(io->http_get, nullptr);
  EXPECT_NE(io->http_post, nullptr);
  EXPECT_NE(io->free_buf, nullptr);
}

TEST_F(Fake, ExactRoutesAndCounts) {
  const char *u = "https://h/rest/1.0/user?auth_token=k";
  ASSERT_EQ(quor_fake_set("GET", u, 200, "{}"), 0);
  answer a = send("GET", u);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{}");
  EXPECT_FALSE(a.has_err);
  EXPECT_EQ(quor_fake_calls("GET", u), 1);

  std::string longer = std::string(u) + "x";
  std::string shorter = std::string(u).substr(0, strlen(u) - 1);
  for (const std::string &other :
       {longer, shorter, std::string("HTTPS://h/rest/1.0/user?auth_token=k")}) {
    a = send("GET", other.c_str());
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, "The requested resource could not be found.");
  }
  // The method is part of the route.
  a = send("POST", u);
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(quor_fake_calls("GET", u), 1);
  EXPECT_EQ(quor_fake_calls("POST", u), 0);
  EXPECT_EQ(quor_fake_calls(nullptr, longer.c_str()), 0);  // requested, but no route
  EXPECT_EQ(quor_fake_calls(nullptr, nullptr), 5);
  EXPECT_EQ(quor_fake_calls("POST", nullptr), 5);  // null url: every request
}

TEST_F(Fake, BadArgumentsOfSetAndFail) {
  struct row {
    const char *method, *url;
  } rows[] = {{"get", "u"},  {"PUT", "u"},     {"", "u"},        {nullptr, "u"},
              {"GET ", "u"}, {"GET", nullptr}, {"POST", nullptr}};
  for (const row &r : rows) {
    EXPECT_EQ(quor_fake_set(r.method, r.url, 200, "{}"), MIVO_E_CONFIG);
    EXPECT_EQ(quor_fake_fail(r.method, r.url, "x"), MIVO_E_CONFIG);
  }
  EXPECT_EQ(send("GET", "u").status, 404);  // nothing was added
}

TEST_F(Fake, FailingRouteThenAnswerKeepsCounting) {
  const char *u = "https://h/x";
  ASSERT_EQ(quor_fake_fail("POST", u, nullptr), 0);
  answer a = send("POST", u, "a=1");
  EXPECT_EQ(a.rc, -1);
  EXPECT_EQ(a.status, 0);
  EXPECT_FALSE(a.has_body);
  EXPECT_EQ(a.err, "connection refused");
  ASSERT_EQ(quor_fake_fail("POST", u, "reset\nby peer"), 0);
  EXPECT_EQ(send("POST", u).err, "reset\nby peer");
  ASSERT_EQ(quor_fake_set("POST", u, 201, nullptr), 0);
  a = send("POST", u);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.status, 201);
  EXPECT_TRUE(a.has_body);
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(quor_fake_calls("POST", u), 3);
  // A later failure script replaces the answer again.
  ASSERT_EQ(quor_fake_fail("POST", u, ""), 0);
  a = send("POST", u);
  EXPECT_EQ(a.rc, -1);
  EXPECT_EQ(a.err, "");
  EXPECT_EQ(quor_fake_last_body(u), std::string("a=1"));
}

TEST_F(Fake, CallsAddBothMethodsOfAUrl) {
  const char *u = "https://h/u";
  ASSERT_EQ(quor_fake_set("GET", u, 200, "g"), 0);
  ASSERT_EQ(quor_fake_set("POST", u, 200, "p"), 0);
  send("GET", u);
  send("GET", u);
  send("POST", u);
  EXPECT_EQ(send("POST", u).body, "p");
  EXPECT_EQ(quor_fake_calls("GET", u), 2);
  EXPECT_EQ(quor_fake_calls("POST", u), 2);
  EXPECT_EQ(quor_fake_calls(nullptr, u), 4);
  EXPECT_EQ(quor_fake_calls("PUT", u), 0);
}

TEST_F(Fake, LastBody) {
  const char *u = "https://h/p";
  EXPECT_STREQ(quor_fake_last_body(u), "");  // no route
  ASSERT_EQ(quor_fake_set("POST", u, 200, "{}"), 0);
  EXPECT_STREQ(quor_fake_last_body(u), "");  // nothing posted yet
  send("POST", u, "a=1");
  send("POST", u, "");
  send("POST", u, nullptr);
  EXPECT_STREQ(quor_fake_last_body(u), "a=1");
  send("POST", u, "b=2");
  EXPECT_STREQ(quor_fake_last_body(u), "b=2");
  // Only the POST route of the URL counts, and only an exact URL.
  ASSERT_EQ(quor_fake_set("GET", "https://h/g", 200, "{}"), 0);
  send("GET", "https://h/g");
  EXPECT_STREQ(quor_fake_last_body("https://h/g"), "");
  EXPECT_STREQ(quor_fake_last_body("https://h/"), "");
  EXPECT_STREQ(quor_fake_last_body(nullptr), "");
  // A body posted to an unscripted URL is not kept.
  send("POST", "https://h/none", "c=3");
  EXPECT_STREQ(quor_fake_last_body("https://h/none"), "");
}

TEST_F(Fake, LastUrlAndReset) {
  EXPECT_STREQ(quor_fake_last_url(), "");
  send("GET", "https://h/a");
  EXPECT_STREQ(quor_fake_last_url(), "https://h/a");
  ASSERT_EQ(quor_fake_set("POST", "https://h/b", 200, "x"), 0);
  send("POST", "https://h/b", "q=1");
  const char *kept = quor_fake_last_url();
  EXPECT_STREQ(kept, "https://h/b");
  quor_fake_reset();
  EXPECT_STREQ(quor_fake_last_url(), "");
  EXPECT_EQ(quor_fake_calls(nullptr, nullptr), 0);
  EXPECT_EQ(quor_fake_calls(nullptr, "https://h/b"), 0);
  EXPECT_STREQ(quor_fake_last_body("https://h/b"), "");
  EXPECT_EQ(send("POST", "https://h/b").status, 404);  // routes are gone
  quor_fake_reset();
  quor_fake_reset();
}

TEST_F(Fake, ReturnedStringsStayValidPerThread) {
  send("GET", "https://h/first");
  const char *mine = quor_fake_last_url();
  std::thread([] {
    send("GET", "https://h/second");
    EXPECT_STREQ(quor_fake_last_url(), "https://h/second");  // released at thread exit
  }).join();
  // Another thread's reads and a reset leave this thread's copy alone.
  quor_fake_reset();
  EXPECT_STREQ(mine, "https://h/first");
}

TEST_F(Fake, NullUrl) {
  const brenvik_io *io = quor_io_fake();
  for (bool post : {false, true}) {
    char *b = nullptr, *e = nullptr;
    long st = 5;
    int rc = post ? io->http_post(io->ctx, nullptr, "x", "t", &b, &st, &e)
                  : io->http_get(io->ctx, nullptr, &b, &st, &e);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(st, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "null url");
    io->free_buf(io->ctx, e);
  }
  EXPECT_EQ(quor_fake_calls(nullptr, nullptr), 0);
  EXPECT_STREQ(quor_fake_last_url(), "");
}

// Whether adding route k reaches a fourth allocation: growing the array costs
// one more than the copies of method, URL and body.
TEST_F(Fake, ArrayGrowsAt1And33And65) {
  qt::alloc_disarm d;
  std::vector<int> grew;
  for (int k = 1; k <= 70; ++k) {
    std::string u = "https://h/r" + std::to_string(k);
    quor_test_fail_alloc(4);
    int rc = quor_fake_set("GET", u.c_str(), 200, u.c_str());
    bool tripped = quor_test_alloc_tripped();
    quor_test_fail_alloc(0);
    if (tripped) {
      grew.push_back(k);
      EXPECT_EQ(rc, MIVO_E_BUFFER);
      // The route came in before its body copy failed, and answers a failure.
      answer a = send("GET", u.c_str());
      EXPECT_EQ(a.rc, -1);
      EXPECT_EQ(a.err, "out of memory");
      ASSERT_EQ(quor_fake_set("GET", u.c_str(), 200, u.c_str()), 0);
    } else {
      EXPECT_EQ(rc, 0);
    }
  }
  EXPECT_EQ(grew, (std::vector<int>{1, 33, 65}));
  // Every route survived the moves, counters included.
  for (int k = 1; k <= 70; ++k) {
    std::string u = "https://h/r" + std::to_string(k);
    EXPECT_EQ(send("GET", u.c_str()).body, u);
  }
  EXPECT_EQ(quor_fake_calls("GET", "https://h/r33"), 2);
  EXPECT_EQ(quor_fake_calls("GET", "https://h/r34"), 1);
}

TEST_F(Fake, ControlFunctionsShortOfMemory) {
  qt::alloc_disarm d;
  // set and fail: every failed allocation gives MIVO_E_BUFFER.
  for (int which = 0; which < 2; ++which) {
    int k = 0;
    int runs = qt::alloc_sweep(
        [&] {
          quor_fake_reset();
          std::string u = "https://h/m" + std::to_string(++k);
          return which ? quor_fake_fail("GET", u.c_str(), "down")
                       : quor_fake_set("GET", u.c_str(), 200, "{}");
        },
        [](int rc, int n) { EXPECT_EQ(rc, MIVO_E_BUFFER) << n; });
    EXPECT_EQ(runs, 4);  // array, method, URL, answer
  }
  // Updating a route needs only the copy of its new answer.
  quor_fake_reset();
  ASSERT_EQ(quor_fake_set("GET", "u", 200, "old"), 0);
  quor_test_fail_alloc(1);
  EXPECT_EQ(quor_fake_set("GET", "u", 201, "new"), MIVO_E_BUFFER);
  quor_test_fail_alloc(1);
  EXPECT_EQ(quor_fake_fail("GET", "u", nullptr), MIVO_E_BUFFER);
  quor_test_fail_alloc(0);
  EXPECT_EQ(send("GET", "u").err, "out of memory");  // the old answer is gone
  EXPECT_EQ(quor_fake_calls("GET", "u"), 1);

  // The readers give "" when their copy fails.
  ASSERT_EQ(quor_fake_set("POST", "p", 200, "{}"), 0);
  send("POST", "p", "a=1");
  quor_test_fail_alloc(1);
  EXPECT_STREQ(quor_fake_last_body("p"), "");
  quor_test_fail_alloc(1);
  EXPECT_STREQ(quor_fake_last_url(), "");
  quor_test_fail_alloc(0);
  EXPECT_STREQ(quor_fake_last_body("p"), "a=1");
  EXPECT_STREQ(quor_fake_last_url(), "p");
}

TEST_F(Fake, RequestsShortOfMemory) {
  qt::alloc_disarm d;
  ASSERT_EQ(quor_fake_set("GET", "u", 200, "{\"a\":1}"), 0);
  ASSERT_EQ(quor_fake_fail("GET", "f", "down"), 0);
  for (const char *u : {"u", "f", "unscripted"}) {
    qt::alloc_sweep([&] { return send("GET", u).rc; },
                    [&](int rc, int n) {
                      // Losing the last-URL copy is harmless; losing an answer
                      // copy is a transport failure.
                      EXPECT_TRUE(rc == 0 || rc == -1) << u << " " << n;
                    });
  }
  // Through the request layer the failure reads as any transport failure.
  char msg[256] = "";
  quor_resp r;
  // The last URL reuses the block of the longer one before it, so the first
  // allocation is the copy of the answer body.
  quor_test_fail_alloc(1);
  EXPECT_EQ(quor_http(quor_io_fake(), "u", &r, msg, sizeof msg), MIVO_E_NETWORK);
  quor_test_fail_alloc(0);
  EXPECT_STREQ(msg, "GET u: out of memory");
}

TEST_F(Fake, ThroughTheRequestLayer) {
  const char *u = "https://h/rest/1.0/user?auth_token=SECRET";
  ASSERT_EQ(quor_fake_fail("GET", u, nullptr), 0);
  ASSERT_EQ(quor_fake_set("POST", u, 200, "{\"ok\":1}"), 0);
  char msg[256] = "";
  quor_resp r;
  EXPECT_EQ(quor_http(quor_io_fake(), u, &r, msg, sizeof msg), MIVO_E_NETWORK);
  EXPECT_STREQ(msg, "GET https://h/rest/1.0/user?auth_token=***: connection refused");
  ASSERT_EQ(quor_http_post(quor_io_fake(), u, nullptr, "x=1", &r, msg, sizeof msg), 0);
  EXPECT_STREQ(r.body, "{\"ok\":1}");
  quor_resp_free(&r);
  EXPECT_STREQ(quor_fake_last_body(u), "x=1");
  EXPECT_STREQ(quor_fake_last_url(), u);
  memset(msg, 0, sizeof msg);
  EXPECT_EQ(quor_http(quor_io_fake(), nullptr, &r, msg, sizeof msg), MIVO_E_NETWORK);
  EXPECT_STREQ(msg, "GET : null url");
}

TEST_F(Fake, ConcurrentRequestsAndScripting) {
  // ThreadSanitizer judges this one.
  ASSERT_EQ(quor_fake_set("GET", "u", 200, "{}"), 0);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        answer a = send(i % 2 ? "GET" : "POST", "u", "b=1");
        EXPECT_TRUE(a.rc == 0 || a.rc == -1);
        quor_fake_last_url();
        quor_fake_last_body("u");
        quor_fake_calls(nullptr, "u");
        if (t == 0 && i % 50 == 0) quor_fake_fail("GET", "u", "flaky");
        if (t == 1) quor_fake_set("GET", ("v" + std::to_string(i)).c_str(), 200, "x");
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(quor_fake_calls(nullptr, nullptr), 800);
}

}  // namespace

namespace {
// The last URL and last body keep their blocks when the next text fits, and
// still read back exactly the latest text when it is shorter or longer.
TEST(FakeReuse, LastTextsFollowEveryRequest) {
  quor_fake_reset();
  ASSERT_EQ(quor_fake_set("POST", "https://h/long-url", 200, "{}"), 0);
  ASSERT_EQ(quor_fake_set("POST", "u", 200, "{}"), 0);
  const brenvik_io *io = quor_io_fake();
  const char *texts[] = {"a-rather-long-body=1", "b=2", "a-much-much-longer-body=3"};
  for (const char *b : texts) {
    for (const char *u : {"https://h/long-url", "u"}) {
      char *body = nullptr, *err = nullptr;
      long st = 0;
      ASSERT_EQ(io->http_post(nullptr, u, b, "x", &body, &st, &err), 0);
      io->free_buf(nullptr, body);
      EXPECT_STREQ(quor_fake_last_url(), u);
      EXPECT_STREQ(quor_fake_last_body(u), b);
    }
  }
  quor_fake_reset();
  EXPECT_STREQ(quor_fake_last_url(), "");
}
}  // namespace
