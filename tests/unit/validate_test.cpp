// Account validation end to end: the handler table with a recording host
// transport, and the flat interface with the fake.
#include <gtest/gtest.h>

#include <string>

#include "ops_support.h"

namespace {

using qt::k_base;
// Registers a canned answer for the user URL, runs the validate operation with given settings and
// checks the document that comes out. The local validate helper does this through a host_io, which
// also records the requests; the outcome carries the code, the document, the result and the error
// text. When the settings hold no ID the document gets a random one, so id_between checks the
// fixed text around it and is_guid its form. FlatValidate makes the same check through
// quor_validate and a caller's buffer.
const std::string k_user_url = qt::k_api.user();

// The shape of a random identifier: 8-4-4-4-12 lower-case hex digits, the
// third group starting with 4, the fourth with 9.
bool is_guid(const std::string &id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    // The groups take positions 0-7, 9-12, 14-17, 19-22 and 24-35, with the dashes between them.
    // That puts the first digit of the third group at 14 and of the fourth at 19.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    char c = id[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return id[14] == '4' && id[19] == '9';
}

// Ends with the opening quote of the ID value, so a tail given to id_between has to start with the
// closing quote.
const std::string k_head = R"({"RuntimeType":"REALDEBRID","ID":")";

// The identifier of a document that is head + "ID" + tail, or "".
std::string id_between(const std::string &doc, const std::string &tail) {
  // The exact length is checked first. It keeps the offsets below inside the document, where
  // compare would otherwise throw, and rules out extra text after the tail.
  if (doc.size() != k_head.size() + 36 + tail.size()) return "";
  if (doc.compare(0, k_head.size(), k_head) != 0) return "";
  if (doc.compare(k_head.size() + 36, tail.size(), tail) != 0) return "";
  std::string id = doc.substr(k_head.size(), 36);
  return is_guid(id) ? id : "";
}

qt::outcome validate(qt::host_io &h, const std::string &settings) {
  return qt::call(qt::op::validate, h, nullptr, settings);
}

TEST(Validate, WorkedExample) {
  qt::host_io h;
  h.on(
      "GET", k_user_url, 200,
      R"({"id":1,"username":"alice","premium":2592000,"expiration":"2030-01-01T00:00:00.000Z","type":"premium"})");
  qt::outcome o = validate(h, qt::settings());
  ASSERT_EQ(o.rc, MIVO_OK) << o.error;
  ASSERT_EQ(h.requests().size(), 1u);
  EXPECT_EQ(h.requests()[0].method, "GET");
  EXPECT_EQ(h.requests()[0].url, k_user_url);
  const std::string id = id_between(
      o.out,
      R"(","Username":"alice","Premium":"2592000 days","Expiration":"2030-01-01T00:00:00.000Z"})");
  ASSERT_NE(id, "") << o.out;
  // Characters 33 to 35 are the last three and 20 to 22 are those after the fixed 9, so a fourth
  // group of 9abc requires an identifier that ends in abc.
  EXPECT_EQ(id.substr(33), id.substr(20, 3));  // both from the low 12 bits of one word
  EXPECT_EQ(o.result, o.out);
  // A second validation draws another identifier.
  qt::outcome o2 = validate(h, qt::settings());
  ASSERT_EQ(o2.rc, MIVO_OK);
  // k_head has 34 characters and the identifier 36, so the first 70 end exactly where the
  // identifier does. The rest is the same in both documents and would prove nothing.
  EXPECT_NE(o2.out.substr(0, 70), o.out.substr(0, 70));
}

// Members appear only when the answer has a usable value. A premium of 0 is still written as "0
// days", but a negative one is left out, which also covers the -1 that the parser gives for a
// missing or mistyped figure.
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
    // The extra text is added to the settings as further members, hence the leading comma. A fixed
    // ID makes the whole document predictable, so it can be compared in full.
    qt::outcome o = validate(h, qt::settings(",\"ID\":\"acc\""));
    EXPECT_EQ(o.rc, MIVO_OK) << o.error;
    EXPECT_EQ(o.out, std::string("{\"RuntimeType\":\"REALDEBRID\",\"ID\":\"acc\"") + c.doc);
    EXPECT_TRUE(qt::json_valid(o.out));
  }
}

// A numeric ID is written as a string, and a quote inside an ID is escaped again on output.
TEST(Validate, Identifier) {
  qt::host_io h;
  h.on("GET", k_user_url, 200, R"({"username":"u"})");
  EXPECT_EQ(validate(h, qt::settings(",\"ID\":42")).out,
            R"({"RuntimeType":"REALDEBRID","ID":"42","Username":"u"})");
  EXPECT_EQ(validate(h, qt::settings(",\"ID\":\"a\\\"b\"")).out,
            R"({"RuntimeType":"REALDEBRID","ID":"a\"b","Username":"u"})");
  // An empty ID counts as none.
  EXPECT_NE(id_between(validate(h, qt::settings(",\"ID\":\"\"")).out, R"(","Username":"u"})"), "");
}

// 401 and 403 map to the auth code, 404 to not found and 503 to network, whatever the body holds.
// With status 200, text that is not JSON is refused with a message of its own, not the one the
// user parser gives for such a body, so that check comes before the parser.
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
    // The error text is in the document as well as in the error field, while result stays empty,
    // so a caller can tell failure from either.
    EXPECT_EQ(qt::error_of(o.out), c.msg);
    EXPECT_EQ(o.result, "");
  }
  // A refusal with the service's error object carries the decoded line.
  const char *bad_token = R"({"error":"bad_token","error_code":8})";
  qt::host_io h;
  h.on("GET", k_user_url, 401, bad_token);
  qt::outcome o = validate(h, qt::settings());
  EXPECT_EQ(o.rc, MIVO_E_AUTH);
  EXPECT_EQ(o.error, "user: " + qt::decoded(bad_token, 401));
  // A transport failure names the request with the credential masked.
  qt::host_io down;
  down.fail("GET", k_user_url, "connection refused");
  // The URL in the message keeps its path and parameter name, and only the value of auth_token is
  // replaced by ***.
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
  const std::string tail = full.substr(full.find("\",\"Username\""));
  // Two documents count as success: the one with the ID from the settings, and the one that
  // differs from it only by a well-formed random identifier. A document that lost any other member
  // to a failed allocation matches neither.
  int runs = qt::oom_sweep_if(
      qt::through(qt::op::validate, h, nullptr, s),
      [&](const std::string &out) { return out == full || id_between(out, tail) != ""; }, 4096);
  EXPECT_GT(runs, 8);
}

class FlatValidate : public qt::fake_selected {};

TEST_F(FlatValidate, WithTheFake) {
  // The answer has to be registered before the call, since the fake gives 404 for a URL it does
  // not know.
  ASSERT_EQ(quor_fake_set("GET", k_user_url.c_str(), 200, R"({"username":"carol"})"), 0);
  char out[512];
  const std::string s = qt::settings(",\"ID\":\"acc\"");
  EXPECT_EQ(quor_validate(s.c_str(), out, sizeof out), MIVO_OK);
  EXPECT_STREQ(out, R"({"RuntimeType":"REALDEBRID","ID":"acc","Username":"carol"})");
  // One validation must make exactly one request, so this is checked before the second call below.
  EXPECT_EQ(quor_fake_calls("GET", k_user_url.c_str()), 1);
  EXPECT_STREQ(quor_fake_last_url(), k_user_url.c_str());
  // Another host in the settings is another URL: the fake answers 404.
  EXPECT_EQ(quor_validate(qt::settings(",\"Host\":\"h.test:8080\"").c_str(), out, sizeof out),
            MIVO_E_NOTFOUND);
  EXPECT_STREQ(quor_last_error(), "user answered HTTP 404");
  EXPECT_STREQ(quor_fake_last_url(), "https://h.test:8080/rest/1.0/user?auth_token=KEY123");
}

}  // namespace
