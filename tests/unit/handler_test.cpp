// Handler table, frame and result envelope.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ops_support.h"

namespace {

int never_get(void *, const char *, char **, long *, char **) { return -1; }
int never_post(void *, const char *, const char *, const char *, char **, long *, char **) {
  return -1;
}
const brenvik_io k_io = {nullptr, never_get, never_post, nullptr};
const char *k_good = "{\"APIKey\":\"SECRETKEY\"}";

using qt::thread_error;
using qt::thread_result;
std::string result() { return thread_result(); }
std::string error() { return thread_error(); }

TEST(Handler, Table) {
  const mivo_handler *h = mivo_get();
  EXPECT_EQ(h, mivo_get());
  EXPECT_EQ(h, &quor_handler);
  EXPECT_STREQ(h->runtime_type, "REALDEBRID");
  EXPECT_EQ(h->caps, 47u);
}

TEST(Handler, EveryOperationAnswersTheFrameErrors) {
  const mivo_handler *h = mivo_get();
  char out[256];
  auto all = [&](const brenvik_io *io, const char *settings) {
    return std::vector<int>{h->validate(io, settings, out, sizeof out),
                            h->list(io, settings, "", out, sizeof out),
                            h->stream_url(io, settings, "{}", out, sizeof out),
                            h->download(io, settings, "{}", out, sizeof out)};
  };
  for (int rc : all(nullptr, nullptr)) EXPECT_EQ(rc, MIVO_E_CONFIG);
  EXPECT_STREQ(out, "{\"error\":\"settings are NULL\"}");
  EXPECT_EQ(error(), "settings are NULL");
  EXPECT_EQ(result(), "");
  for (int rc : all(&k_io, "[]")) EXPECT_EQ(rc, MIVO_E_CONFIG);
  EXPECT_STREQ(out, "{\"error\":\"settings are not a JSON object\"}");
  for (int rc : all(nullptr, k_good)) EXPECT_EQ(rc, MIVO_E_NETWORK);
  EXPECT_STREQ(out, "{\"error\":\"no transport\"}");
  EXPECT_EQ(error(), "no transport");
  // The message of a refused RuntimeType carries quotes: escaped in the object.
  EXPECT_EQ(h->validate(&k_io, "{\"RuntimeType\":\"x\"}", out, sizeof out), MIVO_E_CONFIG);
  EXPECT_STREQ(out, "{\"error\":\"RuntimeType is \\\"x\\\", this handler is \\\"REALDEBRID\\\"\"}");
  EXPECT_TRUE(qt::json_valid(out));
}

// The envelope's rules, driven directly through the frame's own path.
TEST(Envelope, SuccessSizes) {
  // The root listing makes no request: a success of a known length.
  const mivo_handler *h = mivo_get();
  char probe[512];
  ASSERT_EQ(h->list(&k_io, k_good, "", probe, sizeof probe), MIVO_OK);
  const std::string doc = probe;
  const int len = static_cast<int>(doc.size());
  std::string out(doc.size() + 8, 'x');
  EXPECT_EQ(h->list(&k_io, k_good, "", &out[0], len + 1), MIVO_OK);
  EXPECT_STREQ(out.c_str(), doc.c_str());
  EXPECT_EQ(result(), doc);
  EXPECT_EQ(error(), "");
  out.assign(doc.size() + 8, 'x');
  EXPECT_EQ(h->list(&k_io, k_good, "", &out[0], len), MIVO_E_BUFFER);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(out[1], 'x');
  EXPECT_EQ(result(), doc);
  EXPECT_EQ(error(), "output buffer too small");
  out.assign(doc.size() + 8, 'x');
  EXPECT_EQ(h->list(&k_io, k_good, "", &out[0], 0), MIVO_E_BUFFER);
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(h->list(&k_io, k_good, "", &out[0], -5), MIVO_E_BUFFER);
  EXPECT_EQ(h->list(&k_io, k_good, "", nullptr, 100), MIVO_E_BUFFER);
  EXPECT_EQ(result(), doc);
  EXPECT_EQ(error(), "output buffer too small");
}

TEST(Envelope, FailureThatDoesNotFitKeepsItsStatus) {
  const mivo_handler *h = mivo_get();
  char out[64];
  memset(out, 'x', sizeof out);
  // {"error":"no transport"} is 24 characters.
  EXPECT_EQ(h->validate(nullptr, k_good, out, 24), MIVO_E_NETWORK);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(error(), "no transport");
  EXPECT_EQ(h->validate(nullptr, k_good, out, 25), MIVO_E_NETWORK);
  EXPECT_STREQ(out, "{\"error\":\"no transport\"}");
  memset(out, 'x', sizeof out);
  EXPECT_EQ(h->validate(nullptr, k_good, nullptr, 0), MIVO_E_NETWORK);
  EXPECT_EQ(h->validate(nullptr, k_good, out, 0), MIVO_E_NETWORK);
  EXPECT_EQ(out[0], 'x');
}

TEST(Envelope, ScrubMasksTheCredential) {
  struct {
    const char *msg, *secret, *out;
  } cases[] = {
      {"key abc here abc", "abc", "key abc here abc"},
      {"k=abcd and abcd.", "abcd", "k=**** and ****."},
      {"aaaaaa", "aaaa", "****aa"},
      {"ABCD", "abcd", "ABCD"},
      // A leading part of 4 or more characters, wherever it stands: what a
      // cut left of the credential.
      {"GET x: refused abcdefgh", "abcdefghij", "GET x: refused ********"},
      {"abcd|abc|abcdefghijX", "abcdefghij", "****|abc|**********X"},
      {"id abcdef-1", "abcdefghij", "id ******-1"},
      // The percent-encoded form, hex digits of either case, cut or whole.
      {"u=ab%2Bcd%2F and ab%2bcd%2f", "ab+cd/", "u=********** and **********"},
      {"token ab%2Bc", "ab+cd/", "token ******"},
      {"ab%2", "ab+cd/", "****"},
      // A part that ends inside a character takes the whole character, so
      // that what is left stays UTF-8.
      {"k=abc\xc3\xa8!", "abc\xc3\xa9zz", "k=*****!"},
  };
  for (const auto &c : cases) {
    std::string m = c.msg;
    quor_scrub(&m[0], c.secret);
    EXPECT_EQ(m, c.out);
  }
  quor_scrub(nullptr, "abcd");
  char m[] = "abcd";
  quor_scrub(m, nullptr);
  EXPECT_STREQ(m, "abcd");
}

TEST(Envelope, PublishAndThreadPrivacy) {
  quor_publish(MIVO_E_AUTH, "refused", "{\"partial\":1}");
  EXPECT_EQ(error(), "refused");
  EXPECT_EQ(result(), "{\"partial\":1}");
  quor_publish(0, "ignored on success", nullptr);
  EXPECT_EQ(error(), "");
  EXPECT_EQ(result(), "");
  quor_publish(MIVO_E_AUTH, nullptr, "x");
  EXPECT_EQ(error(), "");
  std::thread([] {
    EXPECT_EQ(quor_thread_result(), nullptr);
    EXPECT_EQ(quor_thread_error(), nullptr);
    quor_publish(MIVO_E_RATE, "other", "y");  // released at thread exit
  }).join();
  EXPECT_EQ(result(), "x");
  // A slot whose copy fails reads as null.
  qt::alloc_disarm d;
  quor_test_fail_alloc(2);
  quor_publish(MIVO_E_AUTH, "e", "r");
  EXPECT_EQ(result(), "");
  EXPECT_EQ(error(), "e");
}

// The handler table keeps the whole result for the thread, also when it does
// not fit the caller's buffer: a host reads it with quor_result_json()
// instead of running the operation again with a bigger buffer (which, for a
// download, would add the transfer again).
TEST(Envelope, ResultThatDoesNotFitIsKeptForTheThread) {
  const qt::api rd = {"TABLEKEY77", qt::k_base};
  const std::string magnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
  const std::string add = rd.add_magnet(magnet), info = rd.info("T1");
  qt::host_io io;
  io.on("POST", add, 201, "{\n\t\"id\": \"T1\",\n\t\"uri\": \"https:\\/\\/x\\/T1\"\n}");
  io.on("GET", info, 200,
        "{\n\t\"id\": \"T1\",\n\t\"filename\": \"a.mkv\",\n\t\"status\": "
        "\"magnet_conversion\",\n\t\"files\": [],\n\t\"links\": []\n}");
  const std::string settings = "{\"APIKey\":\"" + rd.key + "\"}";
  const std::string request = "{\"Link\":\"" + magnet + "\"}";
  quor_allow_writes(1);
  char small[16];
  int rc = mivo_get()->download(io.io(), settings.c_str(), request.c_str(), small, sizeof small);
  quor_allow_writes(0);
  EXPECT_EQ(rc, MIVO_E_BUFFER);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(result(), "{\"id\":\"T1\",\"uri\":\"https://x/T1\"}");
  EXPECT_EQ(error(), "output buffer too small");
  EXPECT_EQ(io.count("POST", add), 1u);
}

// A failure hands on no fragment of what its operation had written: a
// listing that runs out of memory half-way leaves "" as the result.
TEST(Envelope, FailureHandsOnNoFragment) {
  const qt::api rd = {"FRAGKEY55", qt::k_base};
  const std::string url = rd.page("/torrents", 1);
  std::string page = "[";
  for (int i = 0; i < 40; ++i)
    page += std::string(i ? "," : "") + "{\n\t\"id\": \"ID" + std::to_string(i) +
            "\",\n\t\"filename\": \"" + std::string(40, 'n') + "\",\n\t\"bytes\": 5\n}";
  page += "]";
  const std::string settings = "{\"APIKey\":\"" + rd.key + "\"}";
  qt::alloc_disarm d;
  int failed = qt::alloc_sweep(
      [&] {
        qt::host_io io;
        io.on("GET", url, 200, page);
        char out[16];
        int rc = mivo_get()->list(io.io(), settings.c_str(), "torrents", out, sizeof out);
        if (rc != MIVO_E_BUFFER) {
          EXPECT_EQ(rc, MIVO_E_PROTOCOL);
          EXPECT_EQ(result(), "") << result().substr(0, 60);
          EXPECT_EQ(error(), "out of memory");
        }
        return rc;
      },
      [](int, int) {});
  EXPECT_GT(failed, 2);
}

// Out of memory anywhere fails the call with its one status; the thread's
// copy of a message that cannot be made reads as the fixed "out of memory",
// never as "".
TEST(Envelope, OutOfMemoryFailsWithItsStatusAndAMessage) {
  const mivo_handler *h = mivo_get();
  char out[128];
  ASSERT_EQ(h->validate(nullptr, k_good, out, sizeof out), MIVO_E_NETWORK);
  qt::alloc_disarm d;
  int runs = qt::alloc_sweep(
      [&] {
        memset(out, 'x', sizeof out);
        int rc = h->validate(nullptr, k_good, out, sizeof out);
        EXPECT_TRUE(error() == "no transport" || error() == "out of memory") << error();
        EXPECT_EQ(result(), "");
        EXPECT_TRUE(out[0] == 'x' || qt::json_valid(out));
        return rc;
      },
      [](int rc, int n) { EXPECT_TRUE(rc == MIVO_E_NETWORK || rc == MIVO_E_PROTOCOL) << n; });
  EXPECT_GT(runs, 0);
}

}  // namespace
