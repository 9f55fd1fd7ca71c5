// Handler settings and the session.
#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace {

struct Parsed {
  quor_cfg c = {};
  int rc = 0;
  char msg[768] = {};
  ~Parsed() { quor_cfg_free(&c); }
};

void parse(Parsed &p, const char *text, int creds = 1) {
  p.rc = quor_cfg_parse(text, creds, &p.c, p.msg, sizeof p.msg);
}

bool all_zero(const quor_cfg &c) {
  return !c.apikey && !c.agent && !c.id && !c.client_id && !c.client_secret &&
         !c.refresh_token && !c.host && c.oauth == 0;
}

struct Refusal {
  const char *text;
  const char *msg;
};

TEST(Settings, Refusals) {
  const Refusal cases[] = {
      {"{}", "APIKey is empty and the OAuth tuple is incomplete"},
      {"[]", "settings are not a JSON object"},
      {"null", "settings are not a JSON object"},
      {"", "settings are not a JSON object"},
      {"{", "settings are not a JSON object"},
      {"{\"APIKey\":\"k\"} x", "settings are not a JSON object"},
      {"{\"APIKey\":\" \\t\\n\\r \"}", "APIKey is empty and the OAuth tuple is incomplete"},
      {"{\"APIKey\":1.5}", "APIKey is empty and the OAuth tuple is incomplete"},
      {"{\"APIKey\":null,\"APIKey\":\"k\"}", "APIKey is empty and the OAuth tuple is incomplete"},
      {"{\"RuntimeType\":\"realdebrid\",\"APIKey\":\"k\"}",
       "RuntimeType is \"realdebrid\", this handler is \"REALDEBRID\""},
      {"{\"RuntimeType\":\" REALDEBRID\",\"APIKey\":\"k\"}",
       "RuntimeType is \" REALDEBRID\", this handler is \"REALDEBRID\""},
      {"{\"RuntimeType\":5,\"APIKey\":\"k\"}", "RuntimeType is \"5\", this handler is \"REALDEBRID\""},
      {"{\"RuntimeType\":\"X\"}", "RuntimeType is \"X\", this handler is \"REALDEBRID\""},
      {"{\"ClientId\":\"c\",\"ClientSecret\":\"s\",\"RefreshToken\":\"r\"}",
       "OAuth settings need an access_token"},
      {"{\"ClientId\":\"c\",\"ClientSecret\":\"s\",\"RefreshToken\":\"r\",\"access_token\":\"  \"}",
       "OAuth settings need an access_token"},
      {"{\"ClientId\":\"c\",\"ClientSecret\":\"s\",\"access_token\":\"a\"}",
       "APIKey is empty and the OAuth tuple is incomplete"},
  };
  for (const auto &c : cases) {
    Parsed p;
    parse(p, c.text);
    EXPECT_EQ(p.rc, MIVO_E_CONFIG) << c.text;
    EXPECT_STREQ(p.msg, c.msg) << c.text;
    EXPECT_TRUE(all_zero(p.c)) << c.text;
  }
  Parsed n;
  parse(n, nullptr);
  EXPECT_EQ(n.rc, MIVO_E_CONFIG);
  EXPECT_STREQ(n.msg, "settings are NULL");
}

TEST(Settings, SizeLimitIsOneMiB) {
  std::string t = "{\"APIKey\":\"k\"}";
  t.resize(1048576, ' ');
  Parsed ok;
  parse(ok, t.c_str());
  EXPECT_EQ(ok.rc, 0);
  EXPECT_STREQ(ok.c.apikey, "k");
  t.push_back(' ');
  Parsed big;
  parse(big, t.c_str());
  EXPECT_EQ(big.rc, MIVO_E_CONFIG);
  EXPECT_STREQ(big.msg, "settings are larger than 1 MiB");
}

TEST(Settings, ValueForms) {
  struct {
    const char *text;
    const char *apikey;
  } cases[] = {
      {"{\"APIKey\":\"  k y \\n\"}", "k y"},
      {"{\"APIKey\":12345}", "12345"},
      {"{\"APIKey\":-7}", "-7"},
      {"{\"APIKey\":true}", "true"},
      {"{\"APIKey\":false}", "false"},
      {"{\"APIKey\":\"\\u000bk\\f\"}", "\vk\f"},  // only space, tab, CR, LF trim
      {"{\"APIKey\":\"k1\",\"APIKey\":\"k2\"}", "k1"},
      {"{\"apikey\":\"lower\",\"APIKey\":\"k\"}", "k"},
  };
  for (const auto &c : cases) {
    Parsed p;
    parse(p, c.text);
    ASSERT_EQ(p.rc, 0) << c.text << ": " << p.msg;
    EXPECT_STREQ(p.c.apikey, c.apikey) << c.text;
    EXPECT_EQ(p.c.oauth, 0);
  }
}

TEST(Settings, FieldsAndPrecedence) {
  Parsed p;
  parse(p,
        "{\"RuntimeType\":\"\",\"APIKey\":\"k\",\"CustomName\":\" agent \",\"ID\":42,"
        "\"ClientId\":\"c\",\"ClientSecret\":\"s\",\"refresh_token\":\"  \","
        "\"RefreshToken\":\"r\",\"Host\":\" \",\"REALDEBRIDHost\":\"h.example:8443/p\","
        "\"access_token\":\"never\"}");
  ASSERT_EQ(p.rc, 0) << p.msg;
  EXPECT_STREQ(p.c.apikey, "k");
  EXPECT_STREQ(p.c.agent, "agent");
  EXPECT_STREQ(p.c.id, "42");
  EXPECT_STREQ(p.c.client_id, "c");
  EXPECT_STREQ(p.c.client_secret, "s");
  EXPECT_STREQ(p.c.refresh_token, "r");
  EXPECT_STREQ(p.c.host, "h.example:8443/p");
  EXPECT_EQ(p.c.oauth, 0);

  Parsed h;
  parse(h, "{\"APIKey\":\"k\",\"Host\":\"a\",\"REALDEBRIDHost\":\"b\",\"RuntimeType\":null}");
  ASSERT_EQ(h.rc, 0);
  EXPECT_STREQ(h.c.host, "a");
}

TEST(Settings, OAuthMode) {
  Parsed p;
  parse(p, "{\"ClientId\":\"c\",\"ClientSecret\":\"s\",\"RefreshToken\":\"r\","
           "\"access_token\":\" tok \"}");
  ASSERT_EQ(p.rc, 0) << p.msg;
  EXPECT_EQ(p.c.oauth, 1);
  EXPECT_STREQ(p.c.apikey, "tok");

  std::string tok(300, 'a');
  tok[254] = 'b';
  tok[255] = 'c';
  Parsed l;
  parse(l, ("{\"ClientId\":\"c\",\"ClientSecret\":\"s\",\"refresh_token\":\"r\","
            "\"access_token\":\"" + tok + "\"}").c_str());
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(std::string(l.c.apikey), tok.substr(0, 255));
}

TEST(Settings, WithoutCredentialsRequired) {
  Parsed p;
  parse(p, "{}", 0);
  EXPECT_EQ(p.rc, 0);
  EXPECT_TRUE(all_zero(p.c));
  Parsed o;
  parse(o, "{\"ClientId\":\"c\",\"ClientSecret\":\"s\",\"RefreshToken\":\"r\"}", 0);
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.c.oauth, 1);
  EXPECT_EQ(o.c.apikey, nullptr);
}

TEST(Settings, FreeIsRepeatable) {
  Parsed p;
  parse(p, "{\"APIKey\":\"k\",\"ID\":\"i\"}");
  quor_cfg_free(&p.c);
  EXPECT_TRUE(all_zero(p.c));
  quor_cfg_free(&p.c);
}

TEST(Settings, OutOfMemoryNeverCrashesOrLeaks) {
  const char *text =
      "{\"APIKey\":\"k\",\"CustomName\":\"a\",\"ID\":\"i\",\"ClientId\":\"c\","
      "\"ClientSecret\":\"s\",\"RefreshToken\":\"r\",\"Host\":\"h\"}";
  qt::alloc_sweep(
      [&] {
        Parsed p;
        parse(p, text);
        if (p.rc != 0) {
          EXPECT_TRUE(all_zero(p.c));
          EXPECT_TRUE(!strcmp(p.msg, "settings are not a JSON object") ||
                      !strcmp(p.msg, "APIKey is empty and the OAuth tuple is incomplete") ||
                      !strcmp(p.msg, "OAuth settings need an access_token"))
              << p.msg;
        }
        return p.rc;
      },
      [](int, int) {});
}

TEST(Session, HostAndOutOfMemory) {
  quor_cfg none = {};
  quor_sess s = {};
  char msg[768] = {};
  ASSERT_EQ(quor_sess_open(&s, nullptr, &none, msg, sizeof msg), 0);
  EXPECT_STREQ(s.base, "https://api.real-debrid.com/rest/1.0");
  EXPECT_EQ(s.cfg, &none);
  quor_sess_close(&s);
  EXPECT_EQ(s.base, nullptr);
  quor_sess_close(&s);

  char host[] = "h.example";
  quor_cfg named = {};
  named.host = host;
  ASSERT_EQ(quor_sess_open(&s, nullptr, &named, msg, sizeof msg), 0);
  EXPECT_STREQ(s.base, "https://h.example/rest/1.0");
  quor_sess_close(&s);

  qt::alloc_disarm d;
  quor_test_fail_alloc(1);
  EXPECT_EQ(quor_sess_open(&s, nullptr, &none, msg, sizeof msg), MIVO_E_PROTOCOL);
  EXPECT_STREQ(msg, "out of memory");
  quor_sess_close(&s);
}

}  // namespace
