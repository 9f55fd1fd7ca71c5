// Redaction of credentials in URLs.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support.h"

namespace {

// Fills the buffer with '#' so that a missing terminator would show up as stray '#' in the result.
// With n of 0 the single '#' comes back as it stands.
std::string redact(const char *url, size_t n = 4096) {
  std::string out(n ? n : 1, '#');
  quor_redact_into(url, &out[0], n);
  return n ? std::string(out.c_str()) : out;
}

// Names match in any case and come out in lower case; a value ends at '&' or '#'. The user part
// goes up to the last '@' before the path, so "a@b@h/p" leaves "h/p".
TEST(Redact, Cases) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"/x?a=1&APIKEY=secret&b=2", "/x?a=1&apikey=***&b=2"},
      {"/x?Auth_Token=secret#frag", "/x?auth_token=***#frag"},
      {"/rest/1.0/user?auth_token=K3Y", "/rest/1.0/user?auth_token=***"},
      {"https://user:pw@h.example/p?token=t", "https://h.example/p?token=***"},
      {"https://a@b@h/p", "https://h/p"},
      {"https://h/p@x?y=1", "https://h/p@x?y=1"},
      {"https://h?auth_token=s?still&b=1", "https://h?auth_token=***&b=1"},
      {"1x://user:pw@h/p", "1x://user:pw@h/p"},
      {"://user@h", "://user@h"},
      {"/x?access_token=a&mytoken=b&token", "/x?access_token=a&mytoken=b&token"},
      {"token=abc", "token=abc"},
      {"/x#frag&token=abc", "/x#frag&token=***"},
      {"/x?token=", "/x?token=***"},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(redact(c.in), c.out) << c.in;
}

TEST(Redact, BoundsAndNull) {
  EXPECT_EQ(redact(nullptr), "");
  // Five bytes hold four characters and the terminator, hence "http".
  EXPECT_EQ(redact("https://h/abcdef", 5), "http");
  std::string untouched(4, '#');
  quor_redact_into("x", &untouched[0], 0);
  EXPECT_EQ(untouched, "####");
}

TEST(Redact, OutOfMemoryNeverLeaksTheSecret) {
  qt::alloc_disarm d;
  std::string url =
      "https://u:pw@h/" + std::string(300, 'p') + "?auth_token=SECRET&" + std::string(600, 'q');
  // Each n is a separate run, ended with 0 before the checks.
  for (int n = 1; n <= 4; ++n) {
    quor_test_fail_alloc(n);
    std::string out = redact(url.c_str());
    quor_test_fail_alloc(0);
    EXPECT_EQ(out.find("SECRET"), std::string::npos);
    EXPECT_EQ(out.find("pw"), std::string::npos);
  }
}

TEST(Redact, ExportedPerThreadArray) {
  const char *a = quor_redact("/x?token=1");
  EXPECT_STREQ(a, "/x?token=***");
  const char *b = quor_redact("/y");
  // Both calls share one array, so a now reads "/y" too.
  EXPECT_EQ(a, b);
  EXPECT_STREQ(b, "/y");
  std::string longurl(5000, 'a');
  EXPECT_EQ(strlen(quor_redact(longurl.c_str())), 2047u);
  const char *other = nullptr;
  std::thread([&] { other = quor_redact("/z"); }).join();
  // Only the addresses are compared: the thread that owned the other array has ended.
  EXPECT_NE(other, a);
  EXPECT_STREQ(quor_redact(nullptr), "");
}

}  // namespace
