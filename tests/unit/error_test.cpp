// Decoding of the service's error answers.
#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace {

// The service's numbering: its one negative number, both ends of the run
// and the rate limits. A table shifted by a row, or cut short, reads a real
// rate-limit answer as another error and fails here; ParseError below adds
// the rows that reach messages through the decoder.
struct code_row {
  int code;
  const char *text;
};
constexpr code_row k_codes[] = {
    {-1, "Internal error"},  {1, "Missing parameter"}, {34, "Too many requests"},
    {35, "Infringing file"}, {36, "Fair Usage Limit"}, {37, "Disabled endpoint"},
};

TEST(ErrorMessage, NumbersOfTheService) {
  for (const code_row &r : k_codes) EXPECT_STREQ(quor_error_message(r.code), r.text) << r.code;
  for (int code : {0, -2, 38, 39, 1000, INT_MIN, INT_MAX})
    EXPECT_EQ(quor_error_message(code), nullptr) << code;
}

#define EM " \xE2\x80\x94 "

struct decode_row {
  const char *name;
  const char *body;
  long status;
  const char *want;  // null: not an error object, message untouched
};
constexpr decode_row k_decode[] = {
    {"rate_limit", "{\"error\":\"too_many_requests\",\"error_code\":34}", 429,
     "too_many_requests (error_code 34, HTTP 429)" EM "Too many requests"},
    {"internal_error", "{\"error\":\"internal\",\"error_code\":-1}", 500,
     "internal (error_code -1, HTTP 500)" EM "Internal error"},
    {"ressource_unreachable", "{\"error\":\"x\",\"error_code\":6}", 503,
     "x (error_code 6, HTTP 503)" EM "Ressource unreachable"},
    {"last_row", "{\"error\":\"x\",\"error_code\":37}", 403,
     "x (error_code 37, HTTP 403)" EM "Disabled endpoint"},
    // Numbers without a row still give a line, without the dash part.
    {"number_beyond_the_table", "{\"error\":\"x\",\"error_code\":38}", 400,
     "x (error_code 38, HTTP 400)"},
    {"negative_number_without_a_row", "{\"error\":\"x\",\"error_code\":-7}", 400,
     "x (error_code -7, HTTP 400)"},
    {"largest_int64", "{\"error\":\"x\",\"error_code\":9223372036854775807}", 400,
     "x (error_code 9223372036854775807, HTTP 400)"},
    // 2^32 + 34 must not alias row 34.
    {"two_to_the_32_plus_34_is_no_alias", "{\"error\":\"x\",\"error_code\":4294967330}", 400,
     "x (error_code 4294967330, HTTP 400)"},
    // Other members are ignored; the first "error" and "error_code" count.
    {"first_members_count",
     "{\"id\":1,\"error\":\"a\",\"error\":\"b\",\"error_code\":8,\"error_code\":9}", 401,
     "a (error_code 8, HTTP 401)" EM "Bad token"},
    {"empty_error_with_spaces_around", "  {\"error_code\":12,\"error\":\"\"}\n", 200,
     " (error_code 12, HTTP 200)" EM "Invalid login"},
    {"no_error_code", "{\"error\":\"x\"}", 400, nullptr},
    {"no_error", "{\"error_code\":10}", 400, nullptr},
    {"code_0", "{\"error\":\"x\",\"error_code\":0}", 400, nullptr},
    {"code_as_a_string", "{\"error\":\"x\",\"error_code\":\"10\"}", 400, nullptr},
    {"code_as_a_float", "{\"error\":\"x\",\"error_code\":10.0}", 400, nullptr},
    {"code_null", "{\"error\":\"x\",\"error_code\":null}", 400, nullptr},
    {"error_null", "{\"error\":null,\"error_code\":10}", 400, nullptr},
    {"error_a_number", "{\"error\":7,\"error_code\":10}", 400, nullptr},
    {"members_of_another_case", "{\"Error\":\"x\",\"Error_code\":10}", 400, nullptr},
    {"array", "[{\"error\":\"x\",\"error_code\":10}]", 400, nullptr},
    {"plain_text", "The requested resource could not be found.", 404, nullptr},
    {"unterminated", "{\"error\":\"x\",\"error_code\":10", 400, nullptr},
    {"trailing_text", "{\"error\":\"x\",\"error_code\":10} trailing", 400, nullptr},
    {"empty_body", "", 400, nullptr},
};

void PrintTo(const decode_row &r, std::ostream *os) { *os << r.name; }

class ParseError : public ::testing::TestWithParam<decode_row> {};

TEST_P(ParseError, DecodesTheErrorObjectOrLeavesTheMessage) {
  const decode_row &r = GetParam();
  char msg[512];
  memset(msg, 'z', sizeof msg);
  msg[sizeof msg - 1] = '\0';
  std::string before = msg;
  int rc = quor_parse_error(r.body, strlen(r.body), r.status, msg, sizeof msg);
  if (r.want) {
    EXPECT_EQ(rc, 1) << r.body;
    EXPECT_STREQ(msg, r.want) << r.body;
  } else {
    EXPECT_EQ(rc, 0) << r.body;
    EXPECT_EQ(before, msg) << r.body;
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, ParseError, ::testing::ValuesIn(k_decode), qt::row_name());

TEST(ParseErrorText, ReadsOnlyLenBytes) {
  // Junk after the length must not count (and the body is not changed).
  std::string body = "{\"error\":\"x\",\"error_code\":34}TRAILER";
  std::string copy = body;
  char msg[128] = "";
  EXPECT_EQ(quor_parse_error(body.data(), body.size() - 7, 429, msg, sizeof msg), 1);
  EXPECT_EQ(body, copy);
  EXPECT_EQ(quor_parse_error(body.data(), body.size(), 429, msg, sizeof msg), 0);
  EXPECT_EQ(quor_parse_error(nullptr, 10, 429, msg, sizeof msg), 0);
  EXPECT_EQ(quor_parse_error(body.data(), 0, 429, msg, sizeof msg), 0);
}

TEST(ParseErrorText, BoundedMessage) {
  std::string body = "{\"error\":\"" + std::string(600, 'e') + "\",\"error_code\":34}";
  char msg[512];
  EXPECT_EQ(quor_parse_error(body.data(), body.size(), 429, msg, sizeof msg), 1);
  EXPECT_EQ(std::string(msg), std::string(511, 'e'));
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(quor_parse_error(body.data(), body.size(), 429, small, 0), 1);
  EXPECT_EQ(small[0], 'x');
}

// Running out of memory is told apart from an answer that carries no error:
// a caller must not report "answered HTTP 429" for an answer it never read.
TEST(ParseErrorText, OutOfMemoryIsSaid) {
  const char *body = "{\"error\":\"x\",\"error_code\":34}";
  char msg[64];
  qt::alloc_disarm d;
  int runs = qt::alloc_sweep(
      [&] {
        msg[0] = '\0';
        return quor_parse_error(body, strlen(body), 429, msg, sizeof msg);
      },
      [&](int rc, int n) {
        EXPECT_EQ(rc, -1) << n;
        EXPECT_STREQ(msg, "") << n;
      });
  EXPECT_GE(runs, 1);
}

TEST(ErrorLine, OnAParsedRoot) {
  std::string body = "{\"error\":\"e\",\"error_code\":5}";
  yyjson_doc *d = yyjson_read(body.data(), body.size(), 0);
  ASSERT_NE(d, nullptr);
  char msg[128] = "";
  EXPECT_EQ(quor_error_line(yyjson_doc_get_root(d), 429, msg, sizeof msg), 1);
  EXPECT_STREQ(msg, "e (error_code 5, HTTP 429)" EM "Slow down");
  yyjson_doc_free(d);
  EXPECT_EQ(quor_error_line(nullptr, 200, msg, sizeof msg), 0);
}

}  // namespace
