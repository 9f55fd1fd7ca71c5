// Account validation end to end: the handler table with a recording host
// transport, and the flat interface with the fake.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "ops_support.h"

namespace {

using qt::k_base;
const std::string k_user_url = k_base + "/user?auth_token=KEY123";

qt::outcome validate(qt::host_io &h, const std::string &settings, int cap = 1 << 16) {
  return qt::call(
      [&](char *out, int c) { return mivo_get()->validate(h.io(), settings.c_str(), out, c); },
      cap);
}

TEST(Validate, WorkedExample) {
  qt::host_io h;
  h.on("GET", k_user_url, 200,
       R"({"id":1,"username":"alice","premium":2592000,"expiration":"2030-01-01T00:00:00.000Z","type":"premium"})");
  qt::outcome o = validate(h, qt::settings());
  ASSERT_EQ(o.rc, MIVO_OK) << o.error;
  ASSERT_EQ(h.requests().size(), 1u);
  EXPECT_EQ(h.requests()[0].method, "GET");
  EXPECT_EQ(h.requests()[0].url, k_user_url);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      o.out, m,
      std::regex(R"re(\{"RuntimeType":"REALDEBRID","ID":"([0-9a-f-]{36})","Username":"alice","Premium":"2592000 days","Expiration":"2030-01-01T00:00:00.000Z"\})re")))
      << o.out;
  const std::string id = m[1];
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(id[19], '9');
  EXPECT_EQ(id.substr(33), id.substr(20, 3));  // both from the low 12 bits of one word
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-9[0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(o.result, o.out);
  // A second validation draws another identifier.
  qt::outcome o2 = validate(h, qt::settings());
  ASSERT_EQ(o2.rc, MIVO_OK);
  EXPECT_NE(o2.out.substr(0, 70), o.out.substr(0, 70));
}

TEST(Validate, Documents) {
  struct {
    const char *answer;
    const char *doc;  // after {"RuntimeType":"REALDEBRID","ID":"acc"
  } cases[] = {
      {R"({"username":"bob","premium":12})", R"(,"Username":"bob","Premium":"12 days"})"},
      {R"({"email":"e@x"})", R"(,"Email":"e@x"})"},
      {R"({"username":"u","email":"e","premium":0,"expiration":"x"})",
       R"(,"Username":"u","Email":"e","Premium":"0 days","Expiration":"x"})"},
      {R"({"username":"u","premium":true})", R"(,"Username":"u","Premium":"1 days"})"},
      {R"({"username":"u","premium":false})", R"(,"Username":"u","Premium":"0 days"})"},
      {R"({"username":"u","premium":-5})", R"(,"Username":"u"})"},
      {R"({"username":"u","premium":1.5})", R"(,"Username":"u"})"},
      {R"({"username":"u","premium":"30"})", R"(,"Username":"u"})"},
      {R"({"username":"u","premium":null})", R"(,"Username":"u"})"},
      {R"({"username":"u","expiration":null})", R"(,"Username":"u"})"},
      // Hostile text comes out escaped, and the document stays valid JSON.
      {R"({"username":"q\"b\\s\/\u0001\u0008\u007f\t\u00e9\u2014"})",
       ",\"Username\":\"q\\\"b\\\\s/\\u0001\\u0008\\u007f\\t\xc3\xa9\xe2\x80\x94\"}"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer);
    qt::host_io h;
    h.on("GET", k_user_url, 200, c.answer);
    qt::outcome o = validate(h, qt::settings(",\"ID\":\"acc\""));
    EXPECT_EQ(o.rc, MIVO_OK) << o.error;
    EXPECT_EQ(o.out, std::string("{\"RuntimeType\":\"REALDEBRID\",\"ID\":\"acc\"") + c.doc);
    EXPECT_TRUE(qt::json_valid(o.out));
  }
}

TEST(Validate, Identifier) {
  qt::host_io h;
  h.on("GET", k_user_url, 200, R"({"username":"u"})");
  EXPECT_EQ(validate(h, qt::settings(",\"ID\":42")).out,
            R"({"RuntimeType":"REALDEBRID","ID":"42","Username":"u"})");
  EXPECT_EQ(validate(h, qt::settings(",\"ID\":\"a\\\"b\"")).out,
            R"({"RuntimeType":"REALDEBRID","ID":"a\"b","Username":"u"})");
  // An empty ID counts as none.
  EXPECT_TRUE(std::regex_match(
      validate(h, qt::settings(",\"ID\":\"\"")).out,
      std::regex(R"(\{"RuntimeType":"REALDEBRID","ID":"[0-9a-f-]{36}","Username":"u"\})")));
}

TEST(Validate, Failures) {
  struct {
    long status;
    const char *body;
    int rc;
    const char *msg;
  } cases[] = {
      {200, R"([{"username":"u"}])", MIVO_E_PROTOCOL, "user is not a JSON object"},
      {200, R"({"username":5})", MIVO_E_PROTOCOL, "user carries no username"},
      {200, R"({})", MIVO_E_PROTOCOL, "user carries no username"},
      {200, "hello", MIVO_E_PROTOCOL, "user did not return JSON"},
      {200, "", MIVO_E_PROTOCOL, "user did not return JSON"},
      {401, "", MIVO_E_AUTH, "user answered HTTP 401"},
      {403, "<html>", MIVO_E_AUTH, "user answered HTTP 403"},
      {404, "", MIVO_E_NOTFOUND, "user answered HTTP 404"},
      {503, "", MIVO_E_NETWORK, "user answered HTTP 503"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    qt::host_io h;
    h.on("GET", k_user_url, c.status, c.body);
    qt::outcome o = validate(h, qt::settings());
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_EQ(o.error, c.msg);
    EXPECT_EQ(qt::error_of(o.out), c.msg);
    EXPECT_EQ(o.result, "");
  }
  // A refusal with the service's error object carries the decoded line.
  const char *bad_token = R"({"error":"bad_token","error_code":8})";
  char line[512] = {};
  ASSERT_EQ(quor_parse_error(bad_token, strlen(bad_token), 401, line, sizeof line), 1);
  qt::host_io h;
  h.on("GET", k_user_url, 401, bad_token);
  qt::outcome o = validate(h, qt::settings());
  EXPECT_EQ(o.rc, MIVO_E_AUTH);
  EXPECT_EQ(o.error, std::string("user: ") + line);
  // A transport failure names the request with the credential masked.
  qt::host_io down;
  down.fail("GET", k_user_url, "connection refused");
  o = validate(down, qt::settings());
  EXPECT_EQ(o.rc, MIVO_E_NETWORK);
  EXPECT_EQ(o.error, "GET " + k_base + "/user?auth_token=***: connection refused");
}

TEST(Validate, OutOfMemory) {
  qt::host_io h;
  h.on("GET", k_user_url, 200,
       R"({"username":"alice","email":"a@b","premium":5,"expiration":"2030"})");
  const std::string s = qt::settings(",\"ID\":\"acc\"");
  const std::string full =
      R"({"RuntimeType":"REALDEBRID","ID":"acc","Username":"alice","Email":"a@b","Premium":"5 days","Expiration":"2030"})";
  // A settings copy that fails reads as an absent ID: a random one stands in.
  const std::regex random_id(
      R"re(\{"RuntimeType":"REALDEBRID","ID":"[0-9a-f-]{36}","Username":"alice",.*)re");
  int runs = qt::oom_sweep_if(
      [&](char *out, int cap) { return mivo_get()->validate(h.io(), s.c_str(), out, cap); },
      [&](const std::string &out) { return out == full || std::regex_match(out, random_id); },
      4096);
  EXPECT_GT(runs, 8);
}

TEST(Validate, FlatWithTheFake) {
  quor_fake_reset();
  ASSERT_EQ(quor_use_fake(), 0);
  ASSERT_EQ(quor_fake_set("GET", k_user_url.c_str(), 200, R"({"username":"carol"})"), 0);
  char out[512];
  const std::string s = qt::settings(",\"ID\":\"acc\"");
  EXPECT_EQ(quor_validate(s.c_str(), out, sizeof out), MIVO_OK);
  EXPECT_STREQ(out, R"({"RuntimeType":"REALDEBRID","ID":"acc","Username":"carol"})");
  EXPECT_EQ(quor_fake_calls("GET", k_user_url.c_str()), 1);
  EXPECT_STREQ(quor_fake_last_url(), k_user_url.c_str());
  // Another host in the settings is another URL: the fake answers 404.
  EXPECT_EQ(quor_validate(qt::settings(",\"Host\":\"h.test:8080\"").c_str(), out, sizeof out),
            MIVO_E_NOTFOUND);
  EXPECT_STREQ(quor_last_error(), "user answered HTTP 404");
  EXPECT_STREQ(quor_fake_last_url(), "https://h.test:8080/rest/1.0/user?auth_token=KEY123");
  quor_set_io(nullptr);
  quor_fake_reset();
}

}  // namespace
