// The credential never leaves the library in what a caller reads: result
// documents, error objects, last errors and messages, whatever the service or
// the transport echoes back, including transport error texts that repeat the
// whole request URL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops_support.h"

namespace {

using qt::k_base;
const std::string k_magnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
const std::string k_magnet_enc =
    "magnet%3A%3Fxt%3Durn%3Abtih%3A0123456789abcdef0123456789abcdef01234567";

struct credential {
  const char *name;
  std::string key;       // as it travels in URLs (letters and digits)
  std::string settings;  // the settings that carry it
};
const credential k_creds[] = {
    {"api key", "Sk9Q2xLm7Vr4TzW8", "{\"APIKey\":\"Sk9Q2xLm7Vr4TzW8\"}"},
    {"oauth access token", "AcT0k3nZZq1w2e3r",
     "{\"ClientId\":\"cid\",\"ClientSecret\":\"csecret\",\"RefreshToken\":\"rtok\","
     "\"access_token\":\"AcT0k3nZZq1w2e3r\"}"},
};

const std::string k_download = "{\"Link\":\"" + k_magnet + "\"}";
struct call {
  const char *name;
  qt::op which;
  const char *arg;
  const char *method;
  std::string path;   // of the first request, after the base
  std::string query;  // after the credential
};
const call k_calls[] = {
    {"validate", qt::op::validate, nullptr, "GET", "/user", ""},
    {"torrents", qt::op::list, "torrents", "GET", "/torrents", "&limit=5000&page=1"},
    {"downloads", qt::op::list, "downloads", "GET", "/downloads", "&limit=5000&page=1"},
    {"folder", qt::op::list, "tTID", "GET", "/torrents/info/TID", ""},
    {"stream", qt::op::stream, "{\"locator\":\"dl/1\"}", "POST", "/unrestrict/link",
     "&link=dl%2F1"},
    {"download", qt::op::download, k_download.c_str(), "POST", "/torrents/addMagnet",
     "&magnet=" + k_magnet_enc},
};

std::string url_of(const call &c, const std::string &key) {
  return qt::api{key, k_base}.url(c.path, c.query);
}

// How the first request goes wrong; every one of them puts the credential
// into what comes back.
enum class fault { transport_url, transport_lines, service_error, plain_body };

using seen = qt::outcome;

seen run(const call &c, const credential &cr, const brenvik_io *io, bool flat) {
  const char *s = cr.settings.c_str();
  return qt::call(
      [&](char *out, int cap) {
        return flat ? qt::run_flat(c.which, s, c.arg, out, cap)
                    : qt::run_table(c.which, io, s, c.arg, out, cap);
      },
      1 << 14);
}

class Secrets : public qt::clean_state {
 protected:
  void SetUp() override {
    qt::clean_state::SetUp();
    quor_allow_writes(1);
  }
};

void expect_hidden(const seen &v, const std::string &key, const std::string &where) {
  EXPECT_NE(v.rc, MIVO_OK) << where;
  EXPECT_FALSE(v.error.empty()) << where;
  EXPECT_EQ(v.out.find(key), std::string::npos) << where << ": " << v.out;
  EXPECT_EQ(v.result.find(key), std::string::npos) << where << ": " << v.result;
  EXPECT_EQ(v.error.find(key), std::string::npos) << where << ": " << v.error;
  EXPECT_TRUE(qt::json_valid(v.out)) << where << ": " << v.out;
}

TEST_F(Secrets, NeverInResultsErrorsOrMessages) {
  const fault faults[] = {fault::transport_url, fault::transport_lines, fault::service_error,
                          fault::plain_body};
  for (const credential &cr : k_creds) {
    for (const call &c : k_calls) {
      for (fault f : faults) {
        const std::string url = url_of(c, cr.key);
        std::string err, body;
        int status = 0;
        switch (f) {
          case fault::transport_url:
            err = "could not connect to " + url;
            break;
          case fault::transport_lines:
            err = url + "\n" + url + " (retried)";
            break;
          case fault::service_error:
            status = 401;
            body = "{\"error\":\"bad token " + cr.key + " for " + url + "\",\"error_code\":8}";
            break;
          case fault::plain_body:
            status = 200;
            body = "{\"error\":\"" + url + "\",\"error_code\":3}";
            break;
        }
        std::string where =
            std::string(cr.name) + ", " + c.name + ", fault " + std::to_string(static_cast<int>(f));
        // Through the fake and the flat interface.
        const qt::route r =
            err.empty() ? qt::on(c.method, url, status, body) : qt::down(c.method, url, err);
        quor_fake_reset();
        qt::serve_fake({r});
        quor_use_fake();
        expect_hidden(run(c, cr, nullptr, true), cr.key, where + " (fake)");
        // Through a host transport and the handler table.
        qt::host_io h;
        qt::serve(h, {r});
        expect_hidden(run(c, cr, h.io(), false), cr.key, where + " (host)");
      }
    }
  }
}

// Messages are cut at their bounds (a transport's line at 199 bytes, a
// decoded service error at 511, the message at 767), and outside texts may
// carry the credential, as given or percent-encoded as it travels in URLs, at
// any place. Wherever a cut falls, no leading part of 4 or more characters of
// either form survives, and what is left is UTF-8 that a strict JSON reader
// accepts, even when the cut falls inside a character.
struct CutSource {
  const char *name;
  int status;  // 0: a transport failure whose error text is the planted text
};

std::string planted(const std::string &pad, const std::string &secret) {
  return pad + secret + " and more after it";
}

std::string json_text(const std::string &s) {
  quor_buf b = {};
  EXPECT_EQ(quor_buf_json_str(&b, s.c_str()), 0);
  std::string out = b.p ? b.p : "";
  quor_buf_free(&b);
  return out;
}

TEST(SecretsCut, NoLeadingPartOfTheKeySurvivesAnyCut) {
  // Characters that travel encoded, so that the two forms differ.
  const std::string key = "Sk9+Q2/xLm7=Vr4TzW8";
  const std::string enc = "Sk9%2BQ2%2FxLm7%3DVr4TzW8";
  const std::string settings = "{\"APIKey\":\"" + key + "\"}";
  const std::string url = qt::api{enc, k_base}.user();
  const CutSource sources[] = {
      {"transport text", 0},
      {"service error", 401},
      {"error in a 200 answer", 200},
  };
  const char *fillers[] = {"x", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  const mivo_handler *h = mivo_get();
  int checked = 0;
  for (const CutSource &src : sources) {
    for (const std::string &secret : {key, enc}) {
      for (const char *fill : fillers) {
        // Pads that put the secret across every cut, at every offset.
        for (size_t len = 150; len <= 560; ++len) {
          std::string pad;
          while (pad.size() < len) pad += fill;
          std::string text = planted(pad, secret);
          qt::host_io io;
          if (src.status == 0)
            io.fail("GET", url, text.c_str());
          else
            io.on("GET", url, src.status,
                  "{\n\t\"error\": " + json_text(text) + ",\n\t\"error_code\": 8\n}");
          char out[2048];
          int rc = h->validate(io.io(), settings.c_str(), out, sizeof out);
          std::string error = quor_last_error();
          std::string where = std::string(src.name) + ", pad " + std::to_string(len) + " of '" +
                              fill + "', " + (secret == key ? "key" : "encoded");
          EXPECT_NE(rc, MIVO_OK) << where;
          EXPECT_FALSE(error.empty()) << where;
          for (const std::string &form : {key, enc}) {
            EXPECT_EQ(error.find(form.substr(0, 4)), std::string::npos) << where << ": " << error;
            EXPECT_EQ(std::string(out).find(form.substr(0, 4)), std::string::npos) << where;
          }
          EXPECT_TRUE(qt::json_valid(out)) << where << ": " << out;
          EXPECT_TRUE(qt::json_valid(json_text(error))) << where;
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 4000);
}

// A redacted URL shows no credential whatever the parameter's spelling.
TEST(SecretsRedact, MaskedParametersNeverShowTheirValue) {
  const char *key = "Rk7Vx2Qp9LmZ";
  const std::string urls[] = {
      k_base + "/user?auth_token=" + key,
      k_base + "/user?x=1&AUTH_TOKEN=" + key + "&y=2",
      k_base + "/user?apikey=" + key + "#frag",
      k_base + "/user?token=" + key + "?still&z=",
      "https://user:" + std::string(key) + "@host/p?q=1",
  };
  for (const std::string &u : urls) {
    char out[2048];
    quor_redact_into(u.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out).find(key), std::string::npos) << u << " -> " << out;
    EXPECT_EQ(std::string(quor_redact(u.c_str())).find(key), std::string::npos) << u;
  }
}

}  // namespace
