// Text buffer, JSON and percent encoders, duplicators.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "support.h"

namespace {

struct Buf {
  quor_buf b = {};
  ~Buf() { quor_buf_free(&b); }
  std::string str() const { return b.p ? std::string(b.p, b.n) : std::string(); }
};

TEST(Buf, EmptyAppendAllocatesFirstBlock) {
  Buf x;
  ASSERT_EQ(quor_buf_add(&x.b, nullptr, 0), 0);
  ASSERT_NE(x.b.p, nullptr);
  EXPECT_STREQ(x.b.p, "");
  EXPECT_EQ(x.b.n, 0u);
  EXPECT_EQ(x.b.cap, 256u);
}

TEST(Buf, GrowthDoublesFromCurrentCapacity) {
  Buf x;
  std::string a(200, 'a'), b(100, 'b');
  ASSERT_EQ(quor_buf_add(&x.b, a.data(), a.size()), 0);
  EXPECT_EQ(x.b.cap, 256u);
  ASSERT_EQ(quor_buf_add(&x.b, b.data(), b.size()), 0);
  EXPECT_EQ(x.b.cap, 512u);
  std::string c(1000, 'c');
  ASSERT_EQ(quor_buf_add(&x.b, c.data(), c.size()), 0);  // 1300 + 1 needs 2048
  EXPECT_EQ(x.b.cap, 2048u);
  EXPECT_EQ(x.str(), a + b + c);
  EXPECT_EQ(x.b.p[x.b.n], '\0');
}

TEST(Buf, ExactFitNeedsRoomForTheNul) {
  Buf x;
  std::string a(255, 'a');
  ASSERT_EQ(quor_buf_add(&x.b, a.data(), a.size()), 0);
  EXPECT_EQ(x.b.cap, 256u);
  ASSERT_EQ(quor_buf_add(&x.b, "b", 1), 0);
  EXPECT_EQ(x.b.cap, 512u);
}

TEST(Buf, FailuresLeaveTheBufferAsItWas) {
  qt::alloc_disarm d;
  Buf x;
  ASSERT_EQ(quor_buf_adds(&x.b, "keep"), 0);
  std::string big(300, 'z');
  quor_test_fail_alloc(1);
  EXPECT_EQ(quor_buf_add(&x.b, big.data(), big.size()), -1);
  EXPECT_EQ(x.str(), "keep");
  EXPECT_EQ(x.b.cap, 256u);
  // n + k + 1 overflowing size_t fails before any allocation.
  EXPECT_EQ(quor_buf_add(&x.b, big.data(), SIZE_MAX - 2), -1);
  EXPECT_EQ(x.str(), "keep");
  EXPECT_EQ(quor_buf_add(nullptr, "a", 1), -1);
  EXPECT_EQ(quor_buf_adds(nullptr, "a"), -1);
  EXPECT_EQ(quor_buf_addf(nullptr, "%d", 1), -1);
  EXPECT_EQ(quor_buf_json_str(nullptr, "a"), -1);
}

TEST(Buf, FreeIsRepeatable) {
  Buf x;
  quor_buf_free(&x.b);
  ASSERT_EQ(quor_buf_adds(&x.b, "a"), 0);
  quor_buf_free(&x.b);
  quor_buf_free(&x.b);
  EXPECT_EQ(x.b.p, nullptr);
  EXPECT_EQ(x.b.n, 0u);
  EXPECT_EQ(x.b.cap, 0u);
}

TEST(Buf, FormattedPiecesOnBothSidesOfTheStackBound) {
  for (int w : {0, 1, 509, 510, 5000}) {  // 511 and 512 characters formatted
    Buf x;
    ASSERT_EQ(quor_buf_addf(&x.b, "%s|%d", std::string(w, 'q').c_str(), 7), 0);
    EXPECT_EQ(x.str(), std::string(w, 'q') + "|7") << w;
  }
  qt::alloc_disarm d;
  Buf y;
  ASSERT_EQ(quor_buf_adds(&y.b, "x"), 0);
  quor_test_fail_alloc(1);  // the heap copy of a long piece
  EXPECT_EQ(quor_buf_addf(&y.b, "%s", std::string(600, 'q').c_str()), -1);
  EXPECT_EQ(y.str(), "x");
}

TEST(Buf, IntegersMatchPrintf) {
  for (long long v : {0LL, 1LL, -1LL, 9LL, 10LL, 2592000LL, LLONG_MAX, LLONG_MIN}) {
    Buf x;
    ASSERT_EQ(quor_buf_add_ll(&x.b, v), 0);
    EXPECT_EQ(x.str(), std::to_string(v));
  }
}

struct JsonCase {
  std::string in;
  std::string out;
};

TEST(Buf, JsonStringEscapes) {
  const JsonCase cases[] = {
      {"", "\"\""},
      {"a/b", "\"a/b\""},
      {"\t\"\\\x01\x7f", "\"\\t\\\"\\\\\\u0001\\u007f\""},
      {"\n\r\b\f", "\"\\n\\r\\u0008\\u000c\""},
      {"\xc3\xa9", "\"\xc3\xa9\""},
      {"\xff\xfe", "\"\xff\xfe\""},  // not validated, passed on
      {"plain run \"in\" middle", "\"plain run \\\"in\\\" middle\""},
  };
  for (const auto &c : cases) {
    Buf x;
    EXPECT_EQ(quor_buf_json_str(&x.b, c.in.c_str()), 0) << c.in;
    EXPECT_EQ(x.str(), c.out) << c.in;
  }
  Buf n;
  ASSERT_EQ(quor_buf_json_str(&n.b, nullptr), 0);
  EXPECT_EQ(n.str(), "null");
}

TEST(Buf, JsonStringOfEveryByteParsesBack) {
  std::string all;
  for (int c = 1; c < 128; ++c) all.push_back(static_cast<char>(c));
  Buf x;
  ASSERT_EQ(quor_buf_json_str(&x.b, all.c_str()), 0);
  yyjson_doc *d = yyjson_read(x.b.p, x.b.n, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::string(yyjson_get_str(yyjson_doc_get_root(d))), all);
  yyjson_doc_free(d);
}

TEST(Buf, QueryParameters) {
  Buf x;
  ASSERT_EQ(quor_buf_query(&x.b, "link", "a b&c"), 0);
  EXPECT_EQ(x.str(), "?link=a%20b%26c");
  ASSERT_EQ(quor_buf_query(&x.b, "x", "~._-"), 0);
  EXPECT_EQ(x.str(), "?link=a%20b%26c&x=~._-");
  Buf y;
  ASSERT_EQ(quor_buf_query(&y.b, "x", nullptr), 0);
  EXPECT_EQ(y.str(), "?x=");
}

TEST(Buf, PercentEncoding) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a+b/c", "a%2Bb%2Fc"},
      {" ?#&=%", "%20%3F%23%26%3D%25"},
      {"\xc3\xa9\x7f\x01", "%C3%A9%7F%01"},
  };
  for (const auto &c : cases) {
    char *e = brenvik_percent_encode(c.in);
    EXPECT_STREQ(e ? e : "(null)", c.out) << c.in;
    free(e);
  }
}

TEST(Buf, QueryFailsCleanWhenTheEncodingCannotBeMade) {
  qt::alloc_disarm d;
  Buf x;
  // A full buffer: the query has to grow it, and that growth fails.
  const std::string full(255, 'u');
  ASSERT_EQ(quor_buf_adds(&x.b, full.c_str()), 0);
  quor_test_fail_alloc(1);
  EXPECT_EQ(quor_buf_query(&x.b, "k", "v w"), -1);
  EXPECT_EQ(x.str(), full);
  EXPECT_TRUE(quor_buf_failed(&x.b));
}

// Once an append failed, every later one fails too and leaves the text as it
// was, so a run of appends can be judged once at its end; freeing the buffer
// makes it usable again.
TEST(Buf, AFailedAppendStaysFailed) {
  qt::alloc_disarm d;
  Buf x;
  ASSERT_EQ(quor_buf_adds(&x.b, std::string(255, 'a').c_str()), 0);
  EXPECT_FALSE(quor_buf_failed(&x.b));
  quor_test_fail_alloc(1);
  EXPECT_EQ(quor_buf_adds(&x.b, "bb"), -1);
  quor_test_fail_alloc(0);
  EXPECT_EQ(quor_buf_adds(&x.b, "c"), -1);
  EXPECT_EQ(quor_buf_add_ll(&x.b, 7), -1);
  EXPECT_EQ(quor_buf_json_str(&x.b, "d"), -1);
  EXPECT_EQ(quor_buf_add_pct(&x.b, "e"), -1);
  EXPECT_EQ(x.str(), std::string(255, 'a'));
  EXPECT_TRUE(quor_buf_failed(&x.b));
  quor_buf_free(&x.b);
  EXPECT_FALSE(quor_buf_failed(&x.b));
  EXPECT_EQ(quor_buf_adds(&x.b, "f"), 0);
  EXPECT_EQ(x.str(), "f");
}

TEST(Buf, Duplicators) {
  const char src[] = {'a', 'b', '\0', 'c'};
  char *d = quor_strndup(src, 4);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::string(d, 5), std::string("ab\0c\0", 5));
  EXPECT_EQ(strlen(d), 2u);
  free(d);
  char *e = quor_strdup("xyz");
  EXPECT_STREQ(e, "xyz");
  free(e);
  EXPECT_EQ(quor_strdup(nullptr), nullptr);
  EXPECT_EQ(quor_strndup(nullptr, 3), nullptr);
  qt::alloc_disarm g;
  quor_test_fail_alloc(1);
  EXPECT_EQ(quor_strdup("x"), nullptr);
}

}  // namespace

namespace {

// The query appender grows exactly as its pieces appended one by one would:
// the encoded length is counted, not guessed at three bytes per byte.
TEST(Buf, QueryGrowsByTheEncodedLength) {
  Buf x;
  std::string v(240, 'a');
  ASSERT_EQ(quor_buf_query(&x.b, "k", v.c_str()), 0);  // 1 + 1 + 1 + 240 + NUL
  EXPECT_EQ(x.b.cap, 256u);
  Buf y;
  std::string sp(100, ' ');
  ASSERT_EQ(quor_buf_query(&y.b, "k", sp.c_str()), 0);  // 303 + NUL
  EXPECT_EQ(y.b.cap, 512u);
  EXPECT_EQ(y.b.n, 303u);
}

TEST(Buf, PercentAppenderMatchesTheEncoder) {
  for (const char *s : {"", "a b/c", "\xc3\xa9~._-", "?&#=+%"}) {
    Buf x;
    ASSERT_EQ(quor_buf_adds(&x.b, "p:"), 0);
    ASSERT_EQ(quor_buf_add_pct(&x.b, s), 0);
    char *e = brenvik_percent_encode(s);
    EXPECT_EQ(x.str(), std::string("p:") + e);
    free(e);
  }
  Buf n;
  ASSERT_EQ(quor_buf_add_pct(&n.b, nullptr), 0);
  EXPECT_EQ(n.str(), "");
  EXPECT_EQ(quor_buf_add_pct(nullptr, "x"), -1);
}

}  // namespace

namespace {
// 511 formatted characters need only the buffer's own block; 512 take a heap
// copy first, so a second allocation exists only on that side of the bound.
TEST(Buf, FormattedStackBoundByAllocationCount) {
  qt::alloc_disarm d;
  for (int w : {511, 512}) {
    Buf x;
    quor_test_fail_alloc(2);
    int rc = quor_buf_addf(&x.b, "%s", std::string(w, 'q').c_str());
    bool second = quor_test_alloc_tripped();
    quor_test_fail_alloc(0);
    EXPECT_EQ(second, w == 512) << w;
    EXPECT_EQ(rc, w == 512 ? -1 : 0) << w;
  }
}

// Outside text copied into a message: cut at its bound without splitting a
// character, and any byte that does not begin a well-formed UTF-8 character
// shown as "?", so that the message always makes a valid JSON string.
TEST(TextCopy, CutsAtCharactersAndReplacesWhatIsNotUtf8) {
  struct Case {
    const char *name;
    std::string in;
    size_t n, cap;
    std::string want;
  } const cases[] = {
      {"ascii", "abc", 99, 16, "abc"},
      {"cut by the room", "abcdef", 99, 4, "abc"},
      {"cut by the count", "abcdef", 2, 16, "ab"},
      {"stops at the nul", std::string("ab\0cd", 5), 5, 16, "ab"},
      {"two-byte whole", "a\xc3\xa9", 99, 4, "a\xc3\xa9"},
      {"two-byte cut by the room", "a\xc3\xa9", 99, 3, "a"},
      {"two-byte cut by the count", "a\xc3\xa9z", 2, 16, "a"},
      {"three-byte cut", "\xe2\x82\xac\xe2\x82\xac", 99, 6, "\xe2\x82\xac"},
      {"four-byte cut", "x\xf0\x9f\x98\x80", 4, 16, "x"},
      {"four-byte whole", "x\xf0\x9f\x98\x80", 5, 16, "x\xf0\x9f\x98\x80"},
      {"string ends inside a character", "a\xe2\x82", 99, 16, "a"},
      {"lone continuation", "a\x80z", 99, 16, "a?z"},
      {"invalid byte", "\xff\xfe", 99, 16, "??"},
      {"overlong slash", "\xc0\xaf", 99, 16, "??"},
      {"overlong three-byte", "\xe0\x80\xaf", 99, 16, "???"},
      {"surrogate", "\xed\xa0\x80", 99, 16, "???"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", 99, 16, "????"},
      {"lead without its continuation", "\xc3(", 99, 16, "?("},
      {"nothing fits", "abc", 99, 1, ""},
  };
  for (const Case &c : cases) {
    char out[32];
    memset(out, '#', sizeof out);
    size_t w = quor_text_copy(out, c.cap, c.in.data(), c.n);
    EXPECT_EQ(std::string(out), c.want) << c.name;
    EXPECT_EQ(w, c.want.size()) << c.name;
    EXPECT_TRUE(qt::json_valid("\"" + std::string(out) + "\"")) << c.name;
  }
  // In place, over itself.
  char self[] = "a\xff\xc3\xa9\xe2\x82";
  EXPECT_EQ(quor_text_copy(self, sizeof self, self, sizeof self), 4u);
  EXPECT_STREQ(self, "a?\xc3\xa9");
  char untouched = '#';
  EXPECT_EQ(quor_text_copy(&untouched, 0, "abc", 3), 0u);
  EXPECT_EQ(untouched, '#');
  char out[8];
  EXPECT_EQ(quor_text_copy(out, sizeof out, nullptr, 3), 0u);
  EXPECT_STREQ(out, "");
}

// Every message goes through the same cut: a line formatted past its bound
// ends before the character the bound falls in.
TEST(TextCopy, MessagesEndOnACharacter) {
  for (size_t mn = 1; mn <= 12; ++mn) {
    char msg[16];
    quor_msg(msg, mn, "%s", "ab\xe2\x82\xac\xf0\x9f\x98\x80z");
    EXPECT_LT(strlen(msg), mn);
    EXPECT_TRUE(qt::json_valid("\"" + std::string(msg) + "\"")) << mn << ": " << msg;
  }
  char msg[16];
  quor_msg(msg, 7, "%s", "ab\xe2\x82\xac\xf0\x9f\x98\x80z");
  EXPECT_STREQ(msg, "ab\xe2\x82\xac");
  quor_msg(msg, sizeof msg, "folder %s", "\xff");
  EXPECT_STREQ(msg, "folder ?");
}

}  // namespace
