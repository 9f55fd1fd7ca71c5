// Out-of-memory sweeps: every operation end to end and every control function
// of the fake, with the 1st, 2nd, ... allocation failing until a run goes
// through unhindered. A run that hit its failure either does exactly what the
// unhindered run did, or fails with "out of memory" and MIVO_E_PROTOCOL and
// hands on no fragment as its result; it never sends a request that the
// unhindered run does not send. Nothing leaks (the address sanitizer's leak
// check runs over the whole binary) and every transport buffer goes back.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ops_support.h"
#include "real_answers.h"

namespace {

// The settings name their own host (with a port) and account id: a copy of
// either that fails must fail the call, not fall back to the default host or
// a random id.
const std::string k_key = "SWEEPKEY42";
const std::string k_host = "rd.sweep.example:8443";
const std::string k_settings =
    "{\"APIKey\":\"" + k_key + "\",\"ID\":\"acct-1\",\"Host\":\"" + k_host + "\"}";
const qt::api k_sweep = {k_key, "https://" + k_host + "/rest/1.0"};
const std::string k_magnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
const std::string k_magnet_enc =
    "magnet%3A%3Fxt%3Durn%3Abtih%3A0123456789abcdef0123456789abcdef01234567";

std::string q(const std::string &path) { return k_sweep.url(path); }
std::string page(const char *ep, int p) { return k_sweep.page(ep, p); }

using qt::op;
// A route of this file: a status and body, or a transport failure with an
// error text (the fifth member).
struct route {
  const char *method;
  std::string url;
  int status;
  std::string body;
  const char *error = nullptr;
};

struct sweep_case {
  const char *name;
  op which;
  std::string arg;
  std::vector<route> routes;
  int rc;                 // status of the unhindered run
  std::string must_hold;  // in the unhindered run's result
};

const std::string k_info_ready =
    "{\"id\":\"TID\",\"filename\":\"Show.S01\",\"status\":\"downloaded\",\"files\":["
    "{\"id\":1,\"path\":\"/Show.S01/Show.S01E01.mkv\",\"bytes\":300,\"selected\":1},"
    "{\"id\":2,\"path\":\"/Show.S01/Show.S01E02.mkv\",\"bytes\":500,\"selected\":1},"
    "{\"id\":3,\"path\":\"/Show.S01/info.nfo\",\"bytes\":9,\"selected\":0}],"
    "\"links\":[\"dl\\/1\",\"dl\\/2\"]}";
const std::string k_info_waiting =
    "{\"id\":\"TID\",\"filename\":\"Show.S01\",\"status\":\"magnet_conversion\",\"files\":["
    "{\"id\":1,\"path\":\"/Show.S01/Show.S01E01.mkv\",\"bytes\":300,\"selected\":0}],"
    "\"links\":[]}";
const std::string k_unrestrict =
    "{\"download\":\"https:\\/\\/cdn.example\\/d\\/x.mkv\",\"filename\":\"x \\\"q\\\".mkv\","
    "\"filesize\":500}";
const std::string k_torrent_bytes = "d8:announce9:udp://t:14:infod4:name1:xee";

std::string unrestricted(int episode) {
  std::string name = "Show.S01E0" + std::to_string(episode) + ".mkv";
  return "{\n\t\"download\": \"https:\\/\\/cdn.example\\/d\\/" + name + "\",\n\t\"filename\": \"" +
         name + "\",\n\t\"filesize\": 500\n}";
}

std::vector<route> download_routes(const std::string &info, const std::string &add_url) {
  return {{"POST", add_url, 201, "{\"id\":\"TID\",\"uri\":\"https:\\/\\/x\\/TID\"}"},
          {"GET", q("/torrents/info/TID"), 200, info},
          {"POST", q("/torrents/selectFiles/TID"), 204, ""},
          {"POST", q("/unrestrict/link") + "&link=dl%2F1", 200, unrestricted(1)},
          {"POST", q("/unrestrict/link") + "&link=dl%2F2", 200, unrestricted(2)},
          {"GET", q("/torrents/delete/TID"), 204, ""}};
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
    s += "\n\t\t\"filename\": \"f" + std::to_string(i) +
         ".mkv\",\n\t\t\"filesize\": " + std::to_string(i) +
         ",\n\t\t\"download\": \"https:\\/\\/d.example\\/" + std::to_string(i) + "\"\n\t}";
  }
  return s + "\n]";
}

std::vector<sweep_case> cases() {
  const std::string add = q("/torrents/addMagnet") + "&magnet=" + k_magnet_enc;
  const std::string magnet_req = "{\"Link\":\"" + k_magnet + "\"}";
  std::vector<sweep_case> v;
  v.push_back(
      {"validate",
       op::validate,
       "",
       {{"GET", q("/user"), 200,
         "{\n\t\"id\": 7,\n\t\"username\": \"u\\\"ser\",\n\t\"email\": \"e@x\",\n"
         "\t\"points\": 10,\n\t\"locale\": \"en\",\n\t\"avatar\": \"https:\\/\\/x\\/a.png\",\n"
         "\t\"type\": \"premium\",\n\t\"premium\": 86400,\n"
         "\t\"expiration\": \"2030-01-01T00:00:00.000Z\"\n}"}},
       MIVO_OK,
       "\"ID\":\"acct-1\""});
  v.push_back({"validate transport failure",
               op::validate,
               "",
               {{"GET", q("/user"), 0, "", "could not connect to the host"}},
               MIVO_E_NETWORK,
               ""});
  v.push_back({"list root", op::list, "", {}, MIVO_OK, "\"torrents\""});
  v.push_back({"list torrents",
               op::list,
               "torrents",
               {{"GET", page("/torrents", 1), 200,
                 "[{\"id\":\"A1\",\"filename\":\"N\\u00e9 \\\"1\\\"\",\"bytes\":5},"
                 "{\"id\":77,\"name\":\"n\\\\2\",\"bytes\":6},{\"id\":\"x\"}]"}},
               MIVO_OK,
               "\"path\":\"tA1\""});
  v.push_back({"list downloads",
               op::list,
               "downloads",
               {{"GET", page("/downloads", 1), 200,
                 "[{\"id\":\"Q\",\"filename\":\"M.mkv\",\"filesize\":7,\"download\":\"dl\\/Q\"},"
                 "{\"id\":\"R\",\"filename\":\"N.mkv\",\"downloadUrl\":\"dl\\/R\"}]"}},
               MIVO_OK,
               "\"locator\":\"dl/Q\""});
  v.push_back({"list failing page",
               op::list,
               "torrents",
               {{"GET", page("/torrents", 1), 401,
                 "{\n\t\"error\": \"bad_token\",\n\t\"error_code\": 8\n}"}},
               MIVO_E_AUTH,
               ""});
  v.push_back({"torrent folder",
               op::list,
               "tTID",
               {{"GET", q("/torrents/info/TID"), 200, k_info_ready}},
               MIVO_OK,
               "\"fileid\":2"});
  v.push_back({"torrent folder, service answer",
               op::list,
               "tTID",
               {{"GET", q("/torrents/info/TID"), 200, rd_info_ready()}},
               MIVO_OK,
               "\"locator\":\"https://real-debrid.com/d/BBBB\""});
  v.push_back({"list full page with an unusable row",
               op::list,
               "downloads",
               {{"GET", page("/downloads", 1), 200, full_page_with_unusable_row()},
                {"GET", page("/downloads", 2), 200,
                 "[\n\t{\n\t\t\"id\": \"E\",\n\t\t\"filename\": \"e.mkv\"\n\t}\n]"}},
               MIVO_OK,
               "\"name\":\"e.mkv\""});
  v.push_back({"stream torrent file without a link",
               op::stream,
               "{\"name\":\"/a.mkv\",\"path\":\"/a.mkv\",\"folder\":false,\"size\":3,"
               "\"fileid\":1,\"id\":\"/a.mkv\"}",
               {},
               MIVO_E_NOTFOUND,
               ""});
  {
    // Episode 2: its paired link first, and only that one.
    auto r = download_routes(rd_info_ready(), add);
    r.push_back({"POST", q("/unrestrict/link") + "&link=" + k_rd_unrestrict_enc + "BBBB", 200,
                 qt::rd_unrestricted(qt::rd_link("BBBB"), "Show.S01E02.mkv", 500)});
    v.push_back({"download season pack, paired link", op::download,
                 "{\"Link\":\"" + k_magnet + "\",\"FullSeason\":true,\"Season\":1,\"Episode\":2}",
                 r, MIVO_OK, "\"InstantURL\""});
  }
  v.push_back({"stream",
               op::stream,
               "{\"locator\":\"dl/1\"}",
               {{"POST", q("/unrestrict/link") + "&link=dl%2F1", 200, k_unrestrict}},
               MIVO_OK,
               "\"url\":\"https://cdn.example/d/x.mkv\""});
  v.push_back({"stream refused",
               op::stream,
               "{\"locator\":\"dl/1\"}",
               {{"POST", q("/unrestrict/link") + "&link=dl%2F1", 503,
                 "{\n\t\"error\": \"hoster_unavailable\",\n\t\"error_code\": 19\n}"}},
               MIVO_E_NETWORK,
               ""});
  v.push_back({"download instant", op::download, magnet_req, download_routes(k_info_ready, add),
               MIVO_OK, "\"InstantURL\""});
  v.push_back({"download not ready", op::download, magnet_req, download_routes(k_info_waiting, add),
               MIVO_E_NOTFOUND, "\"FallbackPath\""});
  v.push_back({"download season pack", op::download,
               "{\"Link\":\"" + k_magnet + "\",\"FullSeason\":true,\"Season\":1,\"Episode\":2}",
               download_routes(k_info_ready, add), MIVO_OK, "\"InstantURL\""});
  v.push_back({"download season pack without match", op::download,
               "{\"Link\":\"" + k_magnet + "\",\"FullSeason\":true,\"Season\":1,\"Episode\":7}",
               download_routes(k_info_ready, add), MIVO_E_NOTFOUND, "\"FallbackPath\""});
  v.push_back({"download instant only", op::download,
               "{\"Link\":\"" + k_magnet + "\",\"KeepInstantOnly\":true}",
               download_routes(k_info_waiting, add), MIVO_E_NOTFOUND, "\"FallbackPath\""});
  {
    auto r = download_routes(k_info_ready, add);
    r.push_back({"GET", "https://site.example/get/1", 200, k_magnet + "\r\nrest"});
    v.push_back({"download link to magnet", op::download,
                 "{\"Link\":\"https://site.example/get/1\"}", r, MIVO_OK, "\"InstantURL\""});
  }
  {
    auto r = download_routes(k_info_ready, q("/torrents/addTorrent"));
    r.push_back({"GET", "https://site.example/x.torrent", 200, k_torrent_bytes});
    v.push_back({"download torrent file", op::download,
                 "{\"Link\":\"https://site.example/x.torrent\"}", r, MIVO_OK, "\"InstantURL\""});
  }
  return v;
}

struct outcome {
  int rc;
  std::string out, result, error;
  std::vector<std::string> urls;  // every request, in order
};

// One run through a host transport that takes nothing from the library's
// allocator, so that every failing allocation is the library's own. With
// probe the flat operation gets no buffer and the answer is read back from
// the thread.
outcome run(const sweep_case &c, bool probe) {
  qt::host_io h;
  for (const route &r : c.routes)
    qt::serve(h, {r.error ? qt::down(r.method, r.url, r.error)
                          : qt::on(r.method, r.url, r.status, r.body)});
  EXPECT_EQ(quor_set_io(h.io()), 0);
  // Room for a listing of a full page.
  const qt::outcome r = qt::call_flat(c.which, c.arg.c_str(), k_settings, probe ? 0 : 1 << 20);
  quor_set_io(nullptr);
  outcome o = {r.rc, r.out, r.result, r.error, {}};
  for (const qt::host_io::request &x : h.requests()) o.urls.push_back(x.url);
  return o;
}

using qt::error_object;

bool starts_with(const std::string &s, const std::string &pre) {
  return s.compare(0, pre.size(), pre) == 0;
}

// What a run that hit its failure may leave.
bool allowed(const outcome &o, const outcome &base) {
  // Exactly what the unhindered run did.
  if (o.rc == base.rc && o.out == base.out && o.result == base.result && o.error == base.error)
    return true;
  // Out of memory: its one status, a message that says so, no result.
  if (o.rc == MIVO_E_PROTOCOL && starts_with(o.error, "out of memory") && o.result.empty() &&
      (o.out.empty() || o.out == error_object(o.error)))
    return true;
  // The unhindered run's own failure, with one of its two copies of the
  // message missing: the error object was not built (out stays empty), or
  // the thread's copy failed and reads the fixed "out of memory".
  return base.rc != MIVO_OK && o.rc == base.rc && o.result == base.result &&
         (o.out == base.out || o.out.empty()) &&
         (o.error == base.error || o.error == "out of memory");
}

bool prefix_of(const std::vector<std::string> &a, const std::vector<std::string> &b) {
  if (a.size() > b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

struct sweep_param {
  sweep_case c;
  bool probe;
};

void PrintTo(const sweep_param &p, std::ostream *os) {
  *os << p.c.name << (p.probe ? ", size probe" : ", with a buffer");
}

class Sweep : public ::testing::TestWithParam<sweep_param> {
 protected:
  void SetUp() override { quor_allow_writes(1); }
  void TearDown() override {
    quor_allow_writes(0);
    quor_set_io(nullptr);
  }
  qt::alloc_disarm disarm_;
};

TEST_P(Sweep, EveryFailingAllocationFailsTheCallOrChangesNothing) {
  const sweep_case &c = GetParam().c;
  const bool probe = GetParam().probe;
  const outcome base = run(c, probe);
  ASSERT_EQ(base.rc, c.rc) << base.error;
  if (base.rc == MIVO_OK || !base.result.empty()) {
    ASSERT_TRUE(qt::json_valid(base.result)) << base.result;
  }
  EXPECT_NE(base.result.find(c.must_hold), std::string::npos) << base.result;
  for (const std::string &u : base.urls)
    EXPECT_TRUE(starts_with(u, "https://" + k_host + "/") ||
                starts_with(u, "https://site.example/"))
        << u;
  int runs = qt::alloc_sweep(
      [&] {
        outcome o = run(c, probe);
        EXPECT_TRUE(allowed(o, base)) << c.name << ": rc " << o.rc << "\n  out    " << o.out
                                      << "\n  result " << o.result << "\n  error  " << o.error;
        EXPECT_TRUE(prefix_of(o.urls, base.urls))
            << c.name << ": " << o.urls.size() << " requests, the last "
            << (o.urls.empty() ? "" : o.urls.back());
        return o.rc;
      },
      [](int, int) {});
  EXPECT_GT(runs, 0);
  // And the operation still works afterwards.
  outcome again = run(c, probe);
  EXPECT_EQ(again.rc, base.rc);
  EXPECT_EQ(again.result, base.result);
}

std::vector<sweep_param> params() {
  std::vector<sweep_param> v;
  for (const sweep_case &c : cases()) {
    v.push_back({c, false});
    v.push_back({c, true});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Operations, Sweep, ::testing::ValuesIn(params()),
                         [](const ::testing::TestParamInfo<sweep_param> &i) {
                           return qt::sanitised(std::string(i.param.c.name) +
                                                (i.param.probe ? "_probe" : "_buffer"));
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
  const row rows[] = {{"first set", 0, false},
                      {"set that grows", 32, false},
                      {"first fail", 0, true},
                      {"fail that grows", 32, true}};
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
