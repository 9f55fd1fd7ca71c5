// The unrestrict answer parser.
#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace {

// Runs quor_parse_unrestrict on literal bodies and checks the link, name, size, code and message
// it returns. out_t starts its outputs with values the parser must replace, passes them in through
// parse, and frees both strings at the end of scope. A parse therefore has to run on each out_t
// before it is destroyed, or the destructor would free the placeholder pointers.
struct out_t {
  // Address 1 is neither null nor a real string, so an output the parser fails to set shows up in
  // the checks.
  char *url = reinterpret_cast<char *>(1), *name = reinterpret_cast<char *>(1);
  long long size = 77;
  char msg[128] = {};
  ~out_t() {
    quor_free(url);
    quor_free(name);
  }
  int parse(const char *body, size_t len) {
    return quor_parse_unrestrict(body, len, &url, &name, &size, msg, sizeof msg);
  }
};

// Turns a null output into text, so that one string comparison covers both null and set outputs,
// and "" stays distinct from null.
std::string opt(const char *s) { return s ? s : "(null)"; }

TEST(ParseUnrestrict, Answers) {
  struct {
    const char *body;
    int rc;
    const char *msg, *url, *name;
    long long size;
  } cases[] = {
      {R"({"download":"cdn/x/Movie.mkv","filename":"Movie.mkv","filesize":734003200})", 0, "",
       "cdn/x/Movie.mkv", "Movie.mkv", 734003200},
      {R"({"download":"cdn/y"})", 0, "", "cdn/y", "(null)", -1},
      {R"({"download":"u","filename":"","filesize":-3})", 0, "", "u", "", -3},
      {R"({"download":"u","filename":7,"filesize":12.5})", 0, "", "u", "(null)", -1},
      {R"({"download":"u","filesize":"12"})", 0, "", "u", "(null)", -1},
      {R"({"download":"u","download":"v","filename":"a\"b\u0001"})", 0, "", "u", "a\"b\x01", -1},
      // Without a usable download the name is dropped but the size stays.
      {R"({"error":"x","error_code":5})", MIVO_E_NOTFOUND, "unrestrict/link returned no download",
       "(null)", "(null)", -1},
      {R"({"download":"","filename":"n","filesize":4})", MIVO_E_NOTFOUND,
       "unrestrict/link returned no download", "(null)", "(null)", 4},
      {R"({"download":"\u0000x"})", MIVO_E_NOTFOUND, "unrestrict/link returned no download",
       "(null)", "(null)", -1},
      {R"({"download":5})", MIVO_E_NOTFOUND, "unrestrict/link returned no download", "(null)",
       "(null)", -1},
      {R"(["download"])", MIVO_E_PROTOCOL, "unrestrict/link is not a JSON object", "(null)",
       "(null)", -1},
      {"<html>", MIVO_E_PROTOCOL, "unrestrict/link is not a JSON object", "(null)", "(null)", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    out_t o;
    EXPECT_EQ(o.parse(c.body, strlen(c.body)), c.rc);
    EXPECT_STREQ(o.msg, c.msg);
    EXPECT_EQ(opt(o.url), c.url);
    EXPECT_EQ(opt(o.name), c.name);
    EXPECT_EQ(o.size, c.size);
  }
}

// A null pointer with a length and a real pointer with length 0 are both empty bodies. The outputs
// must be reset on this early exit too.
TEST(ParseUnrestrict, EmptyBody) {
  out_t a;
  EXPECT_EQ(a.parse(nullptr, 4), MIVO_E_PROTOCOL);
  EXPECT_STREQ(a.msg, "unrestrict/link returned an empty body");
  EXPECT_EQ(a.url, nullptr);
  EXPECT_EQ(a.size, -1);
  out_t b;
  EXPECT_EQ(b.parse("{}", 0), MIVO_E_PROTOCOL);
  EXPECT_STREQ(b.msg, "unrestrict/link returned an empty body");
}

TEST(ParseUnrestrict, OutOfMemory) {
  qt::alloc_disarm d;
  const char *body = R"({"download":"u","filename":"n","filesize":1})";
  int runs = qt::alloc_sweep(
      [&] {
        out_t o;
        int rc = o.parse(body, strlen(body));
        // When either string can't be allocated, both must come back null, so a caller never gets
        // a link without knowing its name was lost.
        if (rc != 0) {
          EXPECT_STREQ(o.msg, "out of memory");
          EXPECT_EQ(o.url, nullptr);
          EXPECT_EQ(o.name, nullptr);
        }
        return rc;
      },
      [](int rc, int n) { EXPECT_EQ(rc, MIVO_E_PROTOCOL) << n; });
  EXPECT_GE(runs, 3);
}

}  // namespace
