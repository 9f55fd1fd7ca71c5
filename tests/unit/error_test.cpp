// Decoding of the service's error answers.
#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace {

// The service's numbering, row by row: a shifted table reads a real
// rate-limit answer as another error.
struct code_row {
  int code;
  const char *text;
};
constexpr code_row k_codes[] = {
    {-1, "Internal error"},
    {1, "Missing parameter"},
    {2, "Bad parameter value"},
    {3, "Unknown method"},
    {4, "Method not allowed"},
    {5, "Slow down"},
    {6, "Ressource unreachable"},
    {7, "Resource not found"},
    {8, "Bad token"},
    {9, "Permission denied"},
    {10, "Two-Factor authentication needed"},
    {11, "Two-Factor authentication pending"},
    {12, "Invalid login"},
    {13, "Invalid password"},
    {14, "Account locked"},
    {15, "Account not activated"},
    {16, "Unsupported hoster"},
    {17, "Hoster in maintenance"},
    {18, "Hoster limit reached"},
    {19, "Hoster temporarily unavailable"},
    {20, "Hoster not available for free users"},
    {21, "Too many active downloads"},
    {22, "IP Address not allowed"},
    {23, "Traffic exhausted"},
    {24, "File unavailable"},
    {25, "Service unavailable"},
    {26, "Upload too big"},
    {27, "Upload error"},
    {28, "File not allowed"},
    {29, "Torrent too big"},
    {30, "Torrent file invalid"},
    {31, "Action already done"},
    {32, "Image resolution error"},
    {33, "Torrent already active"},
    {34, "Too many requests"},
    {35, "Infringing file"},
    {36, "Fair Usage Limit"},
    {37, "Disabled endpoint"},
};

TEST(ErrorMessage, EveryNumberOfTheService) {
  for (const code_row &r : k_codes) EXPECT_STREQ(quor_error_message(r.code), r.text) << r.code;
  for (int code : {0, -2, 38, 39, 1000, INT_MIN, INT_MAX})
    EXPECT_EQ(quor_error_message(code), nullptr) << code;
}

#define EM " \xE2\x80\x94 "

struct decode_row {
  const char *body;
  long status;
  const char *want;  // null: not an error object, message untouched
};
constexpr decode_row k_decode[] = {
    {"{\"error\":\"too_many_requests\",\"error_code\":34}", 429,
     "too_many_requests (error_code 34, HTTP 429)" EM "Too many requests"},
    {"{\"error\":\"internal\",\"error_code\":-1}", 500,
     "internal (error_code -1, HTTP 500)" EM "Internal error"},
    {"{\"error\":\"x\",\"error_code\":6}", 503,
     "x (error_code 6, HTTP 503)" EM "Ressource unreachable"},
    {"{\"error\":\"x\",\"error_code\":37}", 403,
     "x (error_code 37, HTTP 403)" EM "Disabled endpoint"},
    // Numbers without a row still give a line, without the dash part.
    {"{\"error\":\"x\",\"error_code\":38}", 400, "x (error_code 38, HTTP 400)"},
    {"{\"error\":\"x\",\"error_code\":-7}", 400, "x (error_code -7, HTTP 400)"},
    {"{\"error\":\"x\",\"error_code\":9223372036854775807}", 400,
     "x (error_code 9223372036854775807, HTTP 400)"},
    // 2^32 + 34 must not alias row 34.
    {"{\"error\":\"x\",\"error_code\":4294967330}", 400, "x (error_code 4294967330, HTTP 400)"},
    // Other members are ignored; the first "error" and "error_code" count.
    {"{\"id\":1,\"error\":\"a\",\"error\":\"b\",\"error_code\":8,\"error_code\":9}", 401,
     "a (error_code 8, HTTP 401)" EM "Bad token"},
    {"  {\"error_code\":12,\"error\":\"\"}\n", 200,
     " (error_code 12, HTTP 200)" EM "Invalid login"},
    {"{\"error\":\"x\"}", 400, nullptr},
    {"{\"error_code\":10}", 400, nullptr},
    {"{\"error\":\"x\",\"error_code\":0}", 400, nullptr},
    {"{\"error\":\"x\",\"error_code\":\"10\"}", 400, nullptr},
    {"{\"error\":\"x\",\"error_code\":10.0}", 400, nullptr},
    {"{\"error\":\"x\",\"error_code\":null}", 400, nullptr},
    {"{\"error\":null,\"error_code\":10}", 400, nullptr},
    {"{\"error\":7,\"error_code\":10}", 400, nullptr},
    {"{\"Error\":\"x\",\"Error_code\":10}", 400, nullptr},
    {"[{\"error\":\"x\",\"error_code\":10}]", 400, nullptr},
    {"The requested resource could not be found.", 404, nullptr},
    {"{\"error\":\"x\",\"error_code\":10", 400, nullptr},
    {"{\"error\":\"x\",\"error_code\":10} trailing", 400, nullptr},
    {"", 400, nullptr},
};

TEST(ParseError, Table) {
  for (const decode_row &r : k_decode) {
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
}

TEST(ParseError, ReadsOnlyLenBytes) {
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

TEST(ParseError, BoundedMessage) {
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
TEST(ParseError, OutOfMemoryIsSaid) {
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
