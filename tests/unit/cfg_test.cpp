// Handler settings and the session.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support.h"

namespace {

// Checks how a settings text becomes a quor_cfg, and how a quor_cfg becomes a session with its
// base URL. The tests hand JSON to parse(), which fills a Parsed with return code, message and
// config; its destructor frees the config, so a test may stop at a failed ASSERT without cleaning
// up. Refusals are judged by code, by exact message and, through all_zero, by a config that holds
// nothing. The host table runs as a parameterised suite under both host keys, and the last test
// opens and closes sessions directly.
struct Parsed {
  quor_cfg c = {};
  int rc = 0;
  char msg[768] = {};
  ~Parsed() { quor_cfg_free(&c); }
};

// With creds left at 1, a text that holds neither an API key nor a complete OAuth tuple is
// refused; WithoutCredentialsRequired passes 0. Use a new Parsed for each call, because the
// destructor frees what the config holds at the end, not what an earlier call may have put there.
void parse(Parsed &p, const char *text, int creds = 1) {
  p.rc = quor_cfg_parse(text, creds, &p.c, p.msg, sizeof p.msg);
}

// The refusal tests rely on this to see a half-filled config. A member added to quor_cfg has to be
// added here too, or one left behind after a refusal goes unnoticed.
bool all_zero(const quor_cfg &c) {
  return !c.apikey && !c.agent && !c.id && !c.client_id && !c.client_secret && !c.refresh_token &&
         !c.host && c.oauth == 0;
}

struct Refusal {
  const char *text;
  const char *msg;
};

// The messages also fix the order of the checks: {"RuntimeType":"X"} has no credentials either,
// yet the runtime type is what gets reported. In the row with two APIKey members the first one,
// null, is the one that counts, so the "k" after it does not rescue the text. The fraction 1.5 is
// no key, although the integers in ValueForms are.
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
      {"{\"RuntimeType\":5,\"APIKey\":\"k\"}",
       "RuntimeType is \"5\", this handler is \"REALDEBRID\""},
      {"{\"RuntimeType\":\"X\"}", "RuntimeType is \"X\", this handler is \"REALDEBRID\""},
      {"{\"ClientId\":\"c\",\"ClientSecret\":\"s\",\"RefreshToken\":\"r\"}",
       "OAuth settings need an access_token"},
      {"{\"ClientId\":\"c\",\"ClientSecret\":\"s\",\"RefreshToken\":\"r\",\"access_token\":\"  \"}",
       "OAuth settings need an access_token"},
      {"{\"ClientId\":\"c\",\"ClientSecret\":\"s\",\"access_token\":\"a\"}",
       "APIKey is empty and the OAuth tuple is incomplete"},
  };
  for (const auto &c : cases) {
    // A new Parsed for every row, so that neither a message nor a member of the row before can
    // make this one pass.
    Parsed p;
    parse(p, c.text);
    EXPECT_EQ(p.rc, MIVO_E_CONFIG) << c.text;
    EXPECT_STREQ(p.msg, c.msg) << c.text;
    EXPECT_TRUE(all_zero(p.c)) << c.text;
  }
  // NULL has a message of its own; the empty string in the table is reported as not being a JSON
  // object.
  Parsed n;
  parse(n, nullptr);
  EXPECT_EQ(n.rc, MIVO_E_CONFIG);
  EXPECT_STREQ(n.msg, "settings are NULL");
}

TEST(Settings, SizeLimitIsOneMiB) {
  std::string t = "{\"APIKey\":\"k\"}";
  // Trailing spaces keep the JSON valid, so length alone decides: 1048576 bytes are accepted and
  // the one space pushed on below makes 1048577, which is refused.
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

// Trimming works on the two ends and leaves inner spaces, so "  k y \n" gives "k y". Integers and
// booleans are taken as their JSON text. Key names are case-sensitive, and the first of two equal
// keys counts.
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
    EXPECT_EQ(p.rc, 0) << c.text << ": " << p.msg;
    EXPECT_STREQ(p.c.apikey ? p.c.apikey : "(null)", c.apikey) << c.text;
    EXPECT_EQ(p.c.oauth, 0);
  }
}

TEST(Settings, FieldsAndPrecedence) {
  Parsed p;
  // Values of only spaces count as absent: refresh_token gives way to RefreshToken and Host to
  // REALDEBRIDHost. The empty RuntimeType passes, and the number 42 is kept as the text "42". With
  // an APIKey present the OAuth tuple is still read, but oauth stays 0 and access_token is not
  // used.
  parse(p,
        "{\"RuntimeType\":\"\",\"APIKey\":\"k\",\"CustomName\":\" agent \",\"ID\":42,"
        "\"ClientId\":\"c\",\"ClientSecret\":\"s\",\"refresh_token\":\"  \","
        "\"RefreshToken\":\"r\",\"Host\":\" \",\"REALDEBRIDHost\":\"h.example:8443\","
        "\"access_token\":\"never\"}");
  ASSERT_EQ(p.rc, 0) << p.msg;
  EXPECT_STREQ(p.c.apikey, "k");
  EXPECT_STREQ(p.c.agent, "agent");
  EXPECT_STREQ(p.c.id, "42");
  EXPECT_STREQ(p.c.client_id, "c");
  EXPECT_TRUE(p.c.client_secret);
  EXPECT_TRUE(p.c.refresh_token);
  EXPECT_STREQ(p.c.host, "h.example:8443");
  EXPECT_EQ(p.c.oauth, 0);

  // With both host keys filled, Host wins over REALDEBRIDHost. A null RuntimeType is accepted like
  // an empty one.
  Parsed h;
  parse(h, "{\"APIKey\":\"k\",\"Host\":\"a\",\"REALDEBRIDHost\":\"b\",\"RuntimeType\":null}");
  ASSERT_EQ(h.rc, 0);
  EXPECT_STREQ(h.c.host, "a");
}

// Without an APIKey, a complete tuple of client id, client secret and refresh token turns oauth
// on, and the trimmed access_token is stored in apikey, where the other mode keeps its key.
TEST(Settings, OAuthMode) {
  Parsed p;
  parse(p,
        "{\"ClientId\":\"c\",\"ClientSecret\":\"s\",\"RefreshToken\":\"r\","
        "\"access_token\":\" tok \"}");
  ASSERT_EQ(p.rc, 0) << p.msg;
  EXPECT_EQ(p.c.oauth, 1);
  EXPECT_STREQ(p.c.apikey, "tok");

  // Marks the place where a long token is cut. Index 254 is the 255th character and must stay as
  // the last one; index 255 is the first to go. The 300 characters thus come back as 254 times 'a'
  // and one 'b'.
  std::string tok(300, 'a');
  tok[254] = 'b';
  tok[255] = 'c';
  Parsed l;
  parse(l, ("{\"ClientId\":\"c\",\"ClientSecret\":\"s\",\"refresh_token\":\"r\","
            "\"access_token\":\"" +
            tok + "\"}")
               .c_str());
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(std::string(l.c.apikey), tok.substr(0, 255));
}

// With creds 0 the same kinds of text that Refusals rejects are accepted. The tuple without an
// access_token sets oauth but leaves apikey null, so code that parses this way cannot count on a
// key.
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

// quor_cfg_free has to clear the members as well as release them: the config is freed twice here
// and a third time by the destructor of Parsed.
TEST(Settings, FreeIsRepeatable) {
  Parsed p;
  parse(p, "{\"APIKey\":\"k\",\"ID\":\"i\"}");
  quor_cfg_free(&p.c);
  EXPECT_TRUE(all_zero(p.c));
  quor_cfg_free(&p.c);
}

// A member whose copy fails fails the parse: read as absent, a failed Host
// would send the credential to the default host and a failed ID would make
// validation invent an account id.
TEST(Settings, OutOfMemoryFailsTheParse) {
  // The first text fills the members by way of the APIKey, the second by way of the OAuth tuple,
  // with a token that needs trimming, the other host key and a number as ID.
  struct Case {
    const char *name, *text;
  } const cases[] = {
      {"api key",
       "{\"APIKey\":\"k\",\"CustomName\":\"a\",\"ID\":\"i\",\"ClientId\":\"c\","
       "\"ClientSecret\":\"s\",\"RefreshToken\":\"r\",\"Host\":\"h.example\"}"},
      {"oauth",
       "{\"ClientId\":\"c\",\"ClientSecret\":\"s\",\"refresh_token\":\"r\","
       "\"access_token\":\" tok \",\"REALDEBRIDHost\":\"h.example:8443\",\"ID\":7}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Parsed whole;
    // A parse without failures is the reference for the sweep. If it fails there is nothing to
    // compare with, so the loop goes on to the next text.
    parse(whole, c.text);
    EXPECT_EQ(whole.rc, 0) << whole.msg;
    if (whole.rc != 0) continue;
    // Every run has to end in one of two ways: out of memory with an empty config, or a config
    // equal to the reference. A member that went missing while the code is 0 fails the comparison.
    // The second callback also wants a nonzero code for the allocation it is told of.
    int runs = qt::alloc_sweep(
        [&] {
          Parsed p;
          parse(p, c.text);
          if (p.rc != 0) {
            EXPECT_EQ(p.rc, MIVO_E_PROTOCOL);
            EXPECT_STREQ(p.msg, "out of memory");
            EXPECT_TRUE(all_zero(p.c));
          } else {
            // The two configs hold separate copies, so the texts are compared and not the
            // addresses. Two nulls are equal, one null is a difference, and strcmp is reached only
            // with both set.
            auto same = [](const char *a, const char *b) {
              return (!a && !b) || (a && b && !strcmp(a, b));
            };
            EXPECT_TRUE(same(p.c.apikey, whole.c.apikey) && same(p.c.agent, whole.c.agent) &&
                        same(p.c.id, whole.c.id) && same(p.c.client_id, whole.c.client_id) &&
                        p.c.client_secret == whole.c.client_secret &&
                        p.c.refresh_token == whole.c.refresh_token &&
                        same(p.c.host, whole.c.host) && p.c.oauth == whole.c.oauth);
          }
          return p.rc;
        },
        [](int rc, int n) { EXPECT_NE(rc, 0) << "allocation " << n; });
    // A sweep that ended after a run or two would have shown next to nothing, hence the lower
    // bound.
    EXPECT_GT(runs, 3);
  }
}

// Host (or REALDEBRIDHost) is put between "https://" and "/rest/1.0" of every
// request: anything but a host name, an IPv4 address or a bracketed IPv6
// address, each with an optional port of 1 to 65535, would change where the
// credential goes.
struct HostCase {
  const char *name;
  std::string host;
  bool ok;
};

// gtest prints a parameter through this function, which it finds because it stands in the
// namespace of HostCase. Printing the name alone keeps the 100000-character host out of the
// output.
void PrintTo(const HostCase &c, std::ostream *os) { *os << c.name; }

class SettingsHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(SettingsHost, IsAHostNameOrRefused) {
  const HostCase &c = GetParam();
  quor_buf json = {};
  quor_buf_guard g{&json};
  // The host goes through the JSON encoder first, so that the row with a backslash reaches the
  // parser as a host value and not as broken JSON.
  ASSERT_EQ(quor_buf_json_str(&json, c.host.c_str()), 0);
  for (const char *key : {"Host", "REALDEBRIDHost"}) {
    // json.p already carries its own quotes, which is why none are written around it here.
    std::string text = std::string("{\"APIKey\":\"k\",\"") + key + "\":" + json.p + "}";
    Parsed p;
    parse(p, text.c_str());
    if (c.ok) {
      EXPECT_EQ(p.rc, 0) << key << ": " << p.msg;
      EXPECT_STREQ(p.c.host, c.host.c_str()) << key;
    } else {
      EXPECT_EQ(p.rc, MIVO_E_CONFIG) << key;
      EXPECT_STREQ(p.msg, "Host is not a host name") << key;
      EXPECT_TRUE(all_zero(p.c)) << key;
    }
  }
}

// Several rows stand on the two sides of a limit: a label of 63 characters passes and one of 64
// does not; ports 1 and 65535 pass, 0 and 65536 do not. A name made only of digits is refused, and
// so is a dotted number with three or five parts.
const HostCase k_hosts[] = {
    {"default_name", "api.real-debrid.com", true},
    {"name_with_port", "rd.example:8443", true},
    {"single_label", "localhost", true},
    {"trailing_dot", "api.example.", true},
    {"upper_case_and_digits", "API-2.Example9.COM", true},
    {"ipv4", "127.0.0.1", true},
    {"ipv4_with_port", "10.1.2.3:1", true},
    {"ipv6", "[::1]", true},
    {"ipv6_with_port", "[2001:db8::8a2e:370:7334]:65535", true},
    {"ipv6_with_ipv4_tail", "[::ffff:192.0.2.1]", true},
    {"longest_label", std::string(63, 'a') + ".example", true},
    {"scheme", "http://x", false},
    {"https_scheme", "https://api.real-debrid.com", false},
    {"userinfo", "user:pw@host", false},
    {"user_only", "user@host", false},
    {"path", "host/path", false},
    {"query", "host?x=1", false},
    {"fragment", "host#f", false},
    {"inner_space", "api example.com", false},
    {"port_zero", "host:0", false},
    {"port_65536", "host:65536", false},
    {"port_huge", "host:99999999999", false},
    {"port_empty", "host:", false},
    {"port_signed", "host:+80", false},
    {"port_only", ":443", false},
    {"two_ports", "host:80:81", false},
    {"empty_label", "api..example", false},
    {"leading_dot", ".example", false},
    {"leading_hyphen", "-api.example", false},
    {"trailing_hyphen", "api-.example", false},
    {"label_too_long", std::string(64, 'a') + ".example", false},
    {"name_too_long", std::string(250, 'a') + ".example", false},
    {"overlong", std::string(100000, 'h'), false},
    {"underscore", "api_1.example", false},
    {"percent", "api%2eexample", false},
    {"backslash", "api\\example", false},
    {"unicode", "r\xc3\xa9seau.example", false},
    {"ipv4_octet_over_255", "256.1.1.1", false},
    {"ipv4_three_parts", "1.2.3", false},
    {"ipv4_five_parts", "1.2.3.4.5", false},
    {"number_only", "2130706433", false},
    {"ipv6_unbracketed", "::1", false},
    {"ipv6_unclosed", "[::1", false},
    {"ipv6_unopened", "::1]", false},
    {"ipv6_empty", "[]", false},
    {"ipv6_bad_group", "[::12345]", false},
    {"ipv6_zone", "[fe80::1%eth0]", false},
    {"ipv6_text_after", "[::1]x", false},
    {"ipv6_port_empty", "[::1]:", false},
    {"ipv6_port_zero", "[::1]:0", false},
    {"bracketed_name", "[api.example]", false},
};
// The outcome goes into the test name, so a filter can pick the accepted or the refused hosts. Row
// names have to stay distinct, because gtest rejects two tests of one name in a suite.
INSTANTIATE_TEST_SUITE_P(Hosts, SettingsHost, ::testing::ValuesIn(k_hosts),
                         [](const ::testing::TestParamInfo<HostCase> &i) {
                           return qt::sanitised(std::string(i.param.ok ? "accepts_" : "refuses_") +
                                                i.param.name);
                         });

// The spaces around a value are trimmed before the check; one of only spaces
// is no host at all, so the default stands.
TEST(Settings, HostIsCheckedAfterTrimming) {
  Parsed p;
  parse(p, "{\"APIKey\":\"k\",\"Host\":\" rd.example:443\\n\"}");
  EXPECT_EQ(p.rc, 0);
  EXPECT_STREQ(p.c.host, "rd.example:443");
  Parsed blank;
  // The blank Host gives way to REALDEBRIDHost, and the value that takes its place is checked as
  // well: user@h is refused.
  parse(blank, "{\"APIKey\":\"k\",\"Host\":\"  \",\"REALDEBRIDHost\":\"user@h\"}");
  EXPECT_EQ(blank.rc, MIVO_E_CONFIG);
  EXPECT_STREQ(blank.msg, "Host is not a host name");
  // A number is a usable form for other settings, but as a host 8080 is refused, like the
  // digits-only row of the table.
  Parsed number;
  parse(number, "{\"APIKey\":\"k\",\"Host\":8080}");
  EXPECT_EQ(number.rc, MIVO_E_CONFIG);
}

TEST(Session, HostAndOutOfMemory) {
  quor_cfg none = {};
  quor_sess s = {};
  char msg[768] = {};
  ASSERT_EQ(quor_sess_open(&s, nullptr, &none, msg, sizeof msg), 0);
  EXPECT_STREQ(s.base, "https://api.real-debrid.com/rest/1.0");
  // The session keeps a pointer to the caller's config and no copy, so the config has to outlive
  // the session.
  EXPECT_EQ(s.cfg, &none);
  quor_sess_close(&s);
  EXPECT_EQ(s.base, nullptr);
  // Closing again is allowed because the first close reset base; the same variable is then opened
  // anew below.
  quor_sess_close(&s);

  char host[] = "h.example";
  quor_cfg named = {};
  // This config borrows a local array, so it must not be handed to quor_cfg_free.
  named.host = host;
  ASSERT_EQ(quor_sess_open(&s, nullptr, &named, msg, sizeof msg), 0);
  EXPECT_STREQ(s.base, "https://h.example/rest/1.0");
  quor_sess_close(&s);

  qt::alloc_disarm d;
  // The first allocation of the open fails. The session is closed all the same, so close has to
  // cope with one that was not opened completely.
  quor_test_fail_alloc(1);
  EXPECT_EQ(quor_sess_open(&s, nullptr, &none, msg, sizeof msg), MIVO_E_PROTOCOL);
  EXPECT_STREQ(msg, "out of memory");
  quor_sess_close(&s);
}

}  // namespace
