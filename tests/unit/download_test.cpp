// The download pipeline, end to end through scripted transports.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "host_io.h"
#include "real_answers.h"
#include "support.h"

namespace {

const std::string k_key = "KEY123";
const std::string k_settings = "{\"APIKey\":\"" + k_key + "\"}";
const std::string k_base = "https://api.real-debrid.com/rest/1.0";
const std::string k_hex40 = "0123456789abcdef0123456789abcdef01234567";
const std::string k_magnet = "magnet:?xt=urn:btih:" + k_hex40 + "&dn=Show Name";
const std::string k_form = "application/x-www-form-urlencoded";
const char *k_not_ready_path =
    "the transfer never became ready; the legacy returned the largest file's path";
const char *k_not_ready_empty = "the transfer never became ready and holds no files";

std::string enc(const std::string &s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string o;
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      o += static_cast<char>(c);
    } else {
      o += '%';
      o += hex[c >> 4];
      o += hex[c & 15];
    }
  }
  return o;
}

std::string add_magnet_url(const std::string &m) {
  return k_base + "/torrents/addMagnet?auth_token=" + k_key + "&magnet=" + enc(m);
}
std::string add_torrent_url() { return k_base + "/torrents/addTorrent?auth_token=" + k_key; }
std::string info_url(const std::string &tid = "ABC") {
  return k_base + "/torrents/info/" + tid + "?auth_token=" + k_key;
}
std::string select_url(const std::string &tid = "ABC") {
  return k_base + "/torrents/selectFiles/" + tid + "?auth_token=" + k_key;
}
std::string delete_url(const std::string &tid = "ABC") {
  return k_base + "/torrents/delete/" + tid + "?auth_token=" + k_key;
}
std::string unrestrict_url(const std::string &link) {
  return k_base + "/unrestrict/link?auth_token=" + k_key + "&link=" + enc(link);
}

// One request as the transport saw it: "METHOD url", and for a POST its
// content type and body.
std::string get(const std::string &url) { return "GET " + url; }
std::string post(const std::string &url, const std::string &body,
                 const std::string &ctype = k_form) {
  return "POST " + url + " [" + ctype + "] " + body;
}

// The shared recording host transport, keyed by the request texts above:
// answers of one request are served in order and the last one repeats;
// unscripted requests answer 404. It also fails the test for any transport
// buffer that does not come back exactly once.
class script_io {
 public:
  script_io &on(const std::string &req, long code, const std::string &body) {
    size_t sp = req.find(' ');
    h_.on(req.substr(0, sp), req.substr(sp + 1), code, body);
    return *this;
  }
  script_io &fail(const std::string &req, const std::string &err) {
    size_t sp = req.find(' ');
    h_.fail(req.substr(0, sp), req.substr(sp + 1), err.c_str());
    return *this;
  }
  const brenvik_io *io() const { return h_.io(); }
  std::vector<std::string> log() const {
    std::vector<std::string> v;
    for (const auto &r : h_.requests())
      v.push_back(r.method == "GET" ? get(r.url) : post(r.url, r.body, r.ctype));
    return v;
  }

 private:
  qt::host_io h_;
};

// Keys of script_io::on for a POST (the body is recorded, not matched).
std::string route_post(const std::string &url) { return "POST " + url; }

std::string download_request(const std::string &link, const std::string &more = "") {
  std::string j = "{\"Link\":\"";
  for (char c : link) {
    if (c == '"' || c == '\\') j += '\\';
    j += c;
  }
  return j + "\"" + more + "}";
}

struct outcome {
  int rc;
  std::string out;     // the caller's buffer
  std::string result;  // the thread's last result
  std::string error;   // the thread's last error
};

// Runs the handler's download with writes allowed.
outcome run(script_io &io, const std::string &request, int writes = 1) {
  quor_allow_writes(writes);
  std::vector<char> out(1 << 16, '#');
  outcome o;
  o.rc = mivo_get()->download(io.io(), k_settings.c_str(), request.c_str(), out.data(),
                              static_cast<int>(out.size()));
  o.out = out.data();
  o.result = quor_thread_result() ? quor_thread_result() : "";
  o.error = quor_thread_error() ? quor_thread_error() : "";
  quor_allow_writes(0);
  if (!o.result.empty()) {
    EXPECT_TRUE(qt::json_valid(o.result)) << o.result;
  }
  EXPECT_TRUE(qt::json_valid(o.out)) << o.out;
  return o;
}

void expect_error(const outcome &o, int rc, const std::string &msg) {
  EXPECT_EQ(o.rc, rc) << o.error;
  EXPECT_EQ(o.error, msg);
}

// The library's own words for a service error number, as the decoder adds them.
std::string described(int code) {
  const char *d = quor_error_message(code);
  return d ? std::string(" \xe2\x80\x94 ") + d : "";
}
std::string decoded_bad_token() { return "bad_token (error_code 8, HTTP 401)" + described(8); }

const std::string k_add = "{\"id\":\"ABC\",\"uri\":\"https://h/t/ABC\"}";
// Files 2 and 3 are equally largest: 2 comes first and wins.
const std::string k_files =
    "\"files\":[{\"id\":1,\"path\":\"/a.nfo\",\"bytes\":10},"
    "{\"id\":2,\"path\":\"/Movie.mkv\",\"bytes\":700},"
    "{\"id\":3,\"path\":\"/Movie.sample.mkv\",\"bytes\":700}]";
const std::string k_info_new = "{\"id\":\"ABC\",\"status\":\"waiting_files_selection\"," +
                               k_files + ",\"links\":[]}";
const std::string k_info_queued =
    "{\"id\":\"ABC\",\"status\":\"queued\"," + k_files + ",\"links\":[]}";
const std::string k_link1 = "https://rd.example/d/L1";
const std::string k_info_ready = "{\"id\":\"ABC\",\"status\":\"downloaded\"," + k_files +
                                 ",\"links\":[\"" + k_link1 + "\"]}";
const std::string k_unrestricted =
    "{\"download\":\"https://cdn.example/x/Movie.mkv\",\"filename\":\"Movie.mkv\","
    "\"filesize\":734003200}";
const std::string k_instant =
    "{\"InstantURL\":\"https://cdn.example/x/Movie.mkv\",\"InstantName\":\"Movie.mkv\","
    "\"InstantSize\":734003200,\"Payload\":" + k_add + "}";
const std::string k_fallback = "{\"FallbackPath\":\"/Movie.mkv\",\"Payload\":" + k_add + "}";

// A magnet transfer that the service already holds complete.
void ready_magnet(script_io &io) {
  io.on(route_post(add_magnet_url(k_magnet)), 201, k_add)
      .on(get(info_url()), 200, k_info_new)
      .on(get(info_url()), 200, k_info_ready)
      .on(route_post(select_url()), 204, "")
      .on(route_post(unrestrict_url(k_link1)), 200, k_unrestricted);
}

const std::vector<std::string> k_ready_requests = {
    post(add_magnet_url(k_magnet), "magnet=" + enc(k_magnet)),
    get(info_url()),
    post(select_url(), "files=2"),
    get(info_url()),
    post(unrestrict_url(k_link1), "link=" + enc(k_link1)),
};

TEST(Download, MagnetReadyGivesTheInstantDocument) {
  script_io io;
  ready_magnet(io);
  outcome o = run(io, download_request(k_magnet));
  EXPECT_EQ(o.rc, MIVO_OK) << o.error;
  EXPECT_EQ(o.out, k_instant);
  EXPECT_EQ(o.result, k_instant);
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(io.log(), k_ready_requests);
}

TEST(Download, WritesRefusedBeforeAnything) {
  script_io io;
  ready_magnet(io);
  // Not even an unusable request is looked at.
  outcome o = run(io, "not json", 0);
  expect_error(o, MIVO_E_REFUSED_WRITE,
               "download() adds transfers to the account; call quor_allow_writes(1) first");
  EXPECT_TRUE(io.log().empty());
  o = run(io, download_request(k_magnet), 0);
  EXPECT_EQ(o.rc, MIVO_E_REFUSED_WRITE);
  EXPECT_TRUE(io.log().empty());
  // Any nonzero value allows, 0 refuses again.
  o = run(io, download_request(k_magnet), -3);
  EXPECT_EQ(o.rc, MIVO_OK) << o.error;
  size_t sent = io.log().size();
  o = run(io, download_request(k_magnet), 0);
  EXPECT_EQ(o.rc, MIVO_E_REFUSED_WRITE);
  EXPECT_EQ(io.log().size(), sent);
}

TEST(Download, BadRequestSendsNothing) {
  script_io io;
  outcome o = run(io, "{\"Link\":\"\"}");
  expect_error(o, MIVO_E_CONFIG, "config has no Link");
  o = run(io, "[]");
  expect_error(o, MIVO_E_CONFIG, "config is not a JSON object");
  EXPECT_TRUE(io.log().empty());
}

// The link answers with a magnet link: its first line alone is added.
TEST(Download, LinkAnsweringWithAMagnetLine) {
  const std::string link = "https://site.example/get?id=7";
  const std::string magnet = "magnet:?xt=urn:btih:" + k_hex40;
  for (const char *tail : {"", "\r\nmore text", "\nmagnet:?xt=urn:btih:other"}) {
    script_io io;
    io.on(get(link), 302, magnet + tail)
        .on(route_post(add_magnet_url(magnet)), 201, k_add)
        .on(get(info_url()), 200, k_info_new)
        .on(get(info_url()), 200, k_info_ready)
        .on(route_post(select_url()), 204, "")
        .on(route_post(unrestrict_url(k_link1)), 200, k_unrestricted);
    outcome o = run(io, download_request(link));
    EXPECT_EQ(o.rc, MIVO_OK) << o.error;
    EXPECT_EQ(o.out, k_instant);
    ASSERT_GE(io.log().size(), 2u);
    EXPECT_EQ(io.log()[0], get(link));
    EXPECT_EQ(io.log()[1], post(add_magnet_url(magnet), "magnet=" + enc(magnet))) << tail;
    EXPECT_EQ(io.log().size(), 6u);
  }
}

TEST(Download, LinkAnsweringWithTorrentBytes) {
  const std::string link = "https://site.example/t.torrent";
  const std::string bytes = "d8:announce13:http://tr/ann4:infod4:name1:x6:lengthi5eee";
  script_io io;
  io.on(get(link), 200, bytes)
      .on(route_post(add_torrent_url()), 201, "{\"id\":\"ABC\"}")
      .on(get(info_url()), 200, k_info_new)
      .on(get(info_url()), 200, k_info_queued)
      .on(route_post(select_url()), 204, "");
  outcome o = run(io, download_request(link));
  expect_error(o, MIVO_E_NOTFOUND, k_not_ready_path);
  EXPECT_EQ(o.result, "{\"FallbackPath\":\"/Movie.mkv\",\"Payload\":{\"id\":\"ABC\"}}");
  EXPECT_EQ(o.out, "{\"error\":\"" + std::string(k_not_ready_path) + "\"}");
  const std::vector<std::string> want = {
      get(link),
      post(add_torrent_url(), bytes, "application/x-bittorrent"),
      get(info_url()),
      post(select_url(), "files=2"),
      get(info_url()),
      get(info_url()),
  };
  EXPECT_EQ(io.log(), want);
}

// Neither a magnet line nor a .torrent file; the link's own status is not
// looked at. Only the link's GET is made.
TEST(Download, LinkAnsweringNeither) {
  const std::string link = "https://site.example/page";
  struct {
    long code;
    std::string body;
  } cases[] = {
      {200, "hello"},
      {404, "<html><body>Not Found</body></html>"},
      {200, ""},
      {200, "magnet:?xt=urn:btih:tooshort\r\nmagnet:?xt=urn:btih:" + k_hex40},
      {200, "MAGNET:?xt=urn:btih:" + k_hex40},
      {200, "d4:info6:length"},  // too short for a metainfo file
      {200, "d4:info6:lengthi5e4:name1:xe"},  // no tracker and no file list
  };
  for (const auto &c : cases) {
    script_io io;
    io.on(get(link), c.code, c.body);
    outcome o = run(io, download_request(link));
    expect_error(o, MIVO_E_PROTOCOL, "Link is not a magnet, a redirect-to-magnet or a torrent file");
    EXPECT_EQ(io.log(), std::vector<std::string>{get(link)}) << c.body;
    EXPECT_EQ(o.result, "");
  }
}

TEST(Download, LinkThatCannotBeFetched) {
  const std::string link = "https://site.example/x";
  script_io io;
  io.fail(get(link), "connection refused\nmore");
  outcome o = run(io, download_request(link));
  expect_error(o, MIVO_E_NETWORK, "GET " + link + ": connection refused");
}

TEST(Download, NotReadySingleFileGivesTheFallback) {
  script_io io;
  io.on(route_post(add_magnet_url(k_magnet)), 201, k_add)
      .on(get(info_url()), 200, k_info_new)
      .on(get(info_url()), 200, k_info_queued)
      .on(route_post(select_url()), 204, "");
  outcome o = run(io, download_request(k_magnet));
  expect_error(o, MIVO_E_NOTFOUND, k_not_ready_path);
  EXPECT_EQ(o.result, k_fallback);
  const std::vector<std::string> want = {
      post(add_magnet_url(k_magnet), "magnet=" + enc(k_magnet)), get(info_url()),
      post(select_url(), "files=2"), get(info_url()), get(info_url()),
  };
  EXPECT_EQ(io.log(), want);
}

// "downloaded" without links is not ready; links without "downloaded" either.
TEST(Download, ReadyNeedsStatusAndLinks) {
  const std::string infos[] = {
      "{\"status\":\"downloaded\"," + k_files + ",\"links\":[]}",
      "{\"status\":\"Downloaded\"," + k_files + ",\"links\":[\"" + k_link1 + "\"]}",
      "{\"status\":\"downloading\"," + k_files + ",\"links\":[\"" + k_link1 + "\"]}",
  };
  for (const std::string &info : infos) {
    script_io io;
    io.on(route_post(add_magnet_url(k_magnet)), 201, k_add)
        .on(get(info_url()), 200, k_info_new)
        .on(get(info_url()), 200, info)
        .on(route_post(select_url()), 204, "");
    outcome o = run(io, download_request(k_magnet));
    expect_error(o, MIVO_E_NOTFOUND, k_not_ready_path);
    EXPECT_EQ(io.log().size(), 5u) << info;
  }
  // The single-file branch does not ask for files at the second read.
  script_io io;
  io.on(route_post(add_magnet_url(k_magnet)), 201, k_add)
      .on(get(info_url()), 200, k_info_new)
      .on(get(info_url()), 200, "{\"status\":\"downloaded\",\"links\":[\"" + k_link1 + "\"]}")
      .on(route_post(select_url()), 204, "")
      .on(route_post(unrestrict_url(k_link1)), 200, k_unrestricted);
  outcome o = run(io, download_request(k_magnet));
  EXPECT_EQ(o.rc, MIVO_OK) << o.error;
  EXPECT_EQ(o.out, k_instant);
}

TEST(Download, KeepInstantOnlySingleFile) {
  script_io io;
  io.on(route_post(add_magnet_url(k_magnet)), 201, k_add)
      .on(get(info_url()), 200, k_info_new)
      .on(get(info_url()), 200, k_info_queued)
      .on(get(info_url()), 404, "")  // gone after the delete
      .on(route_post(select_url()), 204, "")
      .on(get(delete_url()), 204, "");
  outcome o = run(io, download_request(k_magnet, ",\"KeepInstantOnly\":true"));
  expect_error(o, MIVO_E_NOTFOUND, k_not_ready_empty);
  EXPECT_EQ(o.result, "");
  const std::vector<std::string> want = {
      post(add_magnet_url(k_magnet), "magnet=" + enc(k_magnet)),
      get(info_url()),
      post(select_url(), "files=2"),
      get(info_url()),
      get(delete_url()),
      get(info_url()),
  };
  EXPECT_EQ(io.log(), want);
}

TEST(Download, KeepInstantOnlyReadyDeletesNothing) {
  script_io io;
  ready_magnet(io);
  io.on(get(delete_url()), 204, "");
  outcome o = run(io, download_request(k_magnet, ",\"KeepInstantOnly\":true"));
  EXPECT_EQ(o.rc, MIVO_OK) << o.error;
  EXPECT_EQ(io.log(), k_ready_requests);
}

TEST(Download, DeleteRefused) {
  struct {
    long code;
    std::string body;
    int rc;
    std::string msg;
  } cases[] = {
      {401, "{\"error\":\"bad_token\",\"error_code\":8}", MIVO_E_AUTH,
       "torrents/delete: " + decoded_bad_token()},
      {500, "oops", MIVO_E_NETWORK, "torrents/delete answered HTTP 500"},
  };
  for (const auto &c : cases) {
    script_io io;
    io.on(route_post(add_magnet_url(k_magnet)), 201, k_add)
        .on(get(info_url()), 200, k_info_new)
        .on(get(info_url()), 200, k_info_queued)
        .on(route_post(select_url()), 204, "")
        .on(get(delete_url()), c.code, c.body);
    outcome o = run(io, download_request(k_magnet, ",\"KeepInstantOnly\":true"));
    expect_error(o, c.rc, c.msg);
    EXPECT_EQ(io.log().size(), 5u);
  }
  script_io io;
  io.on(route_post(add_magnet_url(k_magnet)), 201, k_add)
      .on(get(info_url()), 200, k_info_new)
      .on(get(info_url()), 200, k_info_queued)
      .on(route_post(select_url()), 204, "")
      .fail(get(delete_url()), "reset");
  outcome o = run(io, download_request(k_magnet, ",\"KeepInstantOnly\":true"));
  expect_error(o, MIVO_E_NETWORK, "GET " + k_base + "/torrents/delete/ABC?auth_token=***: reset");
}

TEST(Download, NoFilesYetSingleFile) {
  const std::string empty = "{\"id\":\"ABC\",\"status\":\"magnet_conversion\",\"files\":[]}";
  for (bool keep : {false, true}) {
    script_io io;
    io.on(route_post(add_magnet_url(k_magnet)), 201, k_add)
        .on(get(info_url()), 200, empty)
        .on(get(delete_url()), 204, "");
    outcome o = run(io, download_request(k_magnet, keep ? ",\"KeepInstantOnly\":true" : ""));
    EXPECT_EQ(o.rc, MIVO_OK) << o.error;
    EXPECT_EQ(o.out, k_add);
    std::vector<std::string> want = {post(add_magnet_url(k_magnet), "magnet=" + enc(k_magnet)),
                                     get(info_url())};
    if (keep) want.push_back(get(delete_url()));
    EXPECT_EQ(io.log(), want);
  }
}

// Season pack: two video files and a text file; the requested episode is the
// second link's file.
const std::string k_pack_files =
    "\"files\":[{\"id\":4,\"path\":\"/Show.S01/Show.S01E02.mkv\",\"bytes\":300},"
    "{\"id\":7,\"path\":\"/Show.S01/Show.S01E03.MP4\",\"bytes\":500},"
    "{\"id\":9,\"path\":\"/Show.S01/notes.txt\",\"bytes\":900}]";
const std::string k_pack_new = "{\"status\":\"waiting_files_selection\"," + k_pack_files + "}";
const std::string k_pl1 = "https://rd.example/d/P1";
const std::string k_pl2 = "https://rd.example/d/P2";
const std::string k_pack_ready = "{\"status\":\"downloaded\"," + k_pack_files + ",\"links\":[\"" +
                                 k_pl1 + "\",\"" + k_pl2 + "\"]}";
const std::string k_pack_queued = "{\"status\":\"queued\"," + k_pack_files + "}";
const std::string k_season_req = ",\"FullSeason\":true,\"Season\":1,\"Episode\":3";

void season_pack(script_io &io, const std::string &second_info) {
  io.on(route_post(add_magnet_url(k_magnet)), 201, k_add)
      .on(get(info_url()), 200, k_pack_new)
      .on(get(info_url()), 200, second_info)
      .on(route_post(select_url()), 204, "")
      .on(route_post(unrestrict_url(k_pl1)), 200,
          "{\"download\":\"https://cdn.example/1\",\"filename\":\"Show.S01E02.mkv\",\"filesize\":300}")
      .on(route_post(unrestrict_url(k_pl2)), 200,
          "{\"download\":\"https://cdn.example/2\",\"filename\":\"Show.S01E03.mkv\",\"filesize\":500}");
}

TEST(Download, SeasonPackMatchingFileSecond) {
  script_io io;
  season_pack(io, k_pack_ready);
  outcome o = run(io, download_request(k_magnet, k_season_req));
  EXPECT_EQ(o.rc, MIVO_OK) << o.error;
  EXPECT_EQ(o.out,
            "{\"InstantURL\":\"https://cdn.example/2\",\"InstantName\":\"Show.S01E03.mkv\","
            "\"InstantSize\":500,\"Payload\":" + k_add + "}");
  const std::vector<std::string> want = {
      post(add_magnet_url(k_magnet), "magnet=" + enc(k_magnet)),
      get(info_url()),
      post(select_url(), "files=4,7"),
      get(info_url()),
      post(unrestrict_url(k_pl1), "link=" + enc(k_pl1)),
      post(unrestrict_url(k_pl2), "link=" + enc(k_pl2)),
  };
  EXPECT_EQ(io.log(), want);
}

// Without a file name the leaf of the link itself is read.
TEST(Download, SeasonPackNamesFromTheLink) {
  const std::string l1 = "https://rd.example/d/Show.S01E03.mkv";
  const std::string ready = "{\"status\":\"downloaded\"," + k_pack_files + ",\"links\":[\"" +
                            k_pl1 + "\",\"" + l1 + "\"]}";
  script_io io;
  io.on(route_post(add_magnet_url(k_magnet)), 201, k_add)
      .on(get(info_url()), 200, k_pack_new)
      .on(get(info_url()), 200, ready)
      .on(route_post(select_url()), 204, "")
      .on(route_post(unrestrict_url(k_pl1)), 200,
          "{\"download\":\"https://cdn.example/1\",\"filename\":\"Show.S01E02.mkv\"}")
      .on(route_post(unrestrict_url(l1)), 200, "{\"download\":\"https://cdn.example/3\"}");
  outcome o = run(io, download_request(k_magnet, k_season_req));
  EXPECT_EQ(o.rc, MIVO_OK) << o.error;
  EXPECT_EQ(o.out, "{\"InstantURL\":\"https://cdn.example/3\",\"InstantName\":null,"
                   "\"InstantSize\":-1,\"Payload\":" + k_add + "}");
}

TEST(Download, SeasonPackWithoutMatch) {
  // Season 2 is asked for; no link matches.
  const std::string req = ",\"FullSeason\":true,\"Season\":2,\"Episode\":3";
  script_io io;
  season_pack(io, k_pack_ready);
  outcome o = run(io, download_request(k_magnet, req));
  expect_error(o, MIVO_E_NOTFOUND, k_not_ready_path);
  // The largest file of the whole record, video or not.
  EXPECT_EQ(o.result, "{\"FallbackPath\":\"/Show.S01/notes.txt\",\"Payload\":" + k_add + "}");
  EXPECT_EQ(io.log().size(), 7u);
  EXPECT_EQ(io.log().back(), get(info_url()));

  // No "Season": a recognised season is never 0, so nothing can match.
  script_io io2;
  season_pack(io2, k_pack_ready);
  o = run(io2, download_request(k_magnet, ",\"FullSeason\":true,\"Episode\":3"));
  expect_error(o, MIVO_E_NOTFOUND, k_not_ready_path);
  EXPECT_EQ(io2.log().size(), 7u);
}

TEST(Download, SeasonPackNotReady) {
  script_io io;
  season_pack(io, k_pack_queued);
  outcome o = run(io, download_request(k_magnet, k_season_req));
  expect_error(o, MIVO_E_NOTFOUND, k_not_ready_path);
  EXPECT_EQ(o.result, "{\"FallbackPath\":\"/Show.S01/notes.txt\",\"Payload\":" + k_add + "}");
  const std::vector<std::string> want = {
      post(add_magnet_url(k_magnet), "magnet=" + enc(k_magnet)), get(info_url()),
      post(select_url(), "files=4,7"), get(info_url()), get(info_url()),
  };
  EXPECT_EQ(io.log(), want);
}

// A season pack asks for files at the readiness read.
TEST(Download, SeasonPackReadyNeedsFiles) {
  script_io io;
  season_pack(io, "{\"status\":\"downloaded\",\"links\":[\"" + k_pl2 + "\"]}");
  outcome o = run(io, download_request(k_magnet, k_season_req));
  EXPECT_EQ(o.rc, MIVO_OK) << o.error;  // the third read shows no files
  EXPECT_EQ(o.out, k_add);
  EXPECT_EQ(io.log().size(), 5u);
}

TEST(Download, KeepInstantOnlySeasonPack) {
  for (const std::string &second : {k_pack_queued, k_pack_ready}) {
    script_io io;
  season_pack(io, second);
    io.on(get(delete_url()), 204, "").on(get(info_url()), 404, "");
    const std::string req = ",\"FullSeason\":true,\"Season\":1,\"Episode\":9,"
                            "\"KeepInstantOnly\":true";
    outcome o = run(io, download_request(k_magnet, req));
    EXPECT_EQ(o.rc, MIVO_OK) << o.error;
    EXPECT_EQ(o.out, k_add);
    EXPECT_EQ(o.error, "");
    ASSERT_GE(io.log().size(), 3u);
    EXPECT_EQ(io.log()[io.log().size() - 2], get(delete_url()));
    EXPECT_EQ(io.log().back(), get(info_url()));
  }
}

TEST(Download, SeasonPackWithoutVideoFiles) {
  const std::string files = "\"files\":[{\"id\":1,\"path\":\"/a.txt\",\"bytes\":5},"
                            "{\"id\":2,\"path\":\"/b.ts\",\"bytes\":6}]";
  script_io io;
  io.on(route_post(add_magnet_url(k_magnet)), 201, k_add)
      .on(get(info_url()), 200, "{\"status\":\"waiting_files_selection\"," + files + "}")
      .on(route_post(select_url()), 204, "");
  outcome o = run(io, download_request(k_magnet, k_season_req));
  expect_error(o, MIVO_E_NOTFOUND, k_not_ready_path);
  EXPECT_EQ(o.result, "{\"FallbackPath\":\"/b.ts\",\"Payload\":" + k_add + "}");
  const std::vector<std::string> want = {
      post(add_magnet_url(k_magnet), "magnet=" + enc(k_magnet)), get(info_url()),
      get(info_url()), get(info_url()),
  };
  EXPECT_EQ(io.log(), want);
}

TEST(Download, SeasonPackFirstUnrestrictRefused) {
  script_io io2;
  io2.on(route_post(add_magnet_url(k_magnet)), 201, k_add)
      .on(get(info_url()), 200, k_pack_new)
      .on(get(info_url()), 200, k_pack_ready)
      .on(route_post(select_url()), 204, "")
      .on(route_post(unrestrict_url(k_pl1)), 429,
          "{\"error\":\"too_many_requests\",\"error_code\":36}")
      .on(route_post(unrestrict_url(k_pl2)), 200,
          "{\"download\":\"https://cdn.example/2\",\"filename\":\"Show.S01E03.mkv\"}");
  outcome o = run(io2, download_request(k_magnet, k_season_req));
  expect_error(o, MIVO_E_RATE,
               "unrestrict/link: too_many_requests (error_code 36, HTTP 429)" + described(36));
  EXPECT_EQ(io2.log().size(), 5u);
  EXPECT_EQ(o.result, "");
}

// ---------------------------------------------------------------------------
// Season packs in the service's own answers: the links pair with the selected
// files, so the link of the file whose path shows the episode is tried first.
// Every unrestrict adds a row to the account's download history.

const std::string k_rd_add =
    "{\n\t\"id\": \"ABC\",\n\t\"uri\": "
    "\"https:\\/\\/api.real-debrid.com\\/rest\\/1.0\\/torrents\\/info\\/ABC\"\n}";
const std::string k_rd_add_compact =
    "{\"id\":\"ABC\",\"uri\":\"https://api.real-debrid.com/rest/1.0/torrents/info/ABC\"}";

std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
std::string ep_code(int n) { return "EP" + two(n) + "XXXXXXXXX"; }
std::string ep_name(int n) { return "Show.S01E" + two(n) + ".1080p.WEB.mkv"; }

// A pack of n episodes: file i + 1 is episode i, linked by ep_code(i), and
// one text file first that the season branch does not select.
struct rd_pack {
  std::vector<qt::rd_file> files;
  std::vector<std::string> links;  // link codes, paired in order
};
rd_pack episodes_pack(int n) {
  rd_pack p;
  p.files.push_back(qt::rd_file_of(1, "/Show.S01.1080p/RARBG.txt", 99, false));
  for (int i = 1; i <= n; ++i) {
    p.files.push_back(qt::rd_file_of(i + 1, "/Show.S01.1080p/" + ep_name(i), 1000 + i, true));
    p.links.push_back(ep_code(i));
  }
  return p;
}
std::string rd_ready(const rd_pack &p) {
  std::vector<std::string> l;
  for (const std::string &c : p.links) l.push_back(qt::rd_str(qt::rd_link(c)));
  return qt::rd_info("ABC", "downloaded", p.files, l);
}
// The answer of the first read: nothing selected yet, no links.
std::string rd_waiting(rd_pack p) {
  for (qt::rd_file &f : p.files) f.selected = "0";
  return qt::rd_info("ABC", "waiting_files_selection", p.files, {});
}

struct pack_case {
  const char *name;
  rd_pack pack;
  std::string second;  // the answer of the reads after the selection
  int episode;         // of season 1
  // The unrestricted file name of a link code, when it is not the episode's.
  std::map<std::string, std::string> renamed;
  std::string refused;                  // a link code answered 429
  std::vector<std::string> unrestricts;  // link codes, in the order sent
  int rc;
  std::string instant_code;  // the link of the Instant document
};
void PrintTo(const pack_case &c, std::ostream *os) { *os << c.name; }

pack_case with_second(pack_case c) {
  if (c.second.empty()) c.second = rd_ready(c.pack);
  return c;
}

std::vector<std::string> codes(int from, int to, int skip = 0) {
  std::vector<std::string> v;
  for (int i = from; i <= to; ++i)
    if (i != skip) v.push_back(ep_code(i));
  return v;
}

std::vector<pack_case> pack_cases() {
  std::vector<pack_case> v;
  v.push_back({"episode_20_of_20", episodes_pack(20), "", 20, {}, "", {ep_code(20)}, MIVO_OK,
               ep_code(20)});
  v.push_back({"episode_1_of_20", episodes_pack(20), "", 1, {}, "", {ep_code(1)}, MIVO_OK,
               ep_code(1)});
  {
    // 21 links for 20 files: they do not pair, and the walk goes as before.
    rd_pack p = episodes_pack(20);
    p.links.push_back("EXTRAXXXXXXXX");
    v.push_back({"episode_20_of_20_links_unpaired", p, "", 20, {}, "", codes(1, 20), MIVO_OK,
                 ep_code(20)});
  }
  // The paired file's name disagrees: the walk goes on without it.
  v.push_back({"paired_name_disagrees_walk_finds_it",
               episodes_pack(8),
               "",
               5,
               {{ep_code(5), ep_name(6)}, {ep_code(6), ep_name(5)}},
               "",
               {ep_code(5), ep_code(1), ep_code(2), ep_code(3), ep_code(4), ep_code(6)},
               MIVO_OK,
               ep_code(6)});
  {
    std::vector<std::string> sent = {ep_code(5)};
    for (const std::string &c : codes(1, 8, 5)) sent.push_back(c);
    v.push_back({"paired_name_disagrees_no_match", episodes_pack(8), "", 5,
                 {{ep_code(5), ep_name(6)}}, "", sent, MIVO_E_NOTFOUND, ""});
  }
  {
    // Paths that show no episode: the walk.
    rd_pack p = episodes_pack(6);
    for (size_t i = 1; i < p.files.size(); ++i) p.files[i].path = "/Pack/" + two(int(i)) + ".mkv";
    v.push_back({"no_path_shows_the_episode", p, "", 4, {}, "", codes(1, 4), MIVO_OK, ep_code(4)});
  }
  {
    // The service packed the three episodes into one archive.
    rd_pack p = episodes_pack(3);
    p.links = {"RARXXXXXXXXXX"};
    v.push_back({"archive_one_link_three_files", p, "", 2, {{"RARXXXXXXXXXX", "Show.S01.rar"}},
                 "", {"RARXXXXXXXXXX"}, MIVO_E_NOTFOUND, ""});
  }
  v.push_back({"downloading_links_empty", episodes_pack(3),
               qt::rd_info("ABC", "downloading", episodes_pack(3).files, {}), 2, {}, "", {},
               MIVO_E_NOTFOUND, ""});
  {
    // An unselected copy of the episode comes first; the link goes by the
    // selected files only.
    rd_pack p = episodes_pack(3);
    p.files.insert(p.files.begin() + 1,
                   qt::rd_file_of(50, "/Show.S01.1080p/Sample/" + ep_name(3), 5, false));
    v.push_back({"unselected_copy_of_the_episode", p, "", 3, {}, "", {ep_code(3)}, MIVO_OK,
                 ep_code(3)});
  }
  {
    // A selected file that is no video names the episode first: it holds a
    // link of its own, which is not the one tried.
    rd_pack p = episodes_pack(3);
    p.files.insert(p.files.begin() + 1,
                   qt::rd_file_of(60, "/Show.S01.1080p/Show.S01E03.nfo", 5, true));
    p.links.insert(p.links.begin(), "NFOXXXXXXXXXX");
    v.push_back({"selected_text_file_naming_the_episode", p, "", 3, {}, "", {ep_code(3)},
                 MIVO_OK, ep_code(3)});
  }
  // The paired link refused: the call fails as the walk did on a refusal.
  v.push_back({"paired_link_refused", episodes_pack(6), "", 4, {}, ep_code(4), {ep_code(4)},
               MIVO_E_RATE, ""});
  for (pack_case &c : v) c = with_second(c);
  return v;
}

class SeasonPackPaired : public ::testing::TestWithParam<pack_case> {};

TEST_P(SeasonPackPaired, UnrestrictsTheEpisodesLinkFirst) {
  const pack_case &c = GetParam();
  script_io io;
  io.on(route_post(add_magnet_url(k_magnet)), 201, k_rd_add)
      .on(get(info_url()), 200, rd_waiting(c.pack))
      .on(get(info_url()), 200, c.second)
      .on(route_post(select_url()), 204, "");
  std::map<std::string, std::string> direct;
  for (size_t i = 0; i < c.pack.links.size(); ++i) {
    const std::string &code = c.pack.links[i];
    const std::string link = qt::rd_link(code);
    if (code == c.refused) {
      io.on(route_post(unrestrict_url(link)), 429,
            "{\n\t\"error\": \"too_many_requests\",\n\t\"error_code\": 34\n}");
      continue;
    }
    auto r = c.renamed.find(code);
    const std::string name = r != c.renamed.end()         ? r->second
                             : code.compare(0, 2, "EP") == 0 ? ep_name(std::stoi(code.substr(2, 2)))
                                                            : "extra.mkv";
    io.on(route_post(unrestrict_url(link)), 200, qt::rd_unrestricted(link, name, 1000 + i));
    direct[code] = "{\"InstantURL\":\"" + qt::rd_direct(name, 1000 + i) + "\",\"InstantName\":\"" +
                   name + "\",\"InstantSize\":" + std::to_string(1000 + i) +
                   ",\"Payload\":" + k_rd_add_compact + "}";
  }
  outcome o = run(io, download_request(k_magnet, ",\"FullSeason\":true,\"Season\":1,\"Episode\":" +
                                                     std::to_string(c.episode)));
  EXPECT_EQ(o.rc, c.rc) << o.error;
  if (c.rc == MIVO_OK) {
    EXPECT_EQ(o.out, direct[c.instant_code]);
  } else if (c.rc == MIVO_E_NOTFOUND) {
    EXPECT_EQ(o.error, k_not_ready_path);
  } else {
    EXPECT_EQ(o.error.rfind("unrestrict/link: too_many_requests", 0), 0u) << o.error;
  }
  std::vector<std::string> sent;
  const std::string prefix = "POST " + k_base + "/unrestrict/link?";
  std::vector<std::string> log = io.log();
  for (const std::string &r : log)
    if (r.compare(0, prefix.size(), prefix) == 0) sent.push_back(r);
  std::vector<std::string> want;
  for (const std::string &code : c.unrestricts)
    want.push_back(post(unrestrict_url(qt::rd_link(code)), "link=" + enc(qt::rd_link(code))));
  EXPECT_EQ(sent, want);
  // Add, read, select, read; the unrestricts; a last read when not instant.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[3], get(info_url()));
  EXPECT_EQ(log.size(), 4 + want.size() + (c.rc == MIVO_E_NOTFOUND ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(RealAnswers, SeasonPackPaired, ::testing::ValuesIn(pack_cases()),
                         [](const ::testing::TestParamInfo<pack_case> &i) {
                           return std::string(i.param.name);
                         });

// "FullSeason" with episode 0 takes the single-file branch.
TEST(Download, FullSeasonWithoutEpisode) {
  script_io io;
  season_pack(io, k_pack_queued);
  outcome o = run(io, download_request(k_magnet, ",\"FullSeason\":true,\"Season\":1"));
  expect_error(o, MIVO_E_NOTFOUND, k_not_ready_path);
  ASSERT_GE(io.log().size(), 3u);
  EXPECT_EQ(io.log()[2], post(select_url(), "files=9"));
}

TEST(Download, AddAnswers) {
  struct {
    std::string answer;
    std::string tid;      // empty: the add fails
    std::string payload;  // the compact add answer
  } cases[] = {
      {"{\"id\":12345}", "12345", "{\"id\":12345}"},
      {"{\"id\":-7}", "-7", "{\"id\":-7}"},
      {"{\"id\":18446744073709551615}", "18446744073709551615", "{\"id\":18446744073709551615}"},
      {"{\n  \"id\" : \"A/B\",\n  \"uri\" : \"u\"\n}\n", "A%2FB", "{\"id\":\"A/B\",\"uri\":\"u\"}"},
      {"{\"id\":\"\"}", "", "{\"id\":\"\"}"},
  };
  for (const auto &c : cases) {
    script_io io;
    const std::string files = "{\"status\":\"queued\",\"files\":[{\"id\":1,\"path\":\"/x\"}]}";
    io.on(route_post(add_magnet_url(k_magnet)), 201, c.answer)
        .on(get(info_url(c.tid)), 200, files)
        .on(route_post(select_url(c.tid)), 204, "");
    outcome o = run(io, download_request(k_magnet));
    expect_error(o, MIVO_E_NOTFOUND, k_not_ready_path);
    EXPECT_EQ(o.result, "{\"FallbackPath\":\"/x\",\"Payload\":" + c.payload + "}") << c.answer;
    ASSERT_EQ(io.log().size(), 5u) << c.answer;
    EXPECT_EQ(io.log()[1], get(info_url(c.tid)));
    EXPECT_EQ(io.log()[2], post(select_url(c.tid), "files=1"));
  }
}

TEST(Download, AddAnswerWithoutId) {
  const char *answers[] = {
      "{}", "{\"id\":true}", "{\"id\":null}", "{\"id\":1.5}", "{\"ID\":\"x\"}",
      "[{\"id\":\"x\"}]", "not json", "", "{\"id\":\"x\"} trailing",
  };
  for (const char *a : answers) {
    script_io io;
    io.on(route_post(add_magnet_url(k_magnet)), 200, a);
    outcome o = run(io, download_request(k_magnet));
    expect_error(o, MIVO_E_PROTOCOL, "add torrent returned no id");
    EXPECT_EQ(io.log().size(), 1u) << a;
  }
}

TEST(Download, RefusedAtEachStep) {
  const std::string rd_err = "{\"error\":\"bad_token\",\"error_code\":8}";
  const std::string decoded = decoded_bad_token();
  struct {
    const char *what;
    std::string route;
    long code;
    std::string body;
    int rc;
    std::string msg;
    size_t sent;
  } cases[] = {
      {"add", route_post(add_magnet_url(k_magnet)), 401, rd_err, MIVO_E_AUTH,
       "add torrent: " + decoded, 1},
      {"add", route_post(add_magnet_url(k_magnet)), 302, "", MIVO_E_PROTOCOL,
       "add torrent answered HTTP 302", 1},
      {"info", get(info_url()), 404, "", MIVO_E_NOTFOUND, "torrents/info answered HTTP 404", 2},
      {"info", get(info_url()), 200, "[]", MIVO_E_PROTOCOL, "torrents/info is not a JSON object",
       2},
      {"select", route_post(select_url()), 503, "", MIVO_E_NETWORK,
       "selectFiles answered HTTP 503", 3},
      {"select", route_post(select_url()), 401, rd_err, MIVO_E_AUTH, "selectFiles: " + decoded, 3},
      {"unrestrict", route_post(unrestrict_url(k_link1)), 403, "", MIVO_E_AUTH,
       "unrestrict/link answered HTTP 403", 5},
      {"unrestrict", route_post(unrestrict_url(k_link1)), 200, "{\"download\":\"\"}",
       MIVO_E_NOTFOUND, "unrestrict/link returned no download", 5},
  };
  for (const auto &c : cases) {
    script_io io;
    // The refusal comes first in its route's queue.
    io.on(c.route, c.code, c.body);
    io.on(route_post(add_magnet_url(k_magnet)), 201, k_add)
        .on(get(info_url()), 200, k_info_new)
        .on(get(info_url()), 200, k_info_ready)
        .on(route_post(select_url()), 204, "")
        .on(route_post(unrestrict_url(k_link1)), 200, k_unrestricted);
    outcome o = run(io, download_request(k_magnet));
    expect_error(o, c.rc, c.msg);
    EXPECT_EQ(io.log().size(), c.sent) << c.what;
    EXPECT_EQ(o.result, "");
  }
}

TEST(Download, RequestsThatFailInTheTransport) {
  script_io io;
  io.fail(route_post(add_magnet_url(k_magnet)), "connection refused");
  outcome o = run(io, download_request(k_magnet));
  EXPECT_EQ(o.rc, MIVO_E_NETWORK);
  EXPECT_EQ(o.error, "POST " + k_base + "/torrents/addMagnet?auth_token=***&magnet=" +
                         enc(k_magnet) + ": connection refused");

  script_io fresh;
  fresh.on(route_post(add_magnet_url(k_magnet)), 201, k_add)
      .on(get(info_url()), 200, k_info_new)
      .fail(route_post(select_url()), "timeout");
  o = run(fresh, download_request(k_magnet));
  expect_error(o, MIVO_E_NETWORK, "POST " + k_base + "/torrents/selectFiles/ABC?auth_token=***: timeout");
}

TEST(Download, MagnetBeyondTheUrlLimit) {
  // Within the request's 3072 bytes; every space takes three characters encoded.
  const std::string magnet = "magnet:?xt=urn:btih:" + k_hex40 + "&dn=" + std::string(2900, ' ');
  ASSERT_LE(magnet.size(), 3072u);
  script_io io;
  outcome o = run(io, download_request(magnet));
  expect_error(o, MIVO_E_NETWORK, "request URL longer than 8 KiB");
  EXPECT_TRUE(io.log().empty());
}

TEST(Download, DocumentsEscapeTheirTexts) {
  const std::string files =
      "{\"status\":\"queued\",\"files\":[{\"id\":1,\"path\":\"/a \\\"q\\\"\\\\\\n.mkv\"}]}";
  script_io io;
  io.on(route_post(add_magnet_url(k_magnet)), 201, k_add)
      .on(get(info_url()), 200, files)
      .on(route_post(select_url()), 204, "");
  outcome o = run(io, download_request(k_magnet));
  EXPECT_EQ(o.rc, MIVO_E_NOTFOUND);
  EXPECT_EQ(o.result, "{\"FallbackPath\":\"/a \\\"q\\\"\\\\\\n.mkv\",\"Payload\":" + k_add + "}");
}

// The credential never reaches a message, even where the URL holds it raw.
TEST(Download, CredentialMaskedInMessages) {
  script_io io;
  io.on(route_post(add_magnet_url(k_magnet)), 201, k_add)
      .fail(get(info_url()), "refused for " + info_url());
  outcome o = run(io, download_request(k_magnet));
  EXPECT_EQ(o.rc, MIVO_E_NETWORK);
  EXPECT_EQ(o.error.find(k_key), std::string::npos) << o.error;
  EXPECT_EQ(o.out.find(k_key), std::string::npos) << o.out;
}

// The flat interface over the built-in fake: the same pipeline, checked by
// the fake's own counters.
class FlatDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    quor_fake_reset();
    ASSERT_EQ(quor_use_fake(), 0);
  }
  void TearDown() override {
    quor_fake_reset();
    quor_allow_writes(0);
    quor_set_io(nullptr);
  }
  int download(const std::string &request) {
    return quor_download(k_settings.c_str(), request.c_str(), out_, sizeof out_);
  }
  char out_[4096] = {};
};

TEST_F(FlatDownload, ReadyMagnet) {
  // The fake answers every read of a URL alike: the first read already shows
  // the transfer complete.
  ASSERT_EQ(quor_fake_set("POST", add_magnet_url(k_magnet).c_str(), 201, k_add.c_str()), 0);
  ASSERT_EQ(quor_fake_set("GET", info_url().c_str(), 200, k_info_ready.c_str()), 0);
  ASSERT_EQ(quor_fake_set("POST", select_url().c_str(), 204, ""), 0);
  ASSERT_EQ(quor_fake_set("POST", unrestrict_url(k_link1).c_str(), 200, k_unrestricted.c_str()),
            0);
  quor_allow_writes(1);
  EXPECT_EQ(download(download_request(k_magnet)), MIVO_OK) << quor_last_error();
  EXPECT_EQ(out_, k_instant);
  EXPECT_EQ(quor_result_json(), k_instant);
  EXPECT_EQ(quor_fake_calls(nullptr, nullptr), 5);
  EXPECT_EQ(quor_fake_calls("POST", add_magnet_url(k_magnet).c_str()), 1);
  EXPECT_EQ(quor_fake_calls("GET", info_url().c_str()), 2);
  EXPECT_EQ(quor_fake_calls("POST", select_url().c_str()), 1);
  EXPECT_STREQ(quor_fake_last_body(add_magnet_url(k_magnet).c_str()),
               ("magnet=" + enc(k_magnet)).c_str());
  EXPECT_STREQ(quor_fake_last_body(select_url().c_str()), "files=2");
  EXPECT_STREQ(quor_fake_last_body(unrestrict_url(k_link1).c_str()),
               ("link=" + enc(k_link1)).c_str());
  EXPECT_EQ(quor_fake_last_url(), unrestrict_url(k_link1));
}

TEST_F(FlatDownload, WritesRefusedSendNothing) {
  quor_allow_writes(0);
  EXPECT_EQ(download(download_request(k_magnet)), MIVO_E_REFUSED_WRITE);
  EXPECT_STREQ(quor_last_error(),
               "download() adds transfers to the account; call quor_allow_writes(1) first");
  EXPECT_EQ(quor_fake_calls(nullptr, nullptr), 0);
  EXPECT_STREQ(quor_fake_last_url(), "");
}

TEST_F(FlatDownload, KeepInstantOnlyNotReady) {
  ASSERT_EQ(quor_fake_set("POST", add_magnet_url(k_magnet).c_str(), 201, k_add.c_str()), 0);
  ASSERT_EQ(quor_fake_set("GET", info_url().c_str(), 200, k_info_queued.c_str()), 0);
  ASSERT_EQ(quor_fake_set("POST", select_url().c_str(), 204, ""), 0);
  ASSERT_EQ(quor_fake_set("GET", delete_url().c_str(), 204, ""), 0);
  quor_allow_writes(1);
  EXPECT_EQ(download(download_request(k_magnet, ",\"KeepInstantOnly\":true")), MIVO_E_NOTFOUND);
  EXPECT_STREQ(quor_last_error(), k_not_ready_path);
  EXPECT_EQ(quor_result_json(), k_fallback);
  EXPECT_EQ(quor_fake_calls("GET", delete_url().c_str()), 1);
  EXPECT_EQ(quor_fake_calls("GET", info_url().c_str()), 3);
  EXPECT_EQ(quor_fake_last_url(), info_url());
}

TEST_F(FlatDownload, LinkNotFoundIsNoTorrent) {
  // An unscripted link answers 404 with a plain-text page.
  quor_allow_writes(1);
  EXPECT_EQ(download(download_request("https://site.example/missing")), MIVO_E_PROTOCOL);
  EXPECT_STREQ(quor_last_error(), "Link is not a magnet, a redirect-to-magnet or a torrent file");
  EXPECT_EQ(quor_fake_calls(nullptr, nullptr), 1);
  EXPECT_STREQ(quor_fake_last_url(), "https://site.example/missing");
}

// Episode 20 of a 20-episode pack, counted by the fake: one unrestrict when
// the links pair with the selected files, the walk's twenty when they do not
// (one link too many), each of them a row in the account's download history.
TEST_F(FlatDownload, SeasonPackEpisodeCostsOneUnrestrict) {
  for (bool paired : {true, false}) {
    SCOPED_TRACE(paired ? "paired" : "unpaired");
    quor_fake_reset();
    ASSERT_EQ(quor_use_fake(), 0);
    rd_pack p = episodes_pack(20);
    if (!paired) p.links.push_back("EXTRAXXXXXXXX");
    ASSERT_EQ(quor_fake_set("POST", add_magnet_url(k_magnet).c_str(), 201, k_rd_add.c_str()), 0);
    ASSERT_EQ(quor_fake_set("GET", info_url().c_str(), 200, rd_ready(p).c_str()), 0);
    ASSERT_EQ(quor_fake_set("POST", select_url().c_str(), 204, ""), 0);
    std::vector<std::string> urls;
    for (int i = 1; i <= 20; ++i) {
      const std::string link = qt::rd_link(ep_code(i));
      urls.push_back(unrestrict_url(link));
      ASSERT_EQ(quor_fake_set("POST", urls.back().c_str(), 200,
                              qt::rd_unrestricted(link, ep_name(i), 1000 + i).c_str()),
                0);
    }
    quor_allow_writes(1);
    EXPECT_EQ(download(download_request(k_magnet, ",\"FullSeason\":true,\"Season\":1,\"Episode\":20")),
              MIVO_OK)
        << quor_last_error();
    EXPECT_EQ(std::string(out_), "{\"InstantURL\":\"" + qt::rd_direct(ep_name(20), 1020) +
                                     "\",\"InstantName\":\"" + ep_name(20) +
                                     "\",\"InstantSize\":1020,\"Payload\":" + k_rd_add_compact +
                                     "}");
    int unrestricts = 0;
    for (const std::string &u : urls) unrestricts += quor_fake_calls("POST", u.c_str());
    EXPECT_EQ(unrestricts, paired ? 1 : 20);
    EXPECT_EQ(quor_fake_calls("POST", urls[19].c_str()), 1);
    EXPECT_EQ(quor_fake_calls(nullptr, nullptr), 4 + unrestricts);
    EXPECT_STREQ(quor_fake_last_body(select_url().c_str()),
                 "files=2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21");
    EXPECT_EQ(quor_fake_last_url(), urls[19]);
  }
}

// Out of memory anywhere in a branch: a clean failure or a clean document,
// never a crash or a leak (the sanitizer builds check the latter).
struct sweep_case {
  const char *name;
  std::string request;
  void (*script)(script_io &);
  int rc;  // of the run without failures
};

void not_ready_single_keep(script_io &io) {
  io.on(route_post(add_magnet_url(k_magnet)), 201, k_add)
      .on(get(info_url()), 200, k_info_new)
      .on(get(info_url()), 200, k_info_queued)
      .on(route_post(select_url()), 204, "")
      .on(get(delete_url()), 204, "");
}
void ready_pack(script_io &io) { season_pack(io, k_pack_ready); }
void queued_pack(script_io &io) {
  season_pack(io, k_pack_queued);
  io.on(get(delete_url()), 204, "");
}
void torrent_link(script_io &io) {
  io.on(get("https://site.example/t"), 200, "d8:announce1:x4:infod4:name1:xee")
      .on(route_post(add_torrent_url()), 201, "{\"id\":77}")
      .on(get(info_url("77")), 200, "{\"status\":\"magnet_conversion\",\"files\":[]}");
}
void magnet_line_link(script_io &io) {
  const std::string m = "magnet:?xt=urn:btih:" + k_hex40;
  io.on(get("https://site.example/m"), 200, m + "\r\nx")
      .on(route_post(add_magnet_url(m)), 201, k_add)
      .on(get(info_url()), 200, k_info_new)
      .on(get(info_url()), 200, k_info_ready)
      .on(route_post(select_url()), 204, "")
      .on(route_post(unrestrict_url(k_link1)), 200, k_unrestricted);
}

// Episode 3 of a four-episode pack in the service's answers, its paired link
// naming it (one unrestrict) or naming another episode (the walk after it).
void rd_pack_script(script_io &io, bool renamed) {
  const rd_pack p = episodes_pack(4);
  io.on(route_post(add_magnet_url(k_magnet)), 201, k_rd_add)
      .on(get(info_url()), 200, rd_waiting(p))
      .on(get(info_url()), 200, rd_ready(p))
      .on(route_post(select_url()), 204, "");
  for (int i = 1; i <= 4; ++i) {
    const std::string link = qt::rd_link(ep_code(i));
    io.on(route_post(unrestrict_url(link)), 200,
          qt::rd_unrestricted(link, ep_name(renamed && i == 3 ? 4 : i), 1000 + i));
  }
}
void paired_pack(script_io &io) { rd_pack_script(io, false); }
void paired_pack_renamed(script_io &io) { rd_pack_script(io, true); }

TEST(DownloadOutOfMemory, EveryBranch) {
  qt::alloc_disarm d;
  const sweep_case cases[] = {
      {"ready single file", download_request(k_magnet), ready_magnet, MIVO_OK},
      {"not ready, keep", download_request(k_magnet, ",\"KeepInstantOnly\":true"),
       not_ready_single_keep, MIVO_E_NOTFOUND},
      {"season pack ready", download_request(k_magnet, k_season_req), ready_pack, MIVO_OK},
      {"season pack queued, keep",
       download_request(k_magnet, k_season_req + ",\"KeepInstantOnly\":true"), queued_pack,
       MIVO_E_NOTFOUND},
      {"torrent bytes", download_request("https://site.example/t"), torrent_link, MIVO_OK},
      {"magnet line", download_request("https://site.example/m"), magnet_line_link, MIVO_OK},
      {"season pack, paired link", download_request(k_magnet, k_season_req), paired_pack,
       MIVO_OK},
      {"season pack, paired link renamed", download_request(k_magnet, k_season_req),
       paired_pack_renamed, MIVO_E_NOTFOUND},
  };
  quor_cfg cfg = {};
  char msg[768] = {};
  ASSERT_EQ(quor_cfg_parse(k_settings.c_str(), 1, &cfg, msg, sizeof msg), 0);
  // Every failed allocation either changes nothing or fails the call with
  // "out of memory"; only the unhindered Fallback is handed on.
  for (const sweep_case &c : cases) {
    std::string ms, text;
    bool hand_on = false;
    auto once = [&] {
      script_io io;
      c.script(io);
      quor_sess s = {};
      char m[768] = {};
      quor_buf out = {};
      hand_on = false;
      int rc = quor_sess_open(&s, io.io(), &cfg, m, sizeof m);
      if (rc == 0) rc = quor_do_download(&s, c.request.c_str(), 1, &out, &hand_on, m, sizeof m);
      quor_sess_close(&s);
      text = out.p ? out.p : "";
      quor_buf_free(&out);
      ms = m;
      return rc;
    };
    EXPECT_EQ(once(), c.rc) << c.name << ": " << ms;
    const std::string base_text = text, base_ms = ms;
    const bool base_hand_on = hand_on;
    EXPECT_EQ(base_hand_on, c.rc == MIVO_E_NOTFOUND) << c.name;
    int runs = qt::alloc_sweep(
        once,
        [&](int rc, int n) {
          bool same = rc == c.rc && text == base_text && ms == base_ms && hand_on == base_hand_on;
          bool oom = quor_is_oom(rc, ms.c_str()) && !hand_on;
          EXPECT_TRUE(same || oom) << c.name << " #" << n << ": " << rc << " " << ms;
        });
    EXPECT_GT(runs, 10) << c.name;
  }
  quor_cfg_free(&cfg);
}

}  // namespace
