// The user record parser.
#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace {

// Checks quor_parse_user by comparing all its outputs with an expected record. A user holds what a
// row expects and a user_out what the parser wrote; expect_user makes the call and compares the
// two, with opt turning null strings into text. The outputs start with placeholder pointers that
// user_out frees at the end, so a parse must have replaced them by then. The remaining tests call
// the parser directly for empty bodies, the length limit and failing allocations.
struct user {
  int rc;
  std::string msg;
  const char *username, *email, *expiration;  // "(null)" for a null output
  long long premium;
};

struct user_out {
  char *u = reinterpret_cast<char *>(1), *e = reinterpret_cast<char *>(1),
       *x = reinterpret_cast<char *>(1);  // poisoned before the call
  // No row expects 77, so a figure the parser never wrote can't pass as a result.
  long long p = 77;
  char msg[768] = {};
  ~user_out() {
    quor_free(u);
    quor_free(e);
    quor_free(x);
  }
};

// The marker returned for null has to be the same text as N, or rows that expect a null output
// would fail.
std::string opt(const char *s) { return s ? s : "(null)"; }

void expect_user(const std::string &body, const user &want) {
  SCOPED_TRACE(body);
  user_out o;
  int rc = quor_parse_user(body.data(), body.size(), &o.u, &o.e, &o.p, &o.x, o.msg, sizeof o.msg);
  EXPECT_EQ(rc, want.rc);
  // The buffer starts zeroed and successful rows expect "", so a parse that succeeds must leave no
  // message behind.
  EXPECT_EQ(o.msg, want.msg);
  EXPECT_EQ(opt(o.u), want.username);
  EXPECT_EQ(opt(o.e), want.email);
  EXPECT_EQ(opt(o.x), want.expiration);
  EXPECT_EQ(o.p, want.premium);
}

constexpr const char *N = "(null)";
constexpr int P = MIVO_E_PROTOCOL;

// A username or an email is enough for success, and an empty string counts as present. Keys match
// by case, so Username is ignored. For premium, true and false become 1 and 0 and integers pass
// through, while a fraction, string or null gives -1, the same as no premium at all.
TEST(ParseUser, Members) {
  struct {
    const char *body;
    user want;
  } rows[] = {
      {R"({"username":"alice","premium":2592000,"expiration":"2030-01-01T00:00:00.000Z"})",
       {0, "", "alice", N, "2030-01-01T00:00:00.000Z", 2592000}},
      {R"({"username":"alice","premium":5})", {0, "", "alice", N, N, 5}},
      {R"({"email":"a@b.c"})", {0, "", N, "a@b.c", N, -1}},
      {R"({"username":"","email":""})", {0, "", "", "", N, -1}},
      // The first member of a key counts; a mistyped one counts as absent.
      {R"({"username":"a","username":"b","email":5})", {0, "", "a", N, N, -1}},
      {R"({"username":7,"username":"b","email":"e"})", {0, "", N, "e", N, -1}},
      {R"({"Username":"a","email":"e","expiration":9})", {0, "", N, "e", N, -1}},
      {R"({"username":"a","premium":0})", {0, "", "a", N, N, 0}},
      {R"({"username":"a","premium":true})", {0, "", "a", N, N, 1}},
      {R"({"username":"a","premium":false})", {0, "", "a", N, N, 0}},
      {R"({"username":"a","premium":-5})", {0, "", "a", N, N, -5}},
      {R"({"username":"a","premium":1.5})", {0, "", "a", N, N, -1}},
      {R"({"username":"a","premium":"30"})", {0, "", "a", N, N, -1}},
      {R"({"username":"a","premium":null})", {0, "", "a", N, N, -1}},
      {R"({"username":"a","premium":9223372036854775807})",
       {0, "", "a", N, N, 9223372036854775807LL}},
      // An unsigned value above the signed range wraps.
      {R"({"username":"a","premium":18446744073709551615})", {0, "", "a", N, N, -1}},
      {R"({"username":"q\"b\\s\u0001\u00e9"})", {0, "", "q\"b\\s\x01\xc3\xa9", N, N, -1}},
      // Failures leave every output empty, the premium figure included.
      {R"({"username":5,"premium":3,"expiration":"x"})",
       {P, "user carries no username", N, N, N, -1}},
      {R"({})", {P, "user carries no username", N, N, N, -1}},
      {R"([{"username":"a"}])", {P, "user is not a JSON object", N, N, N, -1}},
      {R"("alice")", {P, "user is not a JSON object", N, N, N, -1}},
      {R"({"username":"a",})", {P, "user is not a JSON object", N, N, N, -1}},
      {"not json", {P, "user is not a JSON object", N, N, N, -1}},
  };
  for (const auto &r : rows) expect_user(r.body, r.want);
}

// A null pointer and a zero length give the same message, and the outputs are reset although no
// JSON was read.
TEST(ParseUser, EmptyBody) {
  user_out o;
  EXPECT_EQ(quor_parse_user(nullptr, 5, &o.u, &o.e, &o.p, &o.x, o.msg, sizeof o.msg), P);
  EXPECT_STREQ(o.msg, "user returned an empty body");
  EXPECT_EQ(o.u, nullptr);
  EXPECT_EQ(o.p, -1);
  user_out o2;
  EXPECT_EQ(quor_parse_user("{}", 0, &o2.u, &o2.e, &o2.p, &o2.x, o2.msg, sizeof o2.msg), P);
  EXPECT_STREQ(o2.msg, "user returned an empty body");
  // Only len bytes are read.
  user_out o3;
  // The object takes exactly 16 bytes: two braces, ten for the quoted key, one colon and three for
  // "a". A parser that read on to the end of the C string would run into TRAILER.
  const char body[] = "{\"username\":\"a\"}TRAILER";
  EXPECT_EQ(quor_parse_user(body, 16, &o3.u, &o3.e, &o3.p, &o3.x, o3.msg, sizeof o3.msg), 0);
  EXPECT_STREQ(o3.u, "a");
}

TEST(ParseUser, OutOfMemory) {
  qt::alloc_disarm d;
  const std::string body = R"({"username":"alice","email":"a@b","expiration":"x","premium":3})";
  int runs = qt::alloc_sweep(
      [&] {
        user_out o;
        int rc =
            quor_parse_user(body.data(), body.size(), &o.u, &o.e, &o.p, &o.x, o.msg, sizeof o.msg);
        // Failure is all or nothing: if the last string can't be allocated, those already copied
        // must be released and their outputs set to null. The premium goes back to -1 as well,
        // although a number needs no copy.
        if (rc != 0) {
          EXPECT_STREQ(o.msg, "out of memory");
          EXPECT_EQ(o.u, nullptr);
          EXPECT_EQ(o.e, nullptr);
          EXPECT_EQ(o.x, nullptr);
          EXPECT_EQ(o.p, -1);
        }
        return rc;
      },
      [](int rc, int n) { EXPECT_EQ(rc, P) << n; });
  // The body has three strings to copy, so a sweep that reaches them takes more than three runs,
  // the last being the one that succeeds.
  EXPECT_GT(runs, 3);
}

}  // namespace
