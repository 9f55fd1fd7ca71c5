// Out-of-memory sweeps: every operation end to end and every control function
// of the fake, with the 1st, 2nd, ... allocation failing until a run goes
// through unhindered. Each failing run must end in the status named for that
// point, leave the thread's slots readable, and leak nothing (the address
// sanitizer's leak check runs over the whole binary).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "real_answers.h"
#include "support.h"

namespace {

const std::string k_key = "SWEEPKEY42";
const std::string k_settings = "{\"APIKey\":\"" + k_key + "\",\"ID\":\"acct-1\"}";
const std::string k_base = "https://api.real-debrid.com/rest/1.0";
const std::string k_magnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
const std::string k_magnet_enc =
    "magnet%3A%3Fxt%3Durn%3Abtih%3A0123456789abcdef0123456789abcdef01234567";

std::string q(const std::string &path) { return k_base + path + "?auth_token=" + k_key; }
std::string page(const char *ep, int p) {
  return q(ep) + "&limit=5000&page=" + std::to_string(p);
}

struct route {
  const char *method;
  std::string url;
  int status;
  std::string body;
};

enum class op { validate, list, stream, download };

struct sweep_case {
  const char *name;
  op which;
  std::string arg;
  std::vector<route> routes;
  int rc;  // status of the unhindered run
};

const std::string k_info_ready =
    "{\"id\":\"TID\",\"filename\":\"Show.S01\",\"status\":\"downloaded\",\"files\":["
    "{\"id\":1,\"path\":\"/Show.S01/Show.S01E01.mkv\",\"bytes\":300,\"selected\":true},"
    "{\"id\":2,\"path\":\"/Show.S01/Show.S01E02.mkv\",\"bytes\":500,\"selected\":true},"
    "{\"id\":3,\"path\":\"/Show.S01/info.nfo\",\"bytes\":9}],\"links\":[\"dl/1\",\"dl/2\"]}";
const std::string k_info_waiting =
    "{\"id\":\"TID\",\"filename\":\"Show.S01\",\"status\":\"magnet_conversion\",\"files\":["
    "{\"id\":1,\"path\":\"/Show.S01/Show.S01E01.mkv\",\"bytes\":300}],\"links\":[]}";
const std::string k_unrestrict =
    "{\"download\":\"https://cdn.example/d/x.mkv\",\"filename\":\"x \\\"q\\\".mkv\","
    "\"filesize\":500}";
const std::string k_add_answer_compact = "{\"id\":\"TID\",\"uri\":\"https://x/TID\"}";
const std::string k_torrent_bytes = "d8:announce9:udp://t:14:infod4:name1:xee";

std::vector<route> download_routes(const std::string &info, const std::string &add_url) {
  return {{"POST", add_url, 201, "{\"id\":\"TID\",\"uri\":\"https:\\/\\/x\\/TID\"}"},
          {"GET", q("/torrents/info/TID"), 200, info},
          {"POST", q("/torrents/selectFiles/TID"), 204, ""},
          {"POST", q("/unrestrict/link") + "&link=dl%2F1", 200, k_unrestrict},
          {"POST", q("/unrestrict/link") + "&link=dl%2F2", 200, k_unrestrict},
          {"POST", q("/torrents/delete/TID"), 204, ""}};
}

// The same transfer in the service's own answer: tabs, "\/", selected 0 or 1.
std::string rd_info_ready() {
  return qt::rd_info("TID", "downloaded",
                     {qt::rd_file_of(1, "/Show.S01/Show.S01E01.mkv", 300, true),
                      qt::rd_file_of(2, "/Show.S01/Show.S01E02.mkv", 500, true),
                      qt::rd_file_of(3, "/Show.S01/info.nfo", 9, false)},
                     {qt::rd_str(qt::rd_link("AAAA")), qt::rd_str(qt::rd_link("BBBB"))});
}
const std::string k_rd_unrestrict_enc = "https%3A%2F%2Freal-debrid.com%2Fd%2F";

// A full page of download rows, one of which has no id: page 2 still comes.
std::string full_page_with_unusable_row() {
  std::string s = "[";
  for (int i = 0; i < 5000; ++i) {
    s += i ? ",\n\t{" : "\n\t{";
    if (i != 17) s += "\n\t\t\"id\": \"D" + std::to_string(i) + "\",";
    s += "\n\t\t\"filename\": \"f" + std::to_string(i) + ".mkv\",\n\t\t\"filesize\": " +
         std::to_string(i) + ",\n\t\t\"download\": \"https:\\/\\/d.example\\/" +
         std::to_string(i) + "\"\n\t}";
  }
  return s + "\n]";
}

std::vector<sweep_case> cases() {
  const std::string add = q("/torrents/addMagnet") + "&magnet=" + k_magnet_enc;
  const std::string magnet_req = "{\"Link\":\"" + k_magnet + "\"}";
  std::vector<sweep_case> v;
  v.push_back({"validate", op::validate, "",
               {{"GET", q("/user"), 200,
                 "{\"id\":7,\"username\":\"u\\\"ser\",\"email\":\"e@x\",\"premium\":86400,"
                 "\"expiration\":\"2030-01-01T00:00:00.000Z\",\"type\":\"premium\"}"}},
               MIVO_OK});
  v.push_back({"list root", op::list, "", {}, MIVO_OK});
  v.push_back({"list torrents", op::list, "torrents",
               {{"GET", page("/torrents", 1), 200,
                 "[{\"id\":\"A1\",\"filename\":\"N\\u00e9 \\\"1\\\"\",\"bytes\":5},"
                 "{\"id\":77,\"name\":\"n\\\\2\",\"bytes\":6},{\"id\":\"x\"}]"}},
               MIVO_OK});
  v.push_back({"list downloads", op::list, "downloads",
               {{"GET", page("/downloads", 1), 200,
                 "[{\"id\":\"Q\",\"filename\":\"M.mkv\",\"filesize\":7,\"download\":\"dl/Q\"},"
                 "{\"id\":\"R\",\"filename\":\"N.mkv\",\"downloadUrl\":\"dl/R\"}]"}},
               MIVO_OK});
  v.push_back({"list failing page", op::list, "torrents",
               {{"GET", page("/torrents", 1), 401,
                 "{\"error\":\"bad_token\",\"error_code\":8}"}},
               MIVO_E_AUTH});
  v.push_back({"torrent folder", op::list, "tTID",
               {{"GET", q("/torrents/info/TID"), 200, k_info_ready}}, MIVO_OK});
  v.push_back({"torrent folder, service answer", op::list, "tTID",
               {{"GET", q("/torrents/info/TID"), 200, rd_info_ready()}}, MIVO_OK});
  v.push_back({"list full page with an unusable row", op::list, "downloads",
               {{"GET", page("/downloads", 1), 200, full_page_with_unusable_row()},
                {"GET", page("/downloads", 2), 200,
                 "[\n\t{\n\t\t\"id\": \"E\",\n\t\t\"filename\": \"e.mkv\"\n\t}\n]"}},
               MIVO_OK});
  v.push_back({"stream torrent file without a link", op::stream,
               "{\"name\":\"/a.mkv\",\"path\":\"/a.mkv\",\"folder\":false,\"size\":3,"
               "\"fileid\":1,\"id\":\"/a.mkv\"}",
               {}, MIVO_E_NOTFOUND});
  {
    // Episode 2: its paired link first, and only that one.
    auto r = download_routes(rd_info_ready(), add);
    r.push_back({"POST", q("/unrestrict/link") + "&link=" + k_rd_unrestrict_enc + "BBBB", 200,
                 qt::rd_unrestricted(qt::rd_link("BBBB"), "Show.S01E02.mkv", 500)});
    v.push_back({"download season pack, paired link", op::download,
                 "{\"Link\":\"" + k_magnet + "\",\"FullSeason\":true,\"Season\":1,\"Episode\":2}", r,
                 MIVO_OK});
  }
  v.push_back({"stream", op::stream, "{\"locator\":\"dl/1\"}",
               {{"POST", q("/unrestrict/link") + "&link=dl%2F1", 200, k_unrestrict}}, MIVO_OK});
  v.push_back({"stream refused", op::stream, "{\"locator\":\"dl/1\"}",
               {{"POST", q("/unrestrict/link") + "&link=dl%2F1", 503,
                 "{\"error\":\"hoster_unavailable\",\"error_code\":19}"}},
               MIVO_E_NETWORK});
  v.push_back({"download instant", op::download, magnet_req, download_routes(k_info_ready, add),
               MIVO_OK});
  v.push_back({"download not ready", op::download, magnet_req,
               download_routes(k_info_waiting, add), MIVO_E_NOTFOUND});
  v.push_back({"download season pack", op::download,
               "{\"Link\":\"" + k_magnet + "\",\"FullSeason\":true,\"Season\":1,\"Episode\":2}",
               download_routes(k_info_ready, add), MIVO_E_NOTFOUND});
  v.push_back({"download instant only", op::download,
               "{\"Link\":\"" + k_magnet + "\",\"KeepInstantOnly\":true}",
               download_routes(k_info_waiting, add), MIVO_E_NOTFOUND});
  {
    auto r = download_routes(k_info_ready, add);
    r.push_back({"GET", "https://site.example/get/1", 200, k_magnet + "\r\nrest"});
    v.push_back({"download link to magnet", op::download,
                 "{\"Link\":\"https://site.example/get/1\"}", r, MIVO_OK});
  }
  {
    auto r = download_routes(k_info_ready, q("/torrents/addTorrent"));
    r.push_back({"GET", "https://site.example/x.torrent", 200, k_torrent_bytes});
    v.push_back({"download torrent file", op::download,
                 "{\"Link\":\"https://site.example/x.torrent\"}", r, MIVO_OK});
  }
  return v;
}

struct outcome {
  int rc;
  std::string out, result, error;
};

outcome run(const sweep_case &c) {
  // Room for a listing of a full page.
  std::vector<char> out(1 << 20, '#');
  out[0] = '\0';
  int cap = static_cast<int>(out.size());
  const char *s = k_settings.c_str();
  const char *a = c.arg.c_str();
  outcome o;
  switch (c.which) {
    case op::validate: o.rc = quor_validate(s, out.data(), cap); break;
    case op::list: o.rc = quor_list(s, a, out.data(), cap); break;
    case op::stream: o.rc = quor_stream_url(s, a, out.data(), cap); break;
    case op::download: o.rc = quor_download(s, a, out.data(), cap); break;
  }
  o.out = out.data();
  o.result = quor_result_json();
  o.error = quor_last_error();
  return o;
}

// The message a failed run shows: its error object, or the thread's last
// error when the object could not be built (one allocation fails per run, so
// at most one of the two is missing).
std::string message_of(const outcome &o) {
  if (o.out.rfind("{\"error\":\"", 0) == 0) return o.out.substr(10, o.out.size() - 12);
  return o.error;
}

// What running out of memory may look like at some point of an operation.
bool oom_outcome(const outcome &o) {
  std::string m = message_of(o);
  if (o.rc == MIVO_E_PROTOCOL && m.find("out of memory") != std::string::npos) return true;
  // The request layer's copy of the answer ("out of memory"), or the fake's
  // copy of it, a transport failure "GET|POST url: out of memory".
  if (o.rc == MIVO_E_NETWORK)
    return m == "out of memory" ||
           (m.size() > 15 && m.compare(m.size() - 15, 15, ": out of memory") == 0);
  // Inside the settings reader it surfaces as unusable settings.
  // Inside the settings and request readers it surfaces as unusable input.
  if (o.rc == MIVO_E_CONFIG)
    return m == "settings are not a JSON object" ||
           m == "APIKey is empty and the OAuth tuple is incomplete" ||
           m == "config is not a JSON object" || m == "config has no Link";
  // The add answer's reader or the copy of its id.
  if (o.rc == MIVO_E_PROTOCOL) return m == "add torrent returned no id";
  // The last torrent read of a transfer that is not ready: its failure,
  // whatever the cause, reads as a transfer without files.
  if (o.rc == MIVO_E_NOTFOUND) return m == "the transfer never became ready and holds no files";
  // In the season-pack branch the same failure answers with the add answer
  // alone (the Payload-only document).
  if (o.rc == MIVO_OK) return o.out == k_add_answer_compact;
  return false;
}

// The same failure as the unhindered run, shown with less: the error object
// could not be built (out untouched), or the service's error answer could not
// be decoded ("<what> answered HTTP <status>" instead of "<what>: <decoded>").
bool same_failure(const outcome &o, const outcome &base) {
  if (o.rc != base.rc || base.rc == MIVO_OK) return false;
  if (o.out.empty() && o.error == base.error) return true;
  std::string m = message_of(o), b = message_of(base);
  size_t at = m.find(" answered HTTP ");
  return at != std::string::npos && b.compare(0, at + 2, m.substr(0, at) + ": ") == 0;
}

// The validation result carries a fresh random account id on every call.
std::string normal(std::string s) {
  size_t at = s.find("\"ID\":\"");
  if (at != std::string::npos) {
    size_t end = s.find('"', at + 6);
    s.erase(at + 6, end - at - 6);
  }
  return s;
}

class Sweep : public ::testing::TestWithParam<sweep_case> {
 protected:
  void SetUp() override {
    quor_fake_reset();
    for (const route &r : GetParam().routes)
      ASSERT_EQ(quor_fake_set(r.method, r.url.c_str(), r.status, r.body.c_str()), 0);
    quor_use_fake();
    quor_allow_writes(1);
  }
  void TearDown() override {
    quor_allow_writes(0);
    quor_set_io(nullptr);
    quor_fake_reset();
  }
  qt::alloc_disarm disarm_;
};

TEST_P(Sweep, EveryFailingAllocationEndsCleanly) {
  const sweep_case &c = GetParam();
  const outcome base = run(c);
  ASSERT_EQ(base.rc, c.rc) << base.error;
  ASSERT_TRUE(qt::json_valid(base.out)) << base.out;
  int runs = qt::alloc_sweep(
      [&] {
        outcome o = run(c);
        // The slots stay readable whatever failed; a failure may leave a
        // partial result there, a success leaves the document.
        if (o.rc == MIVO_OK) {
          EXPECT_TRUE(o.result.empty() || qt::json_valid(o.result)) << o.result;
        }
        EXPECT_TRUE(o.out.empty() || qt::json_valid(o.out)) << o.out;
        bool same = o.rc == base.rc && normal(o.out) == normal(base.out);
        EXPECT_TRUE(same || same_failure(o, base) || oom_outcome(o))
            << c.name << ": rc " << o.rc << " out " << o.out << " error " << o.error;
        return o.rc;
      },
      [](int, int) {});
  EXPECT_GT(runs, 0);
  // And the operation still works afterwards.
  outcome again = run(c);
  EXPECT_EQ(again.rc, base.rc);
  EXPECT_EQ(normal(again.out), normal(base.out));
}

INSTANTIATE_TEST_SUITE_P(Operations, Sweep, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<sweep_case> &i) {
                           std::string n;
                           for (const char *p = i.param.name; *p; ++p)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// ---------------------------------------------------------------------------
// The fake's control functions: MIVO_E_BUFFER when memory runs out, and a
// table that keeps working.
class FakeSweep : public ::testing::Test {
 protected:
  void SetUp() override { quor_fake_reset(); }
  void TearDown() override { quor_fake_reset(); }
  qt::alloc_disarm disarm_;
};

TEST_F(FakeSweep, SetAndFailReportBufferOrSucceed) {
  struct row {
    const char *name;
    int routes_before;  // routes added first (32 makes the next one grow the array)
    bool fail;
  };
  const row rows[] = {{"first set", 0, false}, {"set that grows", 32, false},
                      {"first fail", 0, true}, {"fail that grows", 32, true}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    int n = 1;
    for (;; ++n) {
      quor_fake_reset();
      for (int i = 0; i < r.routes_before; ++i)
        ASSERT_EQ(quor_fake_set("GET", ("u" + std::to_string(i)).c_str(), 200, "x"), 0);
      quor_test_fail_alloc(n);
      int rc = r.fail ? quor_fake_fail("POST", "https://h/p", "refused")
                      : quor_fake_set("POST", "https://h/p", 201, "body");
      bool tripped = quor_test_alloc_tripped();
      quor_test_fail_alloc(0);
      if (!tripped) {
        EXPECT_EQ(rc, 0);
        break;
      }
      EXPECT_EQ(rc, MIVO_E_BUFFER) << "allocation " << n;
      // A set after the failure works.
      EXPECT_EQ(quor_fake_set("POST", "https://h/p", 201, "body"), 0);
      EXPECT_EQ(quor_fake_calls("POST", "https://h/p"), 0);
    }
    EXPECT_GT(n, 1);
  }
}

TEST_F(FakeSweep, UpdateOfAnExistingRoute) {
  ASSERT_EQ(quor_fake_set("GET", "https://h/a", 200, "old"), 0);
  int runs = qt::alloc_sweep(
      [] {
        int rc = quor_fake_set("GET", "https://h/a", 200, "new");
        EXPECT_TRUE(rc == 0 || rc == MIVO_E_BUFFER) << rc;
        return rc;
      },
      [](int rc, int) { EXPECT_EQ(rc, MIVO_E_BUFFER); });
  EXPECT_GT(runs, 0);
}

TEST_F(FakeSweep, ReadersAndRequests) {
  ASSERT_EQ(quor_fake_set("POST", "https://h/p", 200, "answer"), 0);
  const brenvik_io *io = quor_io_fake();
  // A request: a transport failure "out of memory" or the answer.
  int runs = qt::alloc_sweep(
      [&] {
        char *body = nullptr, *err = nullptr;
        long st = 0;
        int rc = io->http_post(io->ctx, "https://h/p", "a=1", "t", &body, &st, &err);
        if (rc == 0) {
          EXPECT_STREQ(body, "answer");
          EXPECT_EQ(st, 200);
        } else {
          EXPECT_EQ(body, nullptr);
          if (err) {
            EXPECT_STREQ(err, "out of memory");
          }
        }
        if (body) io->free_buf(io->ctx, body);
        if (err) io->free_buf(io->ctx, err);
        return rc;
      },
      [](int, int) {});
  EXPECT_GT(runs, 0);
  // The readers answer "" when their copy fails, else the recorded text.
  runs = qt::alloc_sweep(
      [] {
        std::string b = quor_fake_last_body("https://h/p");
        EXPECT_TRUE(b.empty() || b == "a=1") << b;
        std::string u = quor_fake_last_url();
        EXPECT_TRUE(u.empty() || u == "https://h/p") << u;
        return 0;
      },
      [](int, int) {});
  EXPECT_GT(runs, 0);
  EXPECT_STREQ(quor_fake_last_body("https://h/p"), "a=1");
  EXPECT_STREQ(quor_fake_last_url(), "https://h/p");
  EXPECT_GE(quor_fake_calls("POST", "https://h/p"), 1);
}

}  // namespace
