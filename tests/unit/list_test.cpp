// Folder listings and torrent folders end to end: the handler table with a
// recording host transport, and the flat interface with the fake.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ops_support.h"
#include "real_answers.h"

namespace {

using qt::k_api;
using qt::k_base;
// The fixed answer for the root folder. Its two entries have an unknown size, -1, and carry
// neither an id nor a locator, unlike the entries inside them.
constexpr const char *k_root =
    R"([{"name":"downloads","path":"downloads","folder":true,"size":-1},{"name":"torrents","path":"torrents","folder":true,"size":-1}])";

std::string page_url(const std::string &endpoint, int page) { return k_api.page(endpoint, page); }
std::string info_url(const std::string &encoded_id) { return k_api.info(encoded_id); }

// Lists a folder; a cap of 0 takes the answer from the thread's last result.
qt::outcome list(qt::host_io &h, const char *folder, int cap = 1 << 16) {
  qt::outcome o = qt::call(qt::op::list, h, folder, qt::settings(), cap);
  // With no buffer the handler answers MIVO_E_BUFFER even though the listing worked, and keeps the
  // whole document for the thread. Turning that into success lets tests of thousands of rows
  // compare the full text. Other statuses pass through untouched, so real failures stay visible.
  if (cap == 0 && o.rc == MIVO_E_BUFFER) {
    o.rc = MIVO_OK;
    o.out = o.result;
  }
  return o;
}

// Every request of a listing is a GET: "GET url".
std::vector<std::string> urls(const qt::host_io &h) { return qt::sent(h); }

// The members of each item of a listing, read back with a JSON reader.
struct item {
  // A member missing from the entry is stored as "(none)", which keeps it apart from one that is
  // present but empty. Torrent files rely on this, as an entry without a link has no locator at
  // all.
  std::string name, path, id, locator;
  long long size;
};
std::vector<item> items_of(const std::string &doc) {
  std::vector<item> v;
  yyjson_doc *d = yyjson_read(doc.data(), doc.size(), 0);
  EXPECT_NE(d, nullptr) << doc.substr(0, 200);
  yyjson_val *root = yyjson_doc_get_root(d);
  EXPECT_TRUE(yyjson_is_arr(root));
  size_t idx, max;
  yyjson_val *el;
  // The length comes from the reader, not from a terminator, so a string with an embedded NUL
  // would be compared whole. An absent member gives "(none)"; an absent size reads as 0, not -1.
  auto str = [](yyjson_val *o, const char *k) {
    yyjson_val *x = yyjson_obj_get(o, k);
    return x ? std::string(yyjson_get_str(x), yyjson_get_len(x)) : "(none)";
  };
  yyjson_arr_foreach(root, idx, max, el) {
    v.push_back({str(el, "name"), str(el, "path"), str(el, "id"), str(el, "locator"),
                 yyjson_get_sint(yyjson_obj_get(el, "size"))});
  }
  yyjson_doc_free(d);
  return v;
}

TEST(ListRoot, NoRequest) {
  // An empty folder and a null one both mean the root, which is answered without contacting the
  // service.
  for (const char *f : {"", static_cast<const char *>(nullptr)}) {
    qt::host_io h;
    qt::outcome o = list(h, f);
    EXPECT_EQ(o.rc, MIVO_OK);
    EXPECT_EQ(o.out, k_root);
    EXPECT_TRUE(h.requests().empty());
  }
}

TEST(ListRoot, OutOfMemory) {
  qt::alloc_disarm d;
  quor_buf b = {};
  char msg[64] = {};
  // Makes the very first allocation fail, so the call has nothing but the caller's message array
  // to report with.
  quor_test_fail_alloc(1);
  // The root needs no session: it makes no request.
  EXPECT_EQ(quor_do_list(nullptr, "", &b, msg, sizeof msg), MIVO_E_PROTOCOL);
  EXPECT_STREQ(msg, "out of memory");
  quor_buf_free(&b);
  qt::host_io h;
  // The same listing again through the handler table, where the settings and the envelope allocate
  // too; the surviving run must give the fixed root document.
  qt::oom_sweep(qt::through(qt::op::list, h, ""), k_root);
}

// The two list names, with or without a leading slash, are matched exactly and first. After that a
// leading 't' or 'T' marks a torrent id, so "Torrents" asks for the id "orrents" and "torrents "
// for "orrents%20". The id is percent-encoded as one path segment, which keeps "/", "?" and "#"
// from changing the request. A bare "t" has no id and is refused.
TEST(List, FolderIds) {
  struct {
    const char *folder;
    const char *request;  // "" for none
    const char *msg;      // for the folders that no listing takes
  } cases[] = {
      {"torrents", "/torrents", ""},
      {"/torrents", "/torrents", ""},
      {"downloads", "/downloads", ""},
      {"/downloads", "/downloads", ""},
      {"Torrents", "/torrents/info/orrents", ""},
      {"tABC", "/torrents/info/ABC", ""},
      {"TX/../user?x=1#y", "/torrents/info/X%2F..%2Fuser%3Fx%3D1%23y", ""},
      {"t", "", "no such folder"},
      {"/torrents/", "", "no such folder: /torrents/"},
      {"Downloads", "", "no such folder: Downloads"},
      {"torrents ", "/torrents/info/orrents%20", ""},
      {"downloads/", "", "no such folder: downloads/"},
      {"x\"y", "", "no such folder: x\"y"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.folder);
    qt::host_io h;
    // One "[]" answers whatever is requested. It is a valid list but not a valid torrent object,
    // so the status of the accepted folders is not checked, just the URL they asked for.
    h.otherwise([] {
      qt::host_io::answer a;
      a.status = 200;
      a.body = "[]";
      return a;
    }());
    qt::outcome o = list(h, c.folder);
    if (!*c.request) {
      EXPECT_EQ(o.rc, MIVO_E_NOTFOUND);
      EXPECT_EQ(o.error, c.msg);
      EXPECT_EQ(qt::error_of(o.out), c.msg);
      EXPECT_TRUE(h.requests().empty());
      continue;
    }
    // Indexing an empty log would be undefined, so the case is reported and skipped while the
    // remaining folders still run.
    if (h.requests().empty()) {
      ADD_FAILURE() << "no request";
      continue;
    }
    const std::string u = h.requests()[0].url;
    // Comparing up to and including the "?" pins the end of the path: "/torrents" does not match a
    // request for "/torrents/info/ABC".
    EXPECT_EQ(u.substr(0, k_base.size() + strlen(c.request) + 1), k_base + c.request + "?");
  }
}

// A torrent becomes a folder whose path, id and locator are all "t" plus its id, ready to be
// listed in turn. A download becomes a file whose path and id repeat its name, while its locator
// is the download link. The two kinds also write "id" and "locator" in opposite order.
TEST(List, WorkedExamples) {
  qt::host_io h;
  h.on(
      "GET", page_url("/torrents", 1), 200,
      R"([{"id":"ABC123","filename":"Show.S01","bytes":1073741824,"status":"downloaded","links":["x"]}])");
  qt::outcome o = list(h, "torrents");
  ASSERT_EQ(o.rc, MIVO_OK) << o.error;
  EXPECT_EQ(
      o.out,
      R"([{"name":"Show.S01","path":"tABC123","folder":true,"size":1073741824,"id":"tABC123","locator":"tABC123"}])");
  EXPECT_EQ(urls(h), std::vector<std::string>{"GET " + k_base +
                                              "/torrents?auth_token=KEY123&limit=5000&page=1"});
  qt::host_io d;
  d.on(
      "GET", page_url("/downloads", 1), 200,
      R"([{"id":"QWE9","filename":"Movie.mkv","filesize":734003200,"download":"dl/QWE9"},{"id":"Z","filename":"B.mkv","filesize":1,"download":"dl/Z"}])");
  o = list(d, "downloads");
  ASSERT_EQ(o.rc, MIVO_OK) << o.error;
  EXPECT_EQ(
      o.out,
      R"([{"name":"Movie.mkv","path":"Movie.mkv","folder":false,"size":734003200,"locator":"dl/QWE9","id":"Movie.mkv"},{"name":"B.mkv","path":"B.mkv","folder":false,"size":1,"locator":"dl/Z","id":"B.mkv"}])");
  EXPECT_EQ(urls(d), std::vector<std::string>{"GET " + k_base +
                                              "/downloads?auth_token=KEY123&limit=5000&page=1"});
}

TEST(List, Rows) {
  // The same rows are served to both lists. A row needs an id and a name, and the bare 7 is no
  // object, so the first case keeps two of five. "filename" wins over "name" even when it is
  // empty. A numeric id 77 becomes "t77", "filesize" and "downloadUrl" stand in for "bytes" and
  // "download", and a size given as a string counts as unknown, -1.
  struct {
    const char *rows;
    const char *torrents;
    const char *downloads;
  } cases[] = {
      // Rows without an id or a name leave no stray comma.
      {R"([{"filename":"a"},{"id":"1","filename":"b"},{"id":"2"},{"id":"3","name":"c"},7])",
       R"([{"name":"b","path":"t1","folder":true,"size":-1,"id":"t1","locator":"t1"},{"name":"c","path":"t3","folder":true,"size":-1,"id":"t3","locator":"t3"}])",
       R"([{"name":"b","path":"b","folder":false,"size":-1,"locator":"","id":"b"},{"name":"c","path":"c","folder":false,"size":-1,"locator":"","id":"c"}])"},
      {R"([{"id":77,"filename":"n","filesize":5,"downloadUrl":"u"}])",
       R"([{"name":"n","path":"t77","folder":true,"size":5,"id":"t77","locator":"t77"}])",
       R"([{"name":"n","path":"n","folder":false,"size":5,"locator":"u","id":"n"}])"},
      {R"([{"id":"a","filename":"","name":"N","bytes":"9"}])",
       R"([{"name":"","path":"ta","folder":true,"size":-1,"id":"ta","locator":"ta"}])",
       R"([{"name":"","path":"","folder":false,"size":-1,"locator":"","id":""}])"},
      // Quotes, backslashes and control characters are escaped wherever they go.
      {R"([{"id":"q\"\\\n","filename":"a\"b\\c\u0001\u00e9","download":"d\"l"}])",
       R"([{"name":"a\"b\\c\u0001)"
       "\xc3\xa9"
       R"(","path":"tq\"\\\n","folder":true,"size":-1,"id":"tq\"\\\n","locator":"tq\"\\\n"}])",
       R"([{"name":"a\"b\\c\u0001)"
       "\xc3\xa9"
       R"(","path":"a\"b\\c\u0001)"
       "\xc3\xa9"
       R"(","folder":false,"size":-1,"locator":"d\"l","id":"a\"b\\c\u0001)"
       "\xc3\xa9"
       R"("}])"},
      {"[]", "[]", "[]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rows);
    qt::host_io h;
    h.on("GET", page_url("/torrents", 1), 200, c.rows);
    h.on("GET", page_url("/downloads", 1), 200, c.rows);
    qt::outcome t = list(h, "torrents");
    EXPECT_EQ(t.rc, MIVO_OK) << t.error;
    EXPECT_EQ(t.out, c.torrents);
    EXPECT_TRUE(qt::json_valid(t.out));
    qt::outcome d = list(h, "downloads");
    EXPECT_EQ(d.rc, MIVO_OK) << d.error;
    EXPECT_EQ(d.out, c.downloads);
    EXPECT_TRUE(qt::json_valid(d.out));
  }
}

TEST(List, HostileNamesReadBack) {
  const std::string names[] = {
      "\"",  "\\", "\x01\x1f\x7f", "tab\there", "\xe2\x80\x94\xf0\x9f\x98\x80", "</script>",
      "a/b", ""};
  std::string page = "[";
  // Each name is written into the page by the code's own JSON writer, quotes included, and the
  // listing is then parsed by yyjson. A name survives only if reading and writing agree on the
  // escapes.
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    quor_buf b = {};
    EXPECT_EQ(quor_buf_json_str(&b, names[i].c_str()), 0);
    page += (i ? "," : "") + std::string("{\"id\":\"i") + std::to_string(i) +
            "\",\"filename\":" + b.p + ",\"download\":" + b.p + "}";
    quor_buf_free(&b);
  }
  page += "]";
  qt::host_io h;
  h.on("GET", page_url("/downloads", 1), 200, page);
  qt::outcome o = list(h, "downloads");
  ASSERT_EQ(o.rc, MIVO_OK) << o.error;
  std::vector<item> v = items_of(o.out);
  ASSERT_EQ(v.size(), sizeof names / sizeof names[0]);
  // For a download all four members come from the two fields that carry the hostile text, so each
  // of them must come back byte for byte, the empty name included.
  for (size_t i = 0; i < v.size(); ++i) {
    EXPECT_EQ(v[i].name, names[i]);
    EXPECT_EQ(v[i].path, names[i]);
    EXPECT_EQ(v[i].id, names[i]);
    EXPECT_EQ(v[i].locator, names[i]);
  }
}

TEST(List, Paging) {
  // A page of 5000 means there may be more, and a shorter or empty one ends the listing: 4999 rows
  // take one request, 5000 take two. Rows stop at 20000 but requests do not stop with them, since
  // four full pages are followed by a fifth request. Requests end at eight.
  struct {
    const char *what;
    std::vector<int> pages;  // rows on each page; -1: 204 without a body, -2: 200 without one
    size_t requests, items;
  } cases[] = {
      {"empty account", {0}, 1, 0},
      {"empty account, 204", {-1}, 1, 0},
      {"empty account, 200 without a body", {-2}, 1, 0},
      {"5000 then 200 without a body", {5000, -2}, 2, 5000},
      {"4999", {4999}, 1, 4999},
      {"5000 then empty", {5000, 0}, 2, 5000},
      {"5000 then 204", {5000, -1}, 2, 5000},
      {"5000 then 1", {5000, 1}, 2, 5001},
      {"four full pages then 204", {5000, 5000, 5000, 5000, -1}, 5, 20000},
      {"eight full pages", {5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000}, 8, 20000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    qt::host_io h;
    for (size_t p = 0; p < c.pages.size(); ++p) {
      // Both negative values give an empty body and differ just in the status. The last case
      // scripts a ninth page, so a request past the bound would be answered and show up in the log
      // instead of failing.
      int n = c.pages[p];
      std::string body = n < 0 ? "" : qt::page_of(n, "p" + std::to_string(p + 1) + "-");
      h.on("GET", page_url("/torrents", static_cast<int>(p + 1)), n == -1 ? 204 : 200, body);
    }
    // Takes the document from the thread's result, because 20000 entries do not fit the default
    // buffer of 65536 bytes.
    qt::outcome o = list(h, "torrents", 0);
    EXPECT_EQ(o.rc, MIVO_OK) << o.error;
    std::vector<std::string> want;
    for (size_t p = 1; p <= c.requests; ++p)
      want.push_back("GET " + page_url("/torrents", static_cast<int>(p)));
    EXPECT_EQ(urls(h), want);
    std::vector<item> v = items_of(o.out);
    EXPECT_EQ(v.size(), c.items);
    // The checks below work out ids from positions; with a wrong count they would add a flood of
    // failures that say nothing new.
    if (v.size() != c.items) continue;
    // The first 20000 rows in order: page by page, row by row.
    for (size_t i = 0; i < v.size(); i += 997) {
      // Row 5982, for example, is row 982 of page 2, so its id is "p2-982" and its listed id
      // "tp2-982". The step of 997 does not divide 5000, so the samples fall on different rows of
      // each page.
      std::string id = "p" + std::to_string(i / 5000 + 1) + "-" + std::to_string(i % 5000);
      EXPECT_EQ(v[i].id, "t" + id);
      EXPECT_EQ(v[i].name, "f" + id);
      EXPECT_EQ(v[i].size, static_cast<long long>(i % 5000));
    }
    if (!v.empty()) {
      // The last row is checked apart, as the steps above may miss it. With 5001 rows its index is
      // 5000, which gives page 2, row 0 and "tp2-0".
      EXPECT_EQ(v.back().id, "tp" + std::to_string((v.size() - 1) / 5000 + 1) + "-" +
                                 std::to_string((v.size() - 1) % 5000));
    }
  }
}

// Whether row i is among the positions listed; -1 stands for every row.
bool listed(const std::vector<int> &positions, int i) {
  // An empty list of positions matches no row, which is how rd_page's default leaves the whole
  // page usable.
  for (int p : positions)
    if (p == i || p == -1) return true;
  return false;
}

// A list page as the service writes it, rows of "/torrents" or "/downloads"
// with ids "<prefix><i>"; the rows at the positions in `unusable` lack the
// file name (torrents) or the id (downloads), so that the listing leaves
// them out.
std::string rd_page(bool torrents, int n, const std::string &prefix,
                    const std::vector<int> &unusable = {}) {
  std::string s = "[";
  // Room for about 400 bytes a row, some 2 MB for a full page, so that the string is not regrown
  // again and again while it is built.
  s.reserve(static_cast<size_t>(n) * 400 + 4);
  for (int i = 0; i < n; ++i) {
    const std::string id = prefix + std::to_string(i), name = "f" + id;
    const bool bad = listed(unusable, i);
    // The comma belongs to the row that follows it, so the first row has none and the page stays
    // valid JSON at any length.
    s += i ? ",\n\t{" : "\n\t{";
    if (torrents) {
      s += "\n\t\t\"id\": " + qt::rd_str(id) + ",";
      if (!bad) s += "\n\t\t\"filename\": " + qt::rd_str(name) + ",";
      s += "\n\t\t\"hash\": \"0123456789abcdef0123456789abcdef01234567\",\n\t\t\"bytes\": " +
           std::to_string(i) +
           ",\n\t\t\"host\": \"real-debrid.com\",\n\t\t\"split\": 2000,\n\t\t\"progress\": 100,"
           "\n\t\t\"status\": \"downloaded\",\n\t\t\"added\": \"2024-05-01T10:00:00.000Z\","
           "\n\t\t\"links\": [\n\t\t\t" +
           qt::rd_str(qt::rd_link(id)) + "\n\t\t],\n\t\t\"ended\": \"2024-05-01T10:05:00.000Z\"";
    } else {
      if (!bad) s += "\n\t\t\"id\": " + qt::rd_str(id) + ",";
      s += "\n\t\t\"filename\": " + qt::rd_str(name) +
           ",\n\t\t\"mimeType\": \"video\\/x-matroska\",\n\t\t\"filesize\": " + std::to_string(i) +
           ",\n\t\t\"link\": " + qt::rd_str(qt::rd_link(id)) +
           ",\n\t\t\"host\": \"real-debrid.com\",\n\t\t\"chunks\": 32,\n\t\t\"download\": " +
           qt::rd_str("https://sgp1.download.real-debrid.com/d/" + id + "/" + name) +
           ",\n\t\t\"generated\": \"2024-05-01T10:00:00.000Z\"";
    }
    s += "\n\t}";
  }
  // A page without rows is a plain "[]"; the line break before the bracket comes only after a row.
  return s + (n ? "\n]" : "]");
}

// A page is short by the elements the service sent, not by the rows the
// listing keeps: a full page with unusable rows is followed by the next.
struct short_page_case {
  const char *name;
  bool torrents;
  int elements;               // on page 1
  std::vector<int> unusable;  // positions on page 1, -1 for all
  int page2;                  // rows on page 2, or -1 for a 204 without a body
  // The items are the usable rows of the pages that get requested. A full first page with one bad
  // row and 3 rows after it gives 4999 + 3 = 5002.
  size_t requests, items;
};
// GoogleTest finds this function by argument lookup and prints the case by name; without it a
// failure would show the bytes of the struct.
void PrintTo(const short_page_case &c, std::ostream *os) { *os << c.name; }

class ShortPage : public ::testing::TestWithParam<short_page_case> {};

TEST_P(ShortPage, CountsElementsNotRows) {
  const short_page_case &c = GetParam();
  const char *ep = c.torrents ? "/torrents" : "/downloads";
  qt::host_io h;
  h.on("GET", page_url(ep, 1), 200, rd_page(c.torrents, c.elements, "a", c.unusable));
  // Page 2 is scripted even for cases that must stop after page 1. A needless second request would
  // then succeed and be caught by the comparison of the request log and by the extra rows.
  h.on("GET", page_url(ep, 2), c.page2 < 0 ? 204 : 200,
       c.page2 < 0 ? "" : rd_page(c.torrents, c.page2, "b"));
  // The folder name is the endpoint without its slash, and the cap of 0 again reads the document
  // from the thread's result.
  qt::outcome o = list(h, ep + 1, 0);
  ASSERT_EQ(o.rc, MIVO_OK) << o.error;
  std::vector<std::string> want;
  for (size_t p = 1; p <= c.requests; ++p)
    want.push_back("GET " + page_url(ep, static_cast<int>(p)));
  EXPECT_EQ(urls(h), want);
  std::vector<item> v = items_of(o.out);
  ASSERT_EQ(v.size(), c.items);
  // Page 1's usable rows in order, then page 2's.
  std::vector<std::string> names;
  for (int i = 0; i < c.elements; ++i) {
    if (!listed(c.unusable, i)) names.push_back("fa" + std::to_string(i));
  }
  // Page 2 adds names only when it was due to be requested; a page2 of -1 adds none, as the loop
  // ends at once.
  for (int i = 0; c.requests > 1 && i < c.page2; ++i) names.push_back("fb" + std::to_string(i));
  ASSERT_EQ(names.size(), v.size());
  for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].name, names[i]) << i;
}

// The deciding pair is 5000 elements that are all unusable, which still lead to a second request,
// and 4999 elements with one unusable, which do not. Counting kept rows instead would end the
// first listing early and lose whatever followed.
INSTANTIATE_TEST_SUITE_P(
    Pages, ShortPage,
    ::testing::ValuesIn(std::vector<short_page_case>{
        {"downloads_full_page_one_row_without_id", false, 5000, {2500}, 3, 2, 5002},
        {"torrents_full_page_one_row_without_name", true, 5000, {0}, 3, 2, 5002},
        {"torrents_full_page_last_row_unusable_then_204", true, 5000, {4999}, -1, 2, 4999},
        {"downloads_full_page_of_unusable_rows", false, 5000, {-1}, 0, 2, 0},
        {"downloads_short_page_with_an_unusable_row", false, 4999, {7}, 3, 1, 4998},
    }),
    qt::row_name());

TEST(List, PageFailures) {
  const char *err36 = R"({"error":"too_many_requests","error_code":36})";
  char line[512] = {};
  // The expected wording comes from the parser itself, so this test checks how the line is placed
  // in the message and not its text. It is made once for each status, since the status is an input
  // to the parser.
  ASSERT_EQ(quor_parse_error(err36, strlen(err36), 429, line, sizeof line), 1);
  char line200[512] = {};
  ASSERT_EQ(quor_parse_error(err36, strlen(err36), 200, line200, sizeof line200), 1);
  // The cases cover a bare error status, an error object under an error status, the same object
  // under a 200, JSON of the wrong shape, and text that is not JSON. An error object under a 200
  // is still a failure, with the protocol status, because the HTTP status names no better one.
  struct {
    const char *folder;
    long status;
    const char *body;
    int rc;
    std::string msg;
  } cases[] = {
      {"torrents", 401, "", MIVO_E_AUTH, "torrents answered HTTP 401"},
      {"downloads", 429, err36, MIVO_E_RATE, std::string("downloads: ") + line},
      {"torrents", 200, err36, MIVO_E_PROTOCOL, std::string("torrents: ") + line200},
      {"torrents", 200, R"({"id":"a","name":"b"})", MIVO_E_PROTOCOL,
       "the list is not a JSON array"},
      {"downloads", 200, "42", MIVO_E_PROTOCOL, "downloads did not return JSON"},
      {"torrents", 200, "[{\"id\":1,", MIVO_E_PROTOCOL, "torrents did not return JSON"},
      {"torrents", 200, " ", MIVO_E_PROTOCOL, "torrents did not return JSON"},
      {"torrents", 503, "", MIVO_E_NETWORK, "torrents answered HTTP 503"},
      {"downloads", 404, "", MIVO_E_NOTFOUND, "downloads answered HTTP 404"},
  };
  for (const auto &c : cases) {
    // The failure comes on page 1, and on page 2 after a full page 1: either
    // way nothing is listed.
    for (int fail_page : {1, 2}) {
      SCOPED_TRACE(std::string(c.folder) + " " + c.body + " page " + std::to_string(fail_page));
      qt::host_io h;
      std::string ep = std::string("/") + c.folder;
      // A full page 1 makes the listing go on, so the failure meets 5000 rows already collected.
      // They must be dropped: the result is empty and the caller gets just the error object.
      if (fail_page == 2) h.on("GET", page_url(ep.c_str(), 1), 200, qt::page_of(5000, "x"));
      h.on("GET", page_url(ep.c_str(), fail_page), c.status, c.body);
      qt::outcome o = list(h, c.folder);
      EXPECT_EQ(o.rc, c.rc);
      EXPECT_EQ(o.error, c.msg);
      EXPECT_EQ(qt::error_of(o.out), c.msg);
      EXPECT_EQ(o.result, "");
      // The first failing page ends the listing; it is neither retried nor skipped.
      EXPECT_EQ(h.requests().size(), static_cast<size_t>(fail_page));
    }
  }
  qt::host_io down;
  // The error has two lines and the URL carries the key. The message must keep the first line and
  // show the token as "***".
  down.fail("GET", page_url("/torrents", 1), "connection reset\nmore");
  qt::outcome o = list(down, "torrents");
  EXPECT_EQ(o.rc, MIVO_E_NETWORK);
  EXPECT_EQ(o.error,
            "GET " + k_base + "/torrents?auth_token=***&limit=5000&page=1: connection reset");
}

// The two pages send the sweep through the paths for growing the document, for starting a new page
// and for rows with a numeric id, a quote in the name or the "name" fallback.
TEST(List, OutOfMemory) {
  for (const char *folder : {"torrents", "downloads"}) {
    SCOPED_TRACE(folder);
    qt::host_io h;
    std::string ep = std::string("/") + folder;
    h.on("GET", page_url(ep.c_str(), 1), 200, qt::page_of(5000, "a"));
    h.on("GET", page_url(ep.c_str(), 2), 200,
         R"([{"id":5,"filename":"q\"x","download":"l"},{"id":"b","name":"n"}])");
    // The undisturbed document is taken first and serves as the reference: 5000 rows plus the 2 of
    // the second page. The sweep compares against it.
    const std::string full = list(h, folder, 0).out;
    EXPECT_EQ(items_of(full).size(), 5002u);
    int runs = qt::oom_sweep(qt::through(qt::op::list, h, folder), full);
    // A lower bound on the failures injected, so that the test cannot pass by stopping after the
    // first few allocations.
    EXPECT_GT(runs, 10);
  }
}

// ---------------------------------------------------------------------------
// Torrent folders.

TEST(TorrentFolder, WorkedExample) {
  // Two files and one link, but one file is selected, so the counts agree and "dl/1" goes to file
  // 1. The other file is still listed, with no locator member at all rather than an empty one.
  qt::host_io h;
  h.on(
      "GET", info_url("AB12"), 200,
      R"({"id":"AB12","filename":"Show.S01","status":"downloaded","files":[{"id":1,"path":"/Show.S01/E01.mkv","bytes":350000000,"selected":true},{"id":2,"path":"/Show.S01/info.nfo","bytes":900,"selected":false}],"links":["dl/1"]})");
  qt::outcome o = list(h, "tAB12");
  ASSERT_EQ(o.rc, MIVO_OK) << o.error;
  EXPECT_EQ(
      o.out,
      R"([{"name":"/Show.S01/E01.mkv","path":"/Show.S01/E01.mkv","folder":false,"size":350000000,"fileid":1,"locator":"dl/1","id":"/Show.S01/E01.mkv"},{"name":"/Show.S01/info.nfo","path":"/Show.S01/info.nfo","folder":false,"size":900,"fileid":2,"id":"/Show.S01/info.nfo"}])");
  EXPECT_EQ(urls(h), std::vector<std::string>{"GET " + info_url("AB12")});
}

TEST(TorrentFolder, Answers) {
  // A known field such as "status" or "links" is enough to accept the object, while an id alone is
  // not. A file needs an id that is not negative and a path that is a string, or it is left out.
  // The id may be the text "7", and 0 is valid. An empty path is kept, and a negative size is
  // passed on as it came, here -4.
  struct {
    const char *answer;
    int rc;
    const char *doc_or_msg;
  } cases[] = {
      {R"({"status":"downloaded"})", MIVO_OK, "[]"},
      {R"({"status":"s","files":[{"id":-1,"path":"p"},{"path":"q"},{"id":3,"path":7}]})", MIVO_OK,
       "[]"},
      {R"({"status":"s","files":[{"id":"7","path":"a\"b\\\u0001"}]})", MIVO_OK,
       R"([{"name":"a\"b\\\u0001","path":"a\"b\\\u0001","folder":false,"size":-1,"fileid":7,"id":"a\"b\\\u0001"}])"},
      {R"({"links":["l"],"files":[{"id":0,"path":"","bytes":-4}]})", MIVO_OK,
       R"([{"name":"","path":"","folder":false,"size":-4,"fileid":0,"id":""}])"},
      {R"({"id":"AB12"})", MIVO_E_PROTOCOL, "torrents/info carries no recognisable fields"},
      {R"([{"status":"downloaded"}])", MIVO_E_PROTOCOL, "torrents/info is not a JSON object"},
      {"hello", MIVO_E_PROTOCOL, "torrents/info did not return JSON"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer);
    qt::host_io h;
    h.on("GET", info_url("X"), 200, c.answer);
    qt::outcome o = list(h, "tX");
    EXPECT_EQ(o.rc, c.rc);
    if (c.rc == MIVO_OK) {
      EXPECT_EQ(o.out, c.doc_or_msg);
      EXPECT_TRUE(qt::json_valid(o.out));
    } else {
      EXPECT_EQ(o.error, c.doc_or_msg);
      EXPECT_EQ(o.result, "");
    }
  }
  qt::host_io h;
  h.on("GET", info_url("X"), 404, "");
  // The capital "T" leads to the same id as "tX", so both spellings reach the one scripted
  // address.
  qt::outcome o = list(h, "TX");
  EXPECT_EQ(o.rc, MIVO_E_NOTFOUND);
  EXPECT_EQ(o.error, "torrents/info answered HTTP 404");
}

// Which entries of a torrent folder carry a link, and which: a selected file
// carries the link paired with it, no other file carries one, and no entry
// gets a link it does not own.
struct folder_links_case {
  const char *name;
  std::string answer;
  // One item for each entry the listing keeps, in order. A file that gets dropped has no place
  // here, so this list can be shorter than the files of the answer.
  std::vector<std::string> locators;  // per entry, "(none)" for no locator
};
void PrintTo(const folder_links_case &c, std::ostream *os) { *os << c.name; }

// The members of each entry of a listing, in the order they are written.
std::vector<std::vector<std::string>> keys_of(const std::string &doc) {
  // The order matters as well as the names, and looking members up by key, as items_of does, would
  // not show it.
  std::vector<std::vector<std::string>> v;
  yyjson_doc *d = yyjson_read(doc.data(), doc.size(), 0);
  size_t i, imax, j, jmax;
  yyjson_val *el, *k, *val;
  yyjson_arr_foreach(yyjson_doc_get_root(d), i, imax, el) {
    v.emplace_back();
    yyjson_obj_foreach(el, j, jmax, k, val) v.back().push_back(yyjson_get_str(k));
  }
  yyjson_doc_free(d);
  return v;
}

// Numbers the files from 1, all selected, with sizes 100, 200 and so on. The "E0" in the name fits
// numbers up to 9.
std::vector<qt::rd_file> episodes(int n) {
  std::vector<qt::rd_file> v;
  for (int i = 1; i <= n; ++i)
    v.push_back(
        qt::rd_file_of(i, "/Show.S01/Show.S01E0" + std::to_string(i) + ".mkv", 100 * i, true));
  return v;
}
// Each element is finished JSON text, quotes included, not a plain string. That lets a case
// replace one of them with an object or a number.
std::vector<std::string> rd_links(const std::vector<std::string> &codes) {
  std::vector<std::string> v;
  for (const std::string &c : codes) v.push_back(qt::rd_str(qt::rd_link(c)));
  return v;
}

std::vector<folder_links_case> folder_links_cases() {
  const std::string none = "(none)";
  const std::string l1 = qt::rd_link("L1"), l2 = qt::rd_link("L2"), l3 = qt::rd_link("L3");
  // A sample and a text file between the episodes, not selected.
  std::vector<qt::rd_file> mixed = {
      qt::rd_file_of(1, "/Show.S01/Show.S01E01.mkv", 300, true),
      qt::rd_file_of(2, "/Show.S01/Sample/sample.mkv", 9, false),
      qt::rd_file_of(3, "/Show.S01/Show.S01E02.mkv", 300, true),
      qt::rd_file_of(4, "/Show.S01/RARBG.txt", 1, false),
      qt::rd_file_of(5, "/Show.S01/Show.S01E03.mkv", 300, true),
  };
  // "selected" of every JSON type: only the integers other than 0 (and
  // true) count, so the three links go to files 2, 3 and 8.
  std::vector<qt::rd_file> typed;
  // Raw JSON values by position, so sel[1] belongs to file 2. The string "1" and the real 1.0 look
  // like a yes but do not count, whereas -1 does.
  const char *sel[] = {"\"1\"", "2", "-1", "1.0", "null", "{\"v\":1}", "0", "true", "[1]"};
  for (int i = 0; i < 9; ++i)
    typed.push_back({std::to_string(i + 1), "/f" + std::to_string(i + 1) + ".mkv", 1, sel[i]});
  // A selected element that the listing drops (no id) moves the positions.
  std::vector<qt::rd_file> lost = episodes(3);
  // Without its id the second episode leaves the listing, and three links face two entries.
  // Pairing by position would hand the third episode the second's link, so the case expects no
  // locator on either.
  lost[1].id = "";
  std::vector<std::string> odd = rd_links({"L1", "L2", "L3"});
  // One link that is an object spoils the whole set: the expected result withholds L1 and L3 as
  // well, not just the middle one.
  odd[1] = "{\"link\":" + qt::rd_str(l2) + "}";
  std::vector<std::string> hostile = {qt::rd_str("https://real-debrid.com/d/\"q\\\x01")};
  // Links are paired by position among the selected files, and only when there is one usable link
  // for each of them. Fewer links, as with one archive for three files, or more links than files
  // leave no way to tell which belongs where, so every entry goes without.
  return {
      {"downloaded",
       qt::rd_info("T", "downloaded", mixed, rd_links({"L1", "L2", "L3"})),
       {l1, none, l2, none, l3}},
      {"downloading", qt::rd_info("T", "downloading", episodes(3), {}), {none, none, none}},
      {"archive_one_link_three_files",
       qt::rd_info("T", "downloaded", episodes(3), rd_links({"RAR"})),
       {none, none, none}},
      {"more_links_than_files",
       qt::rd_info("T", "downloaded", episodes(2), rd_links({"L1", "L2", "L3"})),
       {none, none}},
      {"links_that_are_not_strings",
       qt::rd_info("T", "downloaded", episodes(3), odd),
       {none, none, none}},
      {"numbers_for_links", qt::rd_info("T", "downloaded", episodes(2), {"1", "2"}), {none, none}},
      {"selected_of_every_type",
       qt::rd_info("T", "downloaded", typed, rd_links({"L1", "L2", "L3"})),
       {none, l1, l2, none, none, none, none, l3, none}},
      {"a_selected_file_dropped",
       qt::rd_info("T", "downloaded", lost, rd_links({"L1", "L2", "L3"})),
       {none, none}},
      {"link_with_quotes_and_controls",
       qt::rd_info("T", "downloaded", episodes(1), hostile),
       {"https://real-debrid.com/d/\"q\\\x01"}},
  };
}

class TorrentFolderLinks : public ::testing::TestWithParam<folder_links_case> {};

TEST_P(TorrentFolderLinks, EachSelectedFileCarriesItsOwnLink) {
  const folder_links_case &c = GetParam();
  qt::host_io h;
  h.on("GET", info_url("T"), 200, c.answer);
  qt::outcome o = list(h, "tT");
  ASSERT_EQ(o.rc, MIVO_OK) << o.error;
  ASSERT_TRUE(qt::json_valid(o.out)) << o.out;
  std::vector<item> v = items_of(o.out);
  std::vector<std::string> got;
  for (const item &i : v) got.push_back(i.locator);
  // Comparing the whole list checks both directions at once: no owed link is missing and no entry
  // shows one that belongs to another file.
  EXPECT_EQ(got, c.locators);
  // "locator" stands after "fileid" and before "id", as in a download entry.
  std::vector<std::vector<std::string>> keys = keys_of(o.out);
  ASSERT_EQ(keys.size(), c.locators.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    std::vector<std::string> want = {"name", "path", "folder", "size", "fileid", "id"};
    // Index 5 is the place just behind "fileid", the fifth member, and it pushes "id" to the end.
    if (c.locators[i] != "(none)") want.insert(want.begin() + 5, "locator");
    EXPECT_EQ(keys[i], want) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, TorrentFolderLinks, ::testing::ValuesIn(folder_links_cases()),
                         qt::row_name());

// Ids count from 1 and paths and sizes from 0, so entry 65535 has the id 65536. The files are
// selected but the answer has no links, so no locator is written.
std::string files_answer(int n) {
  std::string s = "{\"status\":\"downloaded\",\"files\":[";
  s.reserve(static_cast<size_t>(n) * 60);
  for (int i = 0; i < n; ++i)
    s += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(i + 1) + ",\"path\":\"/S/E" +
         std::to_string(i) + ".mkv\",\"bytes\":" + std::to_string(i) + ",\"selected\":true}";
  return s + "]}";
}

// The bound is inclusive: 65536 files are listed in full. One more fails the whole call instead of
// returning a shortened list that would look complete.
TEST(TorrentFolder, FileBound) {
  qt::host_io h;
  h.on("GET", info_url("big"), 200, files_answer(65536));
  h.on("GET", info_url("over"), 200, files_answer(65537));
  qt::outcome o = list(h, "tbig", 0);
  ASSERT_EQ(o.rc, MIVO_OK) << o.error;
  std::vector<item> v = items_of(o.out);
  ASSERT_EQ(v.size(), 65536u);
  // The last entry is the one that an error of one in the bound would lose.
  EXPECT_EQ(v[65535].name, "/S/E65535.mkv");
  EXPECT_EQ(v[65535].size, 65535);
  o = list(h, "tover");
  EXPECT_EQ(o.rc, MIVO_E_PROTOCOL);
  EXPECT_EQ(o.error, "torrent has more than 65536 files");
  EXPECT_EQ(o.result, "");
}

TEST(TorrentFolder, OutOfMemory) {
  qt::host_io h;
  // Files 1 and 3 are selected and there are two links, so the pairing has to step over file 2.
  // The escaped slashes and the quote in a path bring the unescaping and escaping of strings into
  // the sweep.
  h.on("GET", info_url("X"), 200,
       "{\n\t\"status\": \"downloaded\",\n\t\"filename\": \"f\",\n\t\"files\": [\n\t\t"
       "{\"id\": 1, \"path\": \"\\/a\", \"bytes\": 5, \"selected\": 1},\n\t\t"
       "{\"id\": 2, \"path\": \"\\/b.nfo\", \"bytes\": 1, \"selected\": 0},\n\t\t"
       "{\"id\": 3, \"path\": \"\\/b\\\"c\", \"bytes\": 7, \"selected\": 1}\n\t],\n\t"
       "\"links\": [\n\t\t\"https:\\/\\/real-debrid.com\\/d\\/L\",\n\t\t"
       "\"https:\\/\\/real-debrid.com\\/d\\/M\"\n\t]\n}");
  const std::string full = list(h, "tX").out;
  ASSERT_EQ(items_of(full).size(), 3u);
  // The sweep goes through the paired links too.
  ASSERT_EQ(items_of(full)[2].locator, "https://real-debrid.com/d/M");
  int runs = qt::oom_sweep(qt::through(qt::op::list, h, "tX"), full);
  EXPECT_GT(runs, 8);
}

TEST(List, ThreadsListAtOnce) {
  qt::host_io h;
  h.on("GET", page_url("/torrents", 1), 200, qt::page_of(300, "t"));
  h.on("GET", page_url("/downloads", 1), 200, qt::page_of(200, "d"));
  h.on("GET", info_url("X"), 200, R"({"status":"s","files":[{"id":1,"path":"/a"}]})");
  const char *folders[] = {"torrents", "downloads", "tX", ""};
  std::string want[4];
  // The expected documents are made one after another before any thread starts, so the threads can
  // be held to an undisturbed answer.
  for (int i = 0; i < 4; ++i) want[i] = list(h, folders[i]).out;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&, i] {
      const std::string s = qt::settings();
      for (int k = 0; k < 10; ++k) {
        // The null buffer forces the answer through the thread's own result. All four threads
        // share one host, and each must read back its own folder's document in every round, never
        // that of a neighbour.
        EXPECT_EQ(mivo_get()->list(h.io(), s.c_str(), folders[i], nullptr, 0), MIVO_E_BUFFER);
        EXPECT_EQ(qt::thread_result(), want[i]);
      }
    });
  // The threads hold references to the host and the expected strings, so they must end before
  // these go out of scope.
  for (auto &t : ts) t.join();
}

// ---------------------------------------------------------------------------
// The flat interface over the fake.

class FlatList : public qt::fake_selected {};

TEST_F(FlatList, PagesAndFolders) {
  const std::string s = qt::settings();
  const std::string p1 = page_url("/torrents", 1), p2 = page_url("/torrents", 2);
  ASSERT_EQ(quor_fake_set("GET", p1.c_str(), 200, qt::page_of(5000, "t").c_str()), 0);
  ASSERT_EQ(quor_fake_set("GET", p2.c_str(), 204, ""), 0);
  // Unlike the handler table, the flat call reports success when it is given no buffer. The
  // document is then read with quor_result_json, and the error text stays empty.
  EXPECT_EQ(quor_list(s.c_str(), "torrents", nullptr, 0), MIVO_OK);
  EXPECT_EQ(items_of(quor_result_json()).size(), 5000u);
  EXPECT_STREQ(quor_last_error(), "");
  EXPECT_EQ(quor_fake_calls("GET", p1.c_str()), 1);
  EXPECT_EQ(quor_fake_calls("GET", p2.c_str()), 1);
  // Null for method and URL counts all calls: the two pages and nothing else.
  EXPECT_EQ(quor_fake_calls(nullptr, nullptr), 2);
  EXPECT_STREQ(quor_fake_last_url(), p2.c_str());

  // The folder id of a listed torrent lists its files.
  std::vector<item> v = items_of(quor_result_json());
  // The locator is "t" plus the id, and the info address takes the bare id, so the first character
  // is dropped: "tt7" becomes "t7".
  const std::string info = info_url(v[7].locator.substr(1));
  ASSERT_EQ(
      quor_fake_set("GET", info.c_str(), 200,
                    R"({"status":"downloaded","files":[{"id":1,"path":"/a.mkv","bytes":3}]})"),
      0);
  char out[512];
  // The locator goes back in unchanged as the folder, the same way a host would walk from the list
  // into a torrent.
  EXPECT_EQ(quor_list(s.c_str(), v[7].locator.c_str(), out, sizeof out), MIVO_OK);
  EXPECT_STREQ(
      out,
      R"([{"name":"/a.mkv","path":"/a.mkv","folder":false,"size":3,"fileid":1,"id":"/a.mkv"}])");

  // An unscripted page is the fake's 404.
  EXPECT_EQ(quor_list(s.c_str(), "downloads", out, sizeof out), MIVO_E_NOTFOUND);
  EXPECT_STREQ(quor_last_error(), "downloads answered HTTP 404");
  EXPECT_STREQ(out, "{\"error\":\"downloads answered HTTP 404\"}");
  // A name that starts with neither 't' nor 'T' and is no list name is refused. It shares the
  // status of the 404 above, so the message is what tells the two apart.
  EXPECT_EQ(quor_list(s.c_str(), "nope", out, sizeof out), MIVO_E_NOTFOUND);
  EXPECT_STREQ(quor_last_error(), "no such folder: nope");
  // The root still works after two failures, which shows that an earlier error does not carry over
  // into the next call.
  EXPECT_EQ(quor_list(s.c_str(), "", out, sizeof out), MIVO_OK);
  EXPECT_STREQ(out, k_root);
}

}  // namespace
