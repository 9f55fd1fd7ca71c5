// The download request document and the magnet-link test.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "support.h"

namespace {

// Checks how a JSON download request becomes a quor_dlcfg, and which links count as magnets with a
// usable hash. parse() hands the parser a record with leftovers in it and returns code, message
// and record by value. The record has no destructor here, so a test that received a Link frees it
// with quor_dlcfg_free before it reuses the variable. A refusal must bring the record back
// cleared, with nothing to free. The magnet table is run through two functions that have to agree.
struct parsed {
  int rc;
  std::string msg;
  quor_dlcfg c;
};

// The address 1 can be neither read nor freed, so a parser that touched or kept the old link would
// show itself at once. The season of 99 would likewise survive in a parser that skipped absent
// members. The result is a plain copy of the record, and the caller becomes the owner of its link.
parsed parse(const char *json) {
  parsed p{};
  char msg[768] = {};
  p.c.link = reinterpret_cast<char *>(1);  // poisoned: the parser must reset it
  p.c.season = 99;
  p.rc = quor_dlcfg_parse(json, &p.c, msg, sizeof msg);
  p.msg = msg;
  return p;
}

// The flags take JSON true alone: 1 and "true" leave them 0. Season and Episode take integers
// alone: 2.5, 2.0, "3" and null are read as 0 and do not refuse the request, unlike an integer out
// of range.
TEST(DownloadRequest, Fields) {
  struct {
    const char *json;
    int full_season, season, episode, keep;
  } cases[] = {
      {"{\"Link\":\"L\"}", 0, 0, 0, 0},
      {"{\"Link\":\"L\",\"FullSeason\":true,\"Season\":2,\"Episode\":3,\"KeepInstantOnly\":true}",
       1, 2, 3, 1},
      {"{\"Link\":\"L\",\"FullSeason\":1,\"KeepInstantOnly\":\"true\"}", 0, 0, 0, 0},
      {"{\"Link\":\"L\",\"FullSeason\":null,\"KeepInstantOnly\":false}", 0, 0, 0, 0},
      {"{\"Link\":\"L\",\"Season\":2.5,\"Episode\":\"3\"}", 0, 0, 0, 0},
      {"{\"Link\":\"L\",\"Season\":\"3\",\"Episode\":null}", 0, 0, 0, 0},
      {"{\"Link\":\"L\",\"Season\":2.0,\"Episode\":null}", 0, 0, 0, 0},
      // The ends of what a file name can show: seasons up to 99, episodes up
      // to 9999; 0 asks for none.
      {"{\"Link\":\"L\",\"Season\":99,\"Episode\":9999}", 0, 99, 9999, 0},
      {"{\"Link\":\"L\",\"Season\":0,\"Episode\":0}", 0, 0, 0, 0},
      // The first of two equal keys counts; other keys are ignored.
      {"{\"Link\":\"L\",\"Season\":5,\"Season\":6,\"season\":7,\"x\":[]}", 0, 5, 0, 0},
  };
  for (const auto &k : cases) {
    parsed p = parse(k.json);
    EXPECT_EQ(p.rc, MIVO_OK) << k.json;
    EXPECT_EQ(p.msg, "");
    EXPECT_STREQ(p.c.link ? p.c.link : "(null)", "L") << k.json;
    EXPECT_EQ(p.c.full_season, k.full_season) << k.json;
    EXPECT_EQ(p.c.season, k.season) << k.json;
    EXPECT_EQ(p.c.episode, k.episode) << k.json;
    EXPECT_EQ(p.c.keep_instant_only, k.keep) << k.json;
    // Freeing also resets the record, which the two checks after it confirm for the link and the
    // season.
    quor_dlcfg_free(&p.c);
    EXPECT_EQ(p.c.link, nullptr);
    EXPECT_EQ(p.c.season, 0);
  }
}

TEST(DownloadRequest, Refusals) {
  struct {
    const char *json;
    const char *msg;
  } cases[] = {
      {nullptr, "config is NULL"},
      {"", "config is not a JSON object"},
      {"[]", "config is not a JSON object"},
      {"{} x", "config is not a JSON object"},
      {"{\"Link\":\"L\",}", "config is not a JSON object"},
      {"\"Link\"", "config is not a JSON object"},
      {"{}", "config has no Link"},
      {"{\"Link\":\"\"}", "config has no Link"},
      {"{\"Link\":42}", "config has no Link"},
      {"{\"link\":\"L\"}", "config has no Link"},
      {"{\"Link\":null,\"Link\":\"L\"}", "config has no Link"},
      {"{\"Link\":\"\\u0000x\"}", "config has no Link"},
      // Numbers that no file name can show: kept in an int they would wrap
      // (4294967297 became 1) and pick another episode.
      {"{\"Link\":\"L\",\"Season\":4294967297,\"Episode\":4294967298}",
       "Season is out of range (0 to 99)"},
      {"{\"Link\":\"L\",\"Season\":1,\"Episode\":4294967298}",
       "Episode is out of range (0 to 9999)"},
      {"{\"Link\":\"L\",\"Season\":18446744073709551615}", "Season is out of range (0 to 99)"},
      {"{\"Link\":\"L\",\"Season\":-9223372036854775808}", "Season is out of range (0 to 99)"},
      {"{\"Link\":\"L\",\"Season\":100}", "Season is out of range (0 to 99)"},
      {"{\"Link\":\"L\",\"Season\":-1}", "Season is out of range (0 to 99)"},
      {"{\"Link\":\"L\",\"Episode\":10000}", "Episode is out of range (0 to 9999)"},
      {"{\"Link\":\"L\",\"Episode\":-4}", "Episode is out of range (0 to 9999)"},
      {"{\"Episode\":-4}", "config has no Link"},
  };
  for (const auto &k : cases) {
    parsed p = parse(k.json);
    EXPECT_EQ(p.rc, MIVO_E_CONFIG) << (k.json ? k.json : "(null)");
    EXPECT_EQ(p.msg, k.msg) << (k.json ? k.json : "(null)");
    // The pointer planted by parse() has to be gone here too, and with a null link the refused
    // records need no free.
    EXPECT_EQ(p.c.link, nullptr);
    EXPECT_EQ(p.c.season, 0);
  }
}

TEST(DownloadRequest, LinkLengthBound) {
  std::string at = "{\"Link\":\"" + std::string(3072, 'a') + "\",\"Season\":2}";
  parsed p = parse(at.c_str());
  ASSERT_EQ(p.rc, MIVO_OK);
  EXPECT_EQ(strlen(p.c.link), 3072u);
  quor_dlcfg_free(&p.c);

  // One byte over the limit. The valid Season shows that a refusal clears the whole record and not
  // just the link.
  std::string over = "{\"Link\":\"" + std::string(3073, 'a') + "\",\"Season\":2}";
  p = parse(over.c_str());
  EXPECT_EQ(p.rc, MIVO_E_CONFIG);
  EXPECT_EQ(p.msg, "Link longer than 3 KiB");
  EXPECT_EQ(p.c.link, nullptr);
  EXPECT_EQ(p.c.season, 0);

  // Counted in bytes: 1536 two-byte characters make 3072 bytes, one more is over.
  std::string wide;
  for (int i = 0; i < 1536; ++i) wide += "\xc3\xa9";
  p = parse(("{\"Link\":\"" + wide + "\"}").c_str());
  EXPECT_EQ(p.rc, MIVO_OK);
  quor_dlcfg_free(&p.c);
  p = parse(("{\"Link\":\"" + wide + "x\"}").c_str());
  EXPECT_EQ(p.msg, "Link longer than 3 KiB");
}

// A zeroed record may be freed, and freed again, so clean-up code need not ask whether a parse
// took place.
TEST(DownloadRequest, FreeOfEmptyRecord) {
  quor_dlcfg c = {};
  quor_dlcfg_free(&c);
  quor_dlcfg_free(&c);
  EXPECT_EQ(c.link, nullptr);
}

// A copy that fails is out of memory, never a request without its Link.
TEST(DownloadRequest, OutOfMemory) {
  qt::alloc_disarm d;
  const char *json = "{\"Link\":\"magnet:?x\",\"Season\":1,\"Episode\":2}";
  // A failed run must carry the out-of-memory code and message and a null link. The record is
  // freed after either outcome, so the free has to accept what a failed parse leaves.
  int runs = qt::alloc_sweep(
      [&] {
        parsed p = parse(json);
        int rc = p.rc;
        if (rc != MIVO_OK) {
          EXPECT_EQ(rc, MIVO_E_PROTOCOL);
          EXPECT_EQ(p.msg, "out of memory");
          EXPECT_EQ(p.c.link, nullptr);
        }
        quor_dlcfg_free(&p.c);
        return rc;
      },
      [](int rc, int n) { EXPECT_EQ(rc, MIVO_E_PROTOCOL) << "allocation " << n; });
  EXPECT_GT(runs, 1);
}

// Forty hexadecimal digits of both cases, and the 32 characters of the Base32 alphabet: the two
// spellings of a hash that the link test accepts.
const std::string k_hex40 = "0123456789abcdefABCDEF0123456789abcdef01";
const std::string k_b32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

TEST(MagnetLink, Cases) {
  std::string lower32 = k_b32;
  for (char &c : lower32) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // The right length with one wrong digit inside, so the characters have to be checked as well as
  // the count.
  std::string g40 = k_hex40;
  g40[7] = 'g';
  // The hash ends at "&" or at the end of the link, so 39 and 41 digits both fail. 0, 1, 8 and 9
  // are not in the Base32 alphabet. The scheme and "urn:btih:" are case-sensitive while the hash
  // is not, and the link has to begin with "magnet:?", without a space or another URL before it.
  struct {
    std::string link;
    int want;
  } cases[] = {
      {"magnet:?xt=urn:btih:" + k_hex40, 1},
      {"magnet:?xt=urn:btih:" + k_b32, 1},
      {"magnet:?xt=urn:btih:" + lower32, 1},
      {"magnet:?xt=urn:btih:" + k_hex40.substr(0, 39), 0},
      {"magnet:?xt=urn:btih:" + k_hex40 + "a", 0},
      {"magnet:?xt=urn:btih:" + g40, 0},
      {"magnet:?xt=urn:btih:" + k_b32.substr(0, 31) + "0", 0},
      {"magnet:?xt=urn:btih:" + k_b32.substr(0, 31) + "1", 0},
      {"magnet:?xt=urn:btih:" + k_b32.substr(0, 31) + "8", 0},
      {"magnet:?xt=urn:btih:" + k_b32.substr(0, 31) + "9", 0},
      {"MAGNET:?xt=urn:btih:" + k_hex40, 0},
      {"magnet:?xt=urn:BTIH:" + k_hex40, 0},
      {"magnet:?dn=name&xt=urn:btih:" + k_hex40 + "&tr=x", 1},
      {"magnet:?xt=urn:btih:" + k_hex40 + "&dn=x", 1},
      {"magnet:?xt=urn:btih:&dn=" + k_hex40, 0},
      {"magnet:?xt=urn:btih:", 0},
      {"magnet:?", 0},
      {"magnet:xt=urn:btih:" + k_hex40, 0},
      {" magnet:?xt=urn:btih:" + k_hex40, 0},
      {"https://h/x?magnet:?xt=urn:btih:" + k_hex40, 0},
      // Only the first "xt=urn:btih:" counts.
      {"magnet:?xt=urn:btih:bad&xt=urn:btih:" + k_hex40, 0},
      {"", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(quor_link_is_magnet(c.link.c_str()), c.want) << c.link;
    EXPECT_EQ(quor_is_magnet_link(c.link.c_str()), c.want) << c.link;
  }
  EXPECT_EQ(quor_link_is_magnet(nullptr), 0);
  EXPECT_EQ(quor_is_magnet_link(nullptr), 0);
}

}  // namespace
