// The torrent record parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "real_answers.h"
#include "support.h"

namespace {

// Feeds JSON bodies to quor_parse_torrent and checks the record, return code and message that come
// back. torrent_guard holds a zeroed record and a message buffer, hands both to the parser and
// frees the record when it leaves scope, so each parse gets a guard of its own. is_empty states
// what a failed parse or a free must leave behind. The Pairing suite builds its answers with pack,
// links and many_links_answer and checks the paired flag against a table, and the last test
// repeats one parse under failing allocations.
struct torrent_guard {
  quor_torrent t = {};
  char msg[256] = {};
  ~torrent_guard() { quor_torrent_free(&t); }
  int parse(const std::string &body) {
    return quor_parse_torrent(body.data(), body.size(), &t, msg, sizeof msg);
  }
};

// The id has to be 0 here, which tells an emptied record from a parsed one without a usable id: a
// successful parse of {"status":"s"} gives -1.
bool is_empty(const quor_torrent &t) {
  return !t.status && !t.filename && t.id == 0 && !t.files.v && t.files.n == 0 &&
         t.files.cap == 0 && !t.links && t.nlinks == 0 && !t.json;
}

// Ids count from 1 while paths and byte counts start at 0: files_of(2) gives id 1 with /f0.mkv and
// 0 bytes, then id 2 with /f1.mkv and 1 byte. The extra text is pasted inside each object after
// the bytes member, so it must start with a comma. With n at 0 the result is [].
std::string files_of(int n, const char *extra = "") {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    if (i) s += ",";
    s += "{\"id\":" + std::to_string(i + 1) + ",\"path\":\"/f" + std::to_string(i) +
         ".mkv\",\"bytes\":" + std::to_string(i) + extra + "}";
  }
  return s + "]";
}

TEST(ParseTorrent, WorkedExample) {
  const std::string body =
      R"({"id":"AB12","filename":"Show.S01","status":"downloaded","files":[{"id":1,"path":"/Show.S01/E01.mkv","bytes":350000000,"selected":true},{"id":2,"path":"/Show.S01/info.nfo","bytes":900,"selected":false}],"links":["dl/1"]})";
  torrent_guard g;
  ASSERT_EQ(g.parse(body), MIVO_OK);
  EXPECT_STREQ(g.t.status, "downloaded");
  EXPECT_STREQ(g.t.filename, "Show.S01");
  // AB12 is a string without leading digits, so it reads as 0 and not as -1, the value for an
  // absent id.
  EXPECT_EQ(g.t.id, 0);
  ASSERT_EQ(g.t.files.n, 2u);
  // The capacity is 16 with just two files stored, so a loop over the array has to stop at n.
  EXPECT_EQ(g.t.files.cap, 16u);
  EXPECT_EQ(g.t.files.v[0].id, 1);
  EXPECT_STREQ(g.t.files.v[0].path, "/Show.S01/E01.mkv");
  EXPECT_EQ(g.t.files.v[0].bytes, 350000000);
  EXPECT_EQ(g.t.files.v[0].selected, 1);
  EXPECT_EQ(g.t.files.v[1].id, 2);
  EXPECT_STREQ(g.t.files.v[1].path, "/Show.S01/info.nfo");
  EXPECT_EQ(g.t.files.v[1].bytes, 900);
  EXPECT_EQ(g.t.files.v[1].selected, 0);
  ASSERT_EQ(g.t.nlinks, 1u);
  EXPECT_STREQ(g.t.links[0], "dl/1");
  // The body is compact, and json must match it byte for byte, member order included.
  EXPECT_EQ(std::string(g.t.json), body);
  // The record is freed here, once more after the check and a third time by the guard, so a free
  // has to reset the pointers and counts it has released.
  quor_torrent_free(&g.t);
  EXPECT_TRUE(is_empty(g.t));
  quor_torrent_free(&g.t);
}

// A string id is read as its leading integer: "42abc" gives 42, "AB12" gives 0, and twenty nines
// stop at the largest signed value. A number has to be an integer; 18446744073709551615 is 2^64 -
// 1 and wraps to -1 when stored as signed. Any other type in the table, or no id, gives -1.
TEST(ParseTorrent, TorrentId) {
  struct {
    const char *id;
    long long want;
  } cases[] = {{"42", 42},
               {"\"42\"", 42},
               {"\"42abc\"", 42},
               {"\"AB12\"", 0},
               {"\" -7x\"", -7},
               {"null", -1},
               {"true", -1},
               {"4.5", -1},
               {"-9", -9},
               {"\"99999999999999999999\"", 9223372036854775807LL},
               {"18446744073709551615", -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    torrent_guard g;
    // The status keeps the body recognisable, as an id alone fails the parse. That lets a row with
    // an unusable id still expect MIVO_OK.
    EXPECT_EQ(g.parse(std::string("{\"status\":\"s\",\"id\":") + c.id + "}"), MIVO_OK);
    EXPECT_EQ(g.t.id, c.want);
  }
  torrent_guard g;
  ASSERT_EQ(g.parse("{\"status\":\"s\"}"), MIVO_OK);
  EXPECT_EQ(g.t.id, -1);
}

// A file is kept when its path is a string and its id is a string or a non-negative integer;
// otherwise it is dropped without failing the parse. Missing or mistyped bytes give -1, and a
// missing selected gives 0. Of two members with the same key the first counts.
TEST(ParseTorrent, Files) {
  struct {
    const char *file;
    bool kept;
    long long id, bytes;
    int selected;
  } cases[] = {
      {R"({"id":3,"path":"p","bytes":10,"selected":true})", true, 3, 10, 1},
      {R"({"id":"4","path":"p"})", true, 4, -1, 0},
      {R"({"id":"x4","path":"p"})", true, 0, -1, 0},
      // The service's own form is the integer 0 or 1; any other integer but
      // 0 counts as set too, no other type does.
      {R"({"id":0,"path":"","selected":1})", true, 0, -1, 1},
      {R"({"id":1,"path":"p","selected":2})", true, 1, -1, 1},
      {R"({"id":1,"path":"p","selected":-1})", true, 1, -1, 1},
      {R"({"id":1,"path":"p","selected":18446744073709551615})", true, 1, -1, 1},
      {R"({"id":1,"path":"p","selected":-0})", true, 1, -1, 0},
      {R"({"id":1,"path":"p","selected":1.0})", true, 1, -1, 0},
      {R"({"id":1,"path":"p","selected":1e0})", true, 1, -1, 0},
      {R"({"id":1,"path":"p","selected":null})", true, 1, -1, 0},
      {R"({"id":1,"path":"p","selected":{"v":1}})", true, 1, -1, 0},
      {R"({"id":1,"path":"p","selected":[1]})", true, 1, -1, 0},
      {R"({"id":1,"path":"p","selected":"1"})", true, 1, -1, 0},
      {R"({"id":1,"path":"p","selected":0})", true, 1, -1, 0},
      {R"({"id":1,"path":"p","selected":false,"bytes":"9"})", true, 1, -1, 0},
      {R"({"id":1,"path":"p","bytes":2.5})", true, 1, -1, 0},
      {R"({"id":1,"path":"p","path":"q","selected":true,"selected":false})", true, 1, -1, 1},
      {R"({"id":-1,"path":"p"})", false, 0, 0, 0},
      {R"({"path":"p"})", false, 0, 0, 0},
      {R"({"id":1.0,"path":"p"})", false, 0, 0, 0},
      {R"({"id":1,"path":5})", false, 0, 0, 0},
      {R"({"id":1})", false, 0, 0, 0},
      {R"([1,"p"])", false, 0, 0, 0},
      {R"("p")", false, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    torrent_guard g;
    EXPECT_EQ(g.parse(std::string("{\"status\":\"s\",\"files\":[") + c.file + "]}"), MIVO_OK);
    EXPECT_EQ(g.t.files.n, c.kept ? 1u : 0u);
    // The count check above does not stop the test, so this line keeps the checks below from
    // reading v[0] when no file was stored.
    if (!c.kept || g.t.files.n != 1) continue;
    EXPECT_EQ(g.t.files.v[0].id, c.id);
    EXPECT_EQ(g.t.files.v[0].bytes, c.bytes);
    EXPECT_EQ(g.t.files.v[0].selected, c.selected);
  }
}

TEST(ParseTorrent, FileBound) {
  torrent_guard ok;
  // The body has no status: a usable file is enough to make it recognisable.
  ASSERT_EQ(ok.parse("{\"files\":" + files_of(65536) + "}"), MIVO_OK);
  EXPECT_EQ(ok.t.files.n, 65536u);
  EXPECT_EQ(ok.t.files.cap, 65536u);
  EXPECT_STREQ(ok.t.files.v[65535].path, "/f65535.mkv");
  torrent_guard over;
  // One file over the bound fails the whole parse. The list is not cut to the first 65536, and
  // is_empty below confirms that none of them stay in the record.
  EXPECT_EQ(over.parse("{\"status\":\"s\",\"files\":" + files_of(65537) + "}"), MIVO_E_PROTOCOL);
  EXPECT_STREQ(over.msg, "torrent has more than 65536 files");
  EXPECT_TRUE(is_empty(over.t));
  // The bound counts elements, usable or not.
  std::string junk = "[";
  // The loop includes 65536, so the array holds 65537 zeros, one over the bound, though a zero
  // would never be kept as a file.
  for (int i = 0; i <= 65536; ++i) junk += i ? ",0" : "0";
  torrent_guard j;
  EXPECT_EQ(j.parse("{\"status\":\"s\",\"files\":" + junk + "]}"), MIVO_E_PROTOCOL);
  EXPECT_STREQ(j.msg, "torrent has more than 65536 files");
}

// Too many links are cut, unlike too many files: of 5000 the first 4096 stay, l0 to l4095, and the
// parse succeeds.
TEST(ParseTorrent, Links) {
  std::string many = "[";
  for (int i = 0; i < 5000; ++i) many += (i ? ",\"l" : "\"l") + std::to_string(i) + "\"";
  many += "]";
  torrent_guard g;
  ASSERT_EQ(g.parse("{\"links\":" + many + "}"), MIVO_OK);
  ASSERT_EQ(g.t.nlinks, 4096u);
  EXPECT_STREQ(g.t.links[0], "l0");
  EXPECT_STREQ(g.t.links[4095], "l4095");
  torrent_guard mixed;
  // Elements that are not strings are skipped and the rest close up, so "b" moves from position 4
  // to 1. An empty string is still a string and is kept.
  ASSERT_EQ(mixed.parse(R"({"links":[1,"a",null,{"x":1},"b",2.5,""]})"), MIVO_OK);
  ASSERT_EQ(mixed.t.nlinks, 3u);
  EXPECT_STREQ(mixed.t.links[0], "a");
  EXPECT_STREQ(mixed.t.links[1], "b");
  EXPECT_STREQ(mixed.t.links[2], "");
  torrent_guard none;
  // With no string among the links the pointer stays null. The status is needed here, because such
  // links do not make a body recognisable.
  ASSERT_EQ(none.parse(R"({"status":"s","links":[1,2]})"), MIVO_OK);
  EXPECT_EQ(none.t.nlinks, 0u);
  EXPECT_EQ(none.t.links, nullptr);
}

// Whether the links pair one to one with the selected files: what lets the
// torrent folder and the pipeline hand a file its own link.
struct pairing_case {
  const char *name;
  std::string body;
  int paired;
};
// GoogleTest finds this overload through the namespace of pairing_case, so it has to stay beside
// the type. A failing row then shows its name and not a dump of the whole struct.
void PrintTo(const pairing_case &c, std::ostream *os) { *os << c.name; }

// The selected argument is raw JSON text, not a value: "1" and "true" go in unquoted, and a caller
// that wants a JSON string passes the quotes as well.
std::vector<qt::rd_file> pack(int n, const char *selected = "1") {
  std::vector<qt::rd_file> v;
  for (int i = 1; i <= n; ++i)
    v.push_back(
        {std::to_string(i), "/Show.S01/Show.S01E0" + std::to_string(i) + ".mkv", 100, selected});
  return v;
}
// Each element is finished JSON text with its quotes, which lets a case swap one for a bare
// number.
std::vector<std::string> links(int n) {
  std::vector<std::string> v;
  for (int i = 1; i <= n; ++i) v.push_back(qt::rd_str(qt::rd_link("L" + std::to_string(i))));
  return v;
}
std::string many_links_answer(int nfiles, int nlinks) {
  std::vector<qt::rd_file> files;
  std::vector<std::string> l;
  for (int i = 0; i < nfiles; ++i)
    files.push_back(qt::rd_file_of(i, "/f" + std::to_string(i) + ".mkv", 1, true));
  for (int i = 0; i < nlinks; ++i) l.push_back(qt::rd_str(qt::rd_link("L" + std::to_string(i))));
  return qt::rd_info("T", "downloaded", files, l);
}

// Each row gives a whole answer and the paired flag expected for it. The parse itself succeeds in
// all of them, so a mismatch between links and files shows in the flag alone.
std::vector<pairing_case> pairing_cases() {
  std::vector<qt::rd_file> mixed = pack(3);
  // With the second of three files unselected, two links pair with files 1 and 3, and one link is
  // too few.
  mixed[1].selected = "0";
  // Two selected files remain after the drop and the row gives two links, so the numbers agree.
  // The flag must still be 0, since the links may belong to the dropped file.
  std::vector<qt::rd_file> lost = pack(3);
  lost[0].id = "";  // dropped, and it was selected
  // The negative id drops this file too, but it was not selected and so had no link to lose. The
  // two left still pair with two links.
  std::vector<qt::rd_file> lost_unselected = pack(3);
  lost_unselected[0].id = "-4";
  lost_unselected[0].selected = "0";
  std::vector<std::string> odd = links(3);
  // The list is now L1, 7, L3: three elements of which two are strings.
  odd[1] = "7";
  return {
      {"downloaded", qt::rd_info("T", "downloaded", pack(3), links(3)), 1},
      {"unselected_file_between", qt::rd_info("T", "downloaded", mixed, links(2)), 1},
      {"older_true_form", qt::rd_info("T", "downloaded", pack(2, "true"), links(2)), 1},
      {"downloading", qt::rd_info("T", "downloading", pack(3), {}), 0},
      {"archive_one_link_three_files", qt::rd_info("T", "downloaded", pack(3), links(1)), 0},
      {"more_links_than_files", qt::rd_info("T", "downloaded", pack(2), links(3)), 0},
      {"fewer_links_than_selected", qt::rd_info("T", "downloaded", mixed, links(1)), 0},
      {"a_link_not_a_string", qt::rd_info("T", "downloaded", pack(3), odd), 0},
      // Its strings match the selected files in number, not in position.
      {"a_link_not_a_string_among_as_many", qt::rd_info("T", "downloaded", pack(2), odd), 0},
      {"selected_as_string", qt::rd_info("T", "downloaded", pack(2, "\"1\""), links(2)), 0},
      {"nothing_selected", qt::rd_info("T", "downloaded", pack(2, "0"), links(2)), 0},
      {"a_selected_file_dropped", qt::rd_info("T", "downloaded", lost, links(2)), 0},
      {"an_unselected_file_dropped", qt::rd_info("T", "downloaded", lost_unselected, links(2)), 1},
      {"links_not_an_array",
       R"({"status":"downloaded","files":[{"id":1,"path":"p","selected":1}],"links":"L"})", 0},
      {"links_at_the_bound", many_links_answer(4096, 4096), 1},
      // The first 4096 links are kept and would match 4096 files in number.
      {"links_beyond_the_bound", many_links_answer(4096, 4097), 0},
  };
}

class Pairing : public ::testing::TestWithParam<pairing_case> {};

TEST_P(Pairing, LinksPairWithTheSelectedFiles) {
  torrent_guard g;
  ASSERT_EQ(g.parse(GetParam().body), MIVO_OK) << g.msg;
  EXPECT_EQ(g.t.paired, GetParam().paired);
  // Without pairing the two counts may differ or agree by chance, so there is nothing more to
  // check.
  if (!g.t.paired) return;
  size_t selected = 0;
  // A set flag promises one link for each selected file, so walking both lists in order must use
  // them up together.
  for (size_t i = 0; i < g.t.files.n; ++i) selected += g.t.files.v[i].selected ? 1 : 0;
  EXPECT_EQ(selected, g.t.nlinks);
}

INSTANTIATE_TEST_SUITE_P(Answers, Pairing, ::testing::ValuesIn(pairing_cases()), qt::row_name());

// An id does not count as a recognisable field, and neither do members of the wrong type, a files
// array whose entries are all dropped or links without a string. The trailing comma shows that the
// JSON is read strictly.
TEST(ParseTorrent, Failures) {
  struct {
    const char *body;
    const char *msg;
  } cases[] = {
      {R"({"id":"AB12"})", "torrents/info carries no recognisable fields"},
      {R"({"status":5,"filename":null,"files":[{"id":-1,"path":"p"}],"links":[3]})",
       "torrents/info carries no recognisable fields"},
      {R"({"files":{"id":1,"path":"p"}})", "torrents/info carries no recognisable fields"},
      {R"([{"status":"downloaded"}])", "torrents/info is not a JSON object"},
      {"not json", "torrents/info is not a JSON object"},
      {R"({"status":"s",})", "torrents/info is not a JSON object"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    torrent_guard g;
    EXPECT_EQ(g.parse(c.body), MIVO_E_PROTOCOL);
    EXPECT_STREQ(g.msg, c.msg);
    EXPECT_TRUE(is_empty(g.t));
  }
  torrent_guard alone;
  EXPECT_EQ(alone.parse(R"({"status":"downloaded"})"), MIVO_OK);
  EXPECT_EQ(alone.t.files.n, 0u);
  // Length 0 comes with a real pointer and length 5 with a null one, so either condition alone
  // must be reported as an empty body, before any JSON is read.
  for (size_t len : {size_t{0}, size_t{5}}) {
    torrent_guard e;
    EXPECT_EQ(quor_parse_torrent(len ? nullptr : "{}", len, &e.t, e.msg, sizeof e.msg),
              MIVO_E_PROTOCOL);
    EXPECT_STREQ(e.msg, "torrents/info returned an empty body");
  }
}

TEST(ParseTorrent, HostileStringsSurviveTheWriteBack) {
  const std::string body =
      R"({"filename":"q\"b\\s\u0001\u0000z\u00e9\ud83d\ude00","files":[{"id":1,"path":"a\"\n"}]})";
  torrent_guard g;
  ASSERT_EQ(g.parse(body), MIVO_OK);
  EXPECT_STREQ(g.t.filename, "q\"b\\s\x01");  // a C string ends at the NUL
  EXPECT_STREQ(g.t.files.v[0].path, "a\"\n");
  EXPECT_TRUE(qt::json_valid(g.t.json));
  torrent_guard again;
  // The JSON is passed on as a C string, so a raw NUL in it would cut the body short here. Parsing
  // it again must give the same text.
  ASSERT_EQ(again.parse(g.t.json), MIVO_OK);
  EXPECT_STREQ(again.t.json, g.t.json);
}

// Twenty files exceed the capacity of 16 seen with two files, so the run also covers a larger file
// array. Each file is selected and there are twenty links, which makes paired 1 on success.
TEST(ParseTorrent, OutOfMemoryLeavesTheRecordEmpty) {
  qt::alloc_disarm d;
  std::string twenty = "[";
  // The closing bracket is left off here and added together with the end of the body.
  for (int i = 0; i < 20; ++i) twenty += (i ? ",\"l" : "\"l") + std::to_string(i) + "\"";
  const std::string body =
      "{\"status\":\"s\",\"filename\":\"f\",\"files\":" + files_of(20, ",\"selected\":1") +
      ",\"links\":" + twenty + "]}";
  int runs = qt::alloc_sweep(
      [&] {
        torrent_guard g;
        int rc = g.parse(body);
        // Either the parse fails and leaves nothing, or it succeeds with the full record. A
        // success with fewer files or links would mean that a failed allocation went unreported.
        if (rc != 0) {
          EXPECT_TRUE(std::string(g.msg) == "out of memory" ||
                      std::string(g.msg) == "out of memory serialising the torrent")
              << g.msg;
          EXPECT_TRUE(is_empty(g.t));
        } else {
          EXPECT_EQ(g.t.files.n, 20u);
          EXPECT_EQ(g.t.nlinks, 20u);
          EXPECT_EQ(g.t.paired, 1);
        }
        return rc;
      },
      [](int rc, int n) { EXPECT_EQ(rc, MIVO_E_PROTOCOL) << n; });
  // This is a floor, not an exact count: it catches a sweep that ends after the first few
  // allocations.
  EXPECT_GT(runs, 25);
}

}  // namespace
