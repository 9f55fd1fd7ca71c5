// The download pipeline, end to end through scripted transports.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ops_support.h"
#include "real_answers.h"

namespace {

using qt::get;
using qt::k_api;
using qt::post;
using qt::route;
using routes = std::vector<route>;

// Runs the download pipeline against scripted transports and checks the result, the message and
// the requests it leaves behind. The builders at the top make the service's answers and the
// expected requests from the same URL helpers, so both sides agree. Rows of Case and pack_case
// feed the parameterised suites: scenarios, an allocation sweep and season packs. In the scripted
// transport, answers to one method and URL are used in order and the last one repeats; the
// built-in fake of the final tests gives one answer throughout. Writes must be allowed before a
// transfer can be added.
const std::string k_hex40 = "0123456789abcdef0123456789abcdef01234567";
const std::string k_magnet = "magnet:?xt=urn:btih:" + k_hex40 + "&dn=Show Name";
const std::string k_bare_magnet = "magnet:?xt=urn:btih:" + k_hex40;
// This message goes with a Fallback document in the thread's result; the next one, for a transfer
// without files, goes with no result at all.
const std::string k_not_ready_path =
    "the transfer never became ready; the legacy returned the largest file's path";
const std::string k_not_ready_empty = "the transfer never became ready and holds no files";
const std::string k_refused =
    "download() adds transfers to the account; call quor_allow_writes(1) first";
const std::string k_not_a_torrent = "Link is not a magnet, a redirect-to-magnet or a torrent file";
#define EM " \xe2\x80\x94 "
const std::string k_bad_token = "{\"error\":\"bad_token\",\"error_code\":8}";
// The words after the dash are not in the service's answer: the pipeline adds them to go with the
// error code. Code 36 in a later row brings "Fair Usage Limit" in the same way.
const std::string k_bad_token_line = "bad_token (error_code 8, HTTP 401)" EM "Bad token";

// Escapes the quote and the backslash, which is enough for the links used here; a control
// character would make the request invalid JSON. The second argument is pasted in as it is and so
// has to begin with a comma.
std::string download_request(const std::string &link, const std::string &more = "") {
  std::string j = "{\"Link\":\"";
  for (char c : link) {
    if (c == '"' || c == '\\') j += '\\';
    j += c;
  }
  return j + "\"" + more + "}";
}
const std::string k_keep = ",\"KeepInstantOnly\":true";
const std::string k_season_req = ",\"FullSeason\":true,\"Season\":1,\"Episode\":3";

const std::string k_add = "{\"id\":\"ABC\",\"uri\":\"https://h/t/ABC\"}";
// Files 2 and 3 are equally largest: 2 comes first and wins.
const std::string k_files =
    "\"files\":[{\"id\":1,\"path\":\"/a.nfo\",\"bytes\":10},"
    "{\"id\":2,\"path\":\"/Movie.mkv\",\"bytes\":700},"
    "{\"id\":3,\"path\":\"/Movie.sample.mkv\",\"bytes\":700}]";
// The three records are stages of one transfer: files listed but not selected, selected and
// queued, and downloaded with a link. The files are the same throughout, so what changes the
// outcome is the status and the links.
const std::string k_info_new =
    "{\"id\":\"ABC\",\"status\":\"waiting_files_selection\"," + k_files + ",\"links\":[]}";
const std::string k_info_queued =
    "{\"id\":\"ABC\",\"status\":\"queued\"," + k_files + ",\"links\":[]}";
const std::string k_link1 = "https://rd.example/d/L1";
const std::string k_info_ready =
    "{\"id\":\"ABC\",\"status\":\"downloaded\"," + k_files + ",\"links\":[\"" + k_link1 + "\"]}";
const std::string k_unrestricted =
    "{\"download\":\"https://cdn.example/x/Movie.mkv\",\"filename\":\"Movie.mkv\","
    "\"filesize\":734003200}";
// What a ready transfer yields. URL, name and size come from the unrestrict answer, and Payload is
// the answer of the add step, so an edit to k_add changes the expected documents along with it.
const std::string k_instant =
    "{\"InstantURL\":\"https://cdn.example/x/Movie.mkv\",\"InstantName\":\"Movie.mkv\","
    "\"InstantSize\":734003200,\"Payload\":" +
    k_add + "}";
const std::string k_fallback = "{\"FallbackPath\":\"/Movie.mkv\",\"Payload\":" + k_add + "}";
const std::string k_no_files = "{\"id\":\"ABC\",\"status\":\"magnet_conversion\",\"files\":[]}";

// Routes of the pipeline's steps, transfer "ABC" unless named.
route add_is(long status, const std::string &body, const std::string &magnet = k_magnet) {
  // The magnet is part of the route's URL, so an answer scripted for one magnet does not serve
  // another. A row whose pipeline adds the wrong text finds no answer here.
  return qt::on("POST", k_api.add_magnet(magnet), status, body);
}
route added(const std::string &magnet = k_magnet) { return add_is(201, k_add, magnet); }
route info_is(const std::string &body, long status = 200, const std::string &tid = "ABC") {
  return qt::on("GET", k_api.info(tid), status, body);
}
route selected(const std::string &tid = "ABC") {
  return qt::on("POST", k_api.select(tid), 204, "");
}
route unrestrict_is(const std::string &link, long status, const std::string &body) {
  return qt::on("POST", k_api.unrestrict(link), status, body);
}
// The delete step is sent as a GET, so in the request lists it differs from an info read by its
// URL alone.
route deleted(long status = 204, const std::string &body = "") {
  return qt::on("GET", k_api.del(), status, body);
}
route link_is(const std::string &link, long status, const std::string &body) {
  return qt::on("GET", link, status, body);
}

// The requests of the steps, as the transport sees them.
std::string add_req(const std::string &magnet = k_magnet) {
  // The magnet travels twice, encoded in the URL and again in the form body, and the expected
  // request has to show both.
  return post(k_api.add_magnet(magnet), "magnet=" + qt::enc(magnet));
}
std::string info_req(const std::string &tid = "ABC") { return get(k_api.info(tid)); }
std::string select_req(const std::string &files, const std::string &tid = "ABC") {
  return post(k_api.select(tid), "files=" + files);
}
std::string unrestrict_req(const std::string &link) {
  return post(k_api.unrestrict(link), "link=" + qt::enc(link));
}
std::string delete_req() { return get(k_api.del()); }

// A magnet transfer that the service already holds complete.
std::vector<route> ready_magnet(const std::string &magnet = k_magnet) {
  // The two info answers share one route and are used in this order: the first read lists the
  // files, the second shows the transfer complete. The place of the other routes in the list does
  // not matter, since each has a URL of its own.
  return {added(magnet), info_is(k_info_new), info_is(k_info_ready), selected(),
          unrestrict_is(k_link1, 200, k_unrestricted)};
}
// The order the pipeline has to keep: add, read the files, select, read again for the links,
// unrestrict. The readiness read follows the selection even when the service holds everything
// already.
std::vector<std::string> ready_requests(const std::string &magnet = k_magnet) {
  return {add_req(magnet), info_req(), select_req("2"), info_req(), unrestrict_req(k_link1)};
}
// Added, selected, and still queued at the readiness read.
std::vector<route> queued_magnet() {
  // The queued answer is the last one of its route, so it also serves a third read, the one from
  // which the Fallback path is taken.
  return {added(), info_is(k_info_new), info_is(k_info_queued), selected()};
}
// For rows that stop at the nth step. n must not exceed the length of the list, since resize would
// otherwise pad it with empty requests that no log can match.
std::vector<std::string> first(std::vector<std::string> v, size_t n) {
  v.resize(n);
  return v;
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
// The fallback goes by size alone: notes.txt with 900 bytes beats the videos with 500 and 300,
// although a season pack does not select it.
const std::string k_pack_fallback =
    "{\"FallbackPath\":\"/Show.S01/notes.txt\",\"Payload\":" + k_add + "}";
const std::string k_pack_instant =
    "{\"InstantURL\":\"https://cdn.example/2\",\"InstantName\":\"Show.S01E03.mkv\","
    "\"InstantSize\":500,\"Payload\":" +
    k_add + "}";

// second_info answers the second read and those after it. Both links have their unrestrict answers
// even in rows that must not reach them; the request list shows whether they were used. The files
// here carry no "selected" member, unlike the service's own answers further down, and the links
// are expected to be tried from the first on.
std::vector<route> season_pack(const std::string &second_info) {
  return {added(),
          info_is(k_pack_new),
          info_is(second_info),
          selected(),
          unrestrict_is(k_pl1, 200,
                        "{\"download\":\"https://cdn.example/1\",\"filename\":\"Show.S01E02.mkv\","
                        "\"filesize\":300}"),
          unrestrict_is(k_pl2, 200,
                        "{\"download\":\"https://cdn.example/2\",\"filename\":\"Show.S01E03.mkv\","
                        "\"filesize\":500}")};
}
// Add, read, select both videos, read: where every season-pack run starts.
const std::vector<std::string> k_pack_start = {add_req(), info_req(), select_req("4,7"),
                                               info_req()};
// Puts what a row adds after the common start, so that such a row lists just the requests in which
// it differs from the others.
std::vector<std::string> pack_requests(const std::vector<std::string> &more) {
  std::vector<std::string> v = k_pack_start;
  v.insert(v.end(), more.begin(), more.end());
  return v;
}

// ---------------------------------------------------------------------------
// Season packs in the service's own answers: the links pair with the selected
// files, so the link of the file whose path shows the episode is tried first.
// Every unrestrict adds a row to the account's download history.

const std::string k_rd_add =
    "{\n\t\"id\": \"ABC\",\n\t\"uri\": "
    "\"https:\\/\\/api.real-debrid.com\\/rest\\/1.0\\/torrents\\/info\\/ABC\"\n}";
// The add answer as it has to appear in Payload: without whitespace and with "\/" written as "/".
// The payload is therefore written anew from the parsed answer and not copied byte by byte.
const std::string k_rd_add_compact =
    "{\"id\":\"ABC\",\"uri\":\"https://api.real-debrid.com/rest/1.0/torrents/info/ABC\"}";

std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
// The two digits after "EP" are read back by SeasonPackPaired to find the file name of a link, so
// they have to stay at this place, and the episode has to fit two digits.
std::string ep_code(int n) { return "EP" + two(n) + "XXXXXXXXX"; }
std::string ep_name(int n) { return "Show.S01E" + two(n) + ".1080p.WEB.mkv"; }
// The expected document for episode n. The size is an argument because it comes from the
// unrestrict answer, which a test may script with another number than the record's.
std::string ep_instant(int n, long long size) {
  return "{\"InstantURL\":\"" + qt::rd_direct(ep_name(n), size) + "\",\"InstantName\":\"" +
         ep_name(n) + "\",\"InstantSize\":" + std::to_string(size) +
         ",\"Payload\":" + k_rd_add_compact + "}";
}

// A pack of n episodes: file i + 1 is episode i, linked by ep_code(i), and
// one text file first that the season branch does not select.
struct rd_pack {
  std::vector<qt::rd_file> files;
  std::vector<std::string> links;  // link codes, paired in order
};
rd_pack episodes_pack(int n) {
  // Episode i gets the id i + 1 and 1000 + i bytes, so the last episode is the largest file. With
  // four episodes the ids are 2 to 5, the sizes 1001 to 1004, and a pack without a match falls
  // back to episode 4. The unselected text file in front makes positions in the file list differ
  // from positions in the link list.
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
  // The pack was passed by value, so the marks are cleared in a copy and the caller can still
  // build the ready record from its own.
  for (qt::rd_file &f : p.files) f.selected = "0";
  return qt::rd_info("ABC", "waiting_files_selection", p.files, {});
}

// Episode 3 of a four-episode pack in the service's answers, its paired link
// naming it (one unrestrict) or naming another episode (the walk after it).
std::vector<route> rd_pack_routes(bool renamed) {
  const rd_pack p = episodes_pack(4);
  std::vector<route> v = {add_is(201, k_rd_add), info_is(rd_waiting(p)), info_is(rd_ready(p)),
                          selected()};
  // With renamed set, the link paired with episode 3 unrestricts to a file named as episode 4. The
  // pairing then proves wrong, the other links are tried in the order 1, 2, 4, and none of them is
  // episode 3, so the call ends with the Fallback.
  for (int i = 1; i <= 4; ++i) {
    const std::string link = qt::rd_link(ep_code(i));
    v.push_back(unrestrict_is(
        link, 200, qt::rd_unrestricted(link, ep_name(renamed && i == 3 ? 4 : i), 1000 + i)));
  }
  return v;
}
// The episodes are given in the order in which their links are unrestricted, not in the order of
// the pack. last_read adds the info read that a call makes before it hands on a Fallback.
std::vector<std::string> rd_pack_requests(const std::vector<int> &episodes, bool last_read) {
  std::vector<std::string> v = {add_req(), info_req(), select_req("2,3,4,5"), info_req()};
  for (int e : episodes) v.push_back(unrestrict_req(qt::rd_link(ep_code(e))));
  if (last_read) v.push_back(info_req());
  return v;
}

// ---------------------------------------------------------------------------
// The scenarios: one download request against scripted answers, and all it
// leaves behind.

struct Case {
  std::string name;
  std::string request;
  std::vector<route> routes;
  int rc;
  std::string error;   // the message, "" on success
  std::string result;  // the thread's result: the document, the Fallback, or ""
  // Compared as a whole and in order, so a request too many, one missing or two exchanged fail the
  // row.
  std::vector<std::string> requests;
  // Left out of a row it is 1. Zero refuses, and the row with -3 shows that any other value
  // allows.
  int writes = 1;  // the write permission for the call
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::vector<Case> cases() {
  const std::string site = "https://site.example/";
  // A small metainfo text with a tracker, a name and a length, which is enough to be taken as a
  // torrent file. The rows with rejected answers further down leave out parts of this shape.
  const std::string torrent_bytes = "d8:announce13:http://tr/ann4:infod4:name1:x6:lengthi5eee";
  // KeepInstantOnly deletes before the last info read, so that read decides the outcome. If it
  // still finds the files, the Fallback is handed on. If it answers 404, a single-file request
  // ends in MIVO_E_NOTFOUND without a result, while a season pack ends in MIVO_OK with the add
  // answer. In the row beyond the URL limit, 2900 spaces take 8700 characters once encoded, more
  // than the 8192 allowed, so not even the add request is sent.
  std::vector<Case> v = {
      // The write permission is judged before anything, even an unusable
      // request; 0 refuses again after a call that allowed writes.
      {"writes_refused_before_the_request_is_read",
       "not json",
       ready_magnet(),
       MIVO_E_REFUSED_WRITE,
       k_refused,
       "",
       {},
       0},
      {"writes_refused",
       download_request(k_magnet),
       ready_magnet(),
       MIVO_E_REFUSED_WRITE,
       k_refused,
       "",
       {},
       0},
      {"any_nonzero_permission_allows", download_request(k_magnet), ready_magnet(), MIVO_OK, "",
       k_instant, ready_requests(), -3},
      {"ready_magnet_gives_the_instant_document", download_request(k_magnet), ready_magnet(),
       MIVO_OK, "", k_instant, ready_requests()},
      {"request_without_link", "{\"Link\":\"\"}", {}, MIVO_E_CONFIG, "config has no Link", "", {}},
      {"request_not_an_object", "[]", {}, MIVO_E_CONFIG, "config is not a JSON object", "", {}},
      // Every space of the magnet takes three characters encoded: within the
      // request's 3072 bytes, beyond the URL's 8 KiB.
      {"magnet_beyond_the_url_limit",
       download_request(k_bare_magnet + "&dn=" + std::string(2900, ' ')),
       {},
       MIVO_E_NETWORK,
       "request URL longer than 8 KiB",
       "",
       {}},

      // Not ready: the largest file's path is handed on as the Fallback.
      {"not_ready_single_file_gives_the_fallback",
       download_request(k_magnet),
       queued_magnet(),
       MIVO_E_NOTFOUND,
       k_not_ready_path,
       k_fallback,
       {add_req(), info_req(), select_req("2"), info_req(), info_req()}},
      {"documents_escape_their_texts",
       download_request(k_magnet),
       {added(),
        info_is(
            "{\"status\":\"queued\",\"files\":[{\"id\":1,\"path\":\"/a \\\"q\\\"\\\\\\n.mkv\"}]}"),
        selected()},
       MIVO_E_NOTFOUND,
       k_not_ready_path,
       "{\"FallbackPath\":\"/a \\\"q\\\"\\\\\\n.mkv\",\"Payload\":" + k_add + "}",
       {add_req(), info_req(), select_req("1"), info_req(), info_req()}},
      // Ready takes "downloaded" and links both.
      {"downloaded_without_links_is_not_ready",
       download_request(k_magnet),
       {added(), info_is(k_info_new),
        info_is("{\"status\":\"downloaded\"," + k_files + ",\"links\":[]}"), selected()},
       MIVO_E_NOTFOUND,
       k_not_ready_path,
       k_fallback,
       {add_req(), info_req(), select_req("2"), info_req(), info_req()}},
      {"status_of_another_case_is_not_ready",
       download_request(k_magnet),
       {added(), info_is(k_info_new),
        info_is("{\"status\":\"Downloaded\"," + k_files + ",\"links\":[\"" + k_link1 + "\"]}"),
        selected()},
       MIVO_E_NOTFOUND,
       k_not_ready_path,
       k_fallback,
       {add_req(), info_req(), select_req("2"), info_req(), info_req()}},
      {"links_while_downloading_are_not_ready",
       download_request(k_magnet),
       {added(), info_is(k_info_new),
        info_is("{\"status\":\"downloading\"," + k_files + ",\"links\":[\"" + k_link1 + "\"]}"),
        selected()},
       MIVO_E_NOTFOUND,
       k_not_ready_path,
       k_fallback,
       {add_req(), info_req(), select_req("2"), info_req(), info_req()}},
      // The single-file branch does not ask for files at the second read.
      {"single_file_ready_without_files_at_the_second_read",
       download_request(k_magnet),
       {added(), info_is(k_info_new),
        info_is("{\"status\":\"downloaded\",\"links\":[\"" + k_link1 + "\"]}"), selected(),
        unrestrict_is(k_link1, 200, k_unrestricted)},
       MIVO_OK,
       "",
       k_instant,
       ready_requests()},
      // No files yet: nothing to select, the add answer is the result.
      {"no_files_yet",
       download_request(k_magnet),
       {added(), info_is(k_no_files), deleted()},
       MIVO_OK,
       "",
       k_add,
       {add_req(), info_req()}},
      {"no_files_yet_keep_instant_only",
       download_request(k_magnet, k_keep),
       {added(), info_is(k_no_files), deleted()},
       MIVO_OK,
       "",
       k_add,
       {add_req(), info_req(), delete_req()}},

      // KeepInstantOnly: a transfer that is not ready goes again.
      {"keep_instant_only_deletes_what_is_not_ready",
       download_request(k_magnet, k_keep),
       queued_magnet() + routes{info_is("", 404), deleted()},
       MIVO_E_NOTFOUND,
       k_not_ready_empty,
       "",
       {add_req(), info_req(), select_req("2"), info_req(), delete_req(), info_req()}},
      {"keep_instant_only_still_listed_after_the_delete",
       download_request(k_magnet, k_keep),
       queued_magnet() + routes{deleted()},
       MIVO_E_NOTFOUND,
       k_not_ready_path,
       k_fallback,
       {add_req(), info_req(), select_req("2"), info_req(), delete_req(), info_req()}},
      {"keep_instant_only_ready_deletes_nothing", download_request(k_magnet, k_keep),
       ready_magnet() + routes{deleted()}, MIVO_OK, "", k_instant, ready_requests()},
      {"delete_refused",
       download_request(k_magnet, k_keep),
       queued_magnet() + routes{deleted(401, k_bad_token)},
       MIVO_E_AUTH,
       "torrents/delete: " + k_bad_token_line,
       "",
       {add_req(), info_req(), select_req("2"), info_req(), delete_req()}},
      {"delete_failed_in_the_service",
       download_request(k_magnet, k_keep),
       queued_magnet() + routes{deleted(500, "oops")},
       MIVO_E_NETWORK,
       "torrents/delete answered HTTP 500",
       "",
       {add_req(), info_req(), select_req("2"), info_req(), delete_req()}},
      {"delete_failed_in_the_transport",
       download_request(k_magnet, k_keep),
       queued_magnet() + routes{qt::down("GET", k_api.del(), "reset")},
       MIVO_E_NETWORK,
       "GET " + qt::k_base + "/torrents/delete/ABC?auth_token=***: reset",
       "",
       {add_req(), info_req(), select_req("2"), info_req(), delete_req()}},

      // Links that are not magnets: the link's answer decides, not its status.
      {"link_answering_with_torrent_bytes",
       download_request(site + "t.torrent"),
       {link_is(site + "t.torrent", 200, torrent_bytes),
        qt::on("POST", k_api.add_torrent(), 201, "{\"id\":\"ABC\"}"), info_is(k_info_new),
        info_is(k_info_queued), selected()},
       MIVO_E_NOTFOUND,
       k_not_ready_path,
       "{\"FallbackPath\":\"/Movie.mkv\",\"Payload\":{\"id\":\"ABC\"}}",
       {get(site + "t.torrent"),
        post(k_api.add_torrent(), torrent_bytes, "application/x-bittorrent"), info_req(),
        select_req("2"), info_req(), info_req()}},
      {"torrent_link_without_files_yet",
       download_request(site + "t"),
       {link_is(site + "t", 200, "d8:announce1:x4:infod4:name1:xee"),
        qt::on("POST", k_api.add_torrent(), 201, "{\"id\":77}"),
        info_is("{\"status\":\"magnet_conversion\",\"files\":[]}", 200, "77")},
       MIVO_OK,
       "",
       "{\"id\":77}",
       {get(site + "t"),
        post(k_api.add_torrent(), "d8:announce1:x4:infod4:name1:xee", "application/x-bittorrent"),
        info_req("77")}},
      {"link_that_cannot_be_fetched",
       download_request(site + "x"),
       {qt::down("GET", site + "x", "connection refused\nmore")},
       MIVO_E_NETWORK,
       "GET " + site + "x: connection refused",
       "",
       {get(site + "x")}},

      // Refused or failed at each step, the refusal first in its route's
      // queue: the call stops there and hands nothing on.
      {"add_refused", download_request(k_magnet), routes{add_is(401, k_bad_token)} + ready_magnet(),
       MIVO_E_AUTH, "add torrent: " + k_bad_token_line, "", first(ready_requests(), 1)},
      {"add_redirected", download_request(k_magnet), routes{add_is(302, "")} + ready_magnet(),
       MIVO_E_PROTOCOL, "add torrent answered HTTP 302", "", first(ready_requests(), 1)},
      {"add_failed_in_the_transport",
       download_request(k_magnet),
       {qt::down("POST", k_api.add_magnet(k_magnet), "connection refused")},
       MIVO_E_NETWORK,
       "POST " + qt::k_base + "/torrents/addMagnet?auth_token=***&magnet=" + qt::enc(k_magnet) +
           ": connection refused",
       "",
       first(ready_requests(), 1)},
      {"info_not_found", download_request(k_magnet), routes{info_is("", 404)} + ready_magnet(),
       MIVO_E_NOTFOUND, "torrents/info answered HTTP 404", "", first(ready_requests(), 2)},
      {"info_not_an_object", download_request(k_magnet), routes{info_is("[]")} + ready_magnet(),
       MIVO_E_PROTOCOL, "torrents/info is not a JSON object", "", first(ready_requests(), 2)},
      // A transport error text that repeats the URL shows no credential: the
      // key is masked character for character where the text holds it raw.
      {"info_failed_in_the_transport_naming_the_url",
       download_request(k_magnet),
       {added(), qt::down("GET", k_api.info(), "refused for " + k_api.info())},
       MIVO_E_NETWORK,
       "GET " + qt::k_base + "/torrents/info/ABC?auth_token=***: refused for " + qt::k_base +
           "/torrents/info/ABC?auth_token=******",
       "",
       first(ready_requests(), 2)},
      {"select_unavailable", download_request(k_magnet),
       routes{qt::on("POST", k_api.select("ABC"), 503, "")} + ready_magnet(), MIVO_E_NETWORK,
       "selectFiles answered HTTP 503", "", first(ready_requests(), 3)},
      {"select_refused", download_request(k_magnet),
       routes{qt::on("POST", k_api.select("ABC"), 401, k_bad_token)} + ready_magnet(), MIVO_E_AUTH,
       "selectFiles: " + k_bad_token_line, "", first(ready_requests(), 3)},
      {"select_failed_in_the_transport",
       download_request(k_magnet),
       {added(), info_is(k_info_new), qt::down("POST", k_api.select("ABC"), "timeout")},
       MIVO_E_NETWORK,
       "POST " + qt::k_base + "/torrents/selectFiles/ABC?auth_token=***: timeout",
       "",
       first(ready_requests(), 3)},
      {"unrestrict_refused", download_request(k_magnet),
       routes{unrestrict_is(k_link1, 403, "")} + ready_magnet(), MIVO_E_AUTH,
       "unrestrict/link answered HTTP 403", "", ready_requests()},
      {"unrestrict_without_download", download_request(k_magnet),
       routes{unrestrict_is(k_link1, 200, "{\"download\":\"\"}")} + ready_magnet(), MIVO_E_NOTFOUND,
       "unrestrict/link returned no download", "", ready_requests()},

      // Season packs.
      {"season_pack_matching_file_second", download_request(k_magnet, k_season_req),
       season_pack(k_pack_ready), MIVO_OK, "", k_pack_instant,
       pack_requests({unrestrict_req(k_pl1), unrestrict_req(k_pl2)})},
      // Without a file name the leaf of the link itself is read.
      {"season_pack_names_from_the_link",
       download_request(k_magnet, k_season_req),
       {added(), info_is(k_pack_new),
        info_is("{\"status\":\"downloaded\"," + k_pack_files + ",\"links\":[\"" + k_pl1 +
                "\",\"https://rd.example/d/Show.S01E03.mkv\"]}"),
        selected(),
        unrestrict_is(k_pl1, 200,
                      "{\"download\":\"https://cdn.example/1\",\"filename\":\"Show.S01E02.mkv\"}"),
        unrestrict_is("https://rd.example/d/Show.S01E03.mkv", 200,
                      "{\"download\":\"https://cdn.example/3\"}")},
       MIVO_OK,
       "",
       "{\"InstantURL\":\"https://cdn.example/3\",\"InstantName\":null,\"InstantSize\":-1,"
       "\"Payload\":" +
           k_add + "}",
       pack_requests(
           {unrestrict_req(k_pl1), unrestrict_req("https://rd.example/d/Show.S01E03.mkv")})},
      // No link matches: the largest file of the whole record, video or not.
      {"season_pack_without_match",
       download_request(k_magnet, ",\"FullSeason\":true,\"Season\":2,\"Episode\":3"),
       season_pack(k_pack_ready), MIVO_E_NOTFOUND, k_not_ready_path, k_pack_fallback,
       pack_requests({unrestrict_req(k_pl1), unrestrict_req(k_pl2), info_req()})},
      // A recognised season is never 0, so nothing can match.
      {"season_pack_without_season",
       download_request(k_magnet, ",\"FullSeason\":true,\"Episode\":3"), season_pack(k_pack_ready),
       MIVO_E_NOTFOUND, k_not_ready_path, k_pack_fallback,
       pack_requests({unrestrict_req(k_pl1), unrestrict_req(k_pl2), info_req()})},
      {"season_pack_not_ready", download_request(k_magnet, k_season_req),
       season_pack(k_pack_queued), MIVO_E_NOTFOUND, k_not_ready_path, k_pack_fallback,
       pack_requests({info_req()})},
      // A season pack asks for files at the readiness read: the third read
      // shows none, and the add answer is the result.
      {"season_pack_ready_needs_files", download_request(k_magnet, k_season_req),
       season_pack("{\"status\":\"downloaded\",\"links\":[\"" + k_pl2 + "\"]}"), MIVO_OK, "", k_add,
       pack_requests({info_req()})},
      {"season_pack_keep_instant_only_not_ready",
       download_request(k_magnet, ",\"FullSeason\":true,\"Season\":1,\"Episode\":9" + k_keep),
       season_pack(k_pack_queued) + routes{deleted(), info_is("", 404)}, MIVO_OK, "", k_add,
       pack_requests({delete_req(), info_req()})},
      {"season_pack_keep_instant_only_without_match",
       download_request(k_magnet, ",\"FullSeason\":true,\"Season\":1,\"Episode\":9" + k_keep),
       season_pack(k_pack_ready) + routes{deleted(), info_is("", 404)}, MIVO_OK, "", k_add,
       pack_requests({unrestrict_req(k_pl1), unrestrict_req(k_pl2), delete_req(), info_req()})},
      {"season_pack_keep_instant_only_still_listed_after_the_delete",
       download_request(k_magnet, k_season_req + k_keep),
       season_pack(k_pack_queued) + routes{deleted()}, MIVO_E_NOTFOUND, k_not_ready_path,
       k_pack_fallback, pack_requests({delete_req(), info_req()})},
      // No video file to select: nothing is selected.
      {"season_pack_without_video_files",
       download_request(k_magnet, k_season_req),
       {added(),
        info_is("{\"status\":\"waiting_files_selection\",\"files\":[{\"id\":1,\"path\":\"/a.txt\","
                "\"bytes\":5},{\"id\":2,\"path\":\"/b.ts\",\"bytes\":6}]}"),
        selected()},
       MIVO_E_NOTFOUND,
       k_not_ready_path,
       "{\"FallbackPath\":\"/b.ts\",\"Payload\":" + k_add + "}",
       {add_req(), info_req(), info_req(), info_req()}},
      {"season_pack_first_unrestrict_refused", download_request(k_magnet, k_season_req),
       routes{unrestrict_is(k_pl1, 429, "{\"error\":\"too_many_requests\",\"error_code\":36}")} +
           season_pack(k_pack_ready),
       MIVO_E_RATE,
       "unrestrict/link: too_many_requests (error_code 36, HTTP 429)" EM "Fair Usage Limit", "",
       pack_requests({unrestrict_req(k_pl1)})},
      // "FullSeason" with episode 0 takes the single-file branch.
      {"full_season_without_episode",
       download_request(k_magnet, ",\"FullSeason\":true,\"Season\":1"),
       season_pack(k_pack_queued),
       MIVO_E_NOTFOUND,
       k_not_ready_path,
       k_pack_fallback,
       {add_req(), info_req(), select_req("9"), info_req(), info_req()}},
      {"service_pack_paired_link", download_request(k_magnet, k_season_req), rd_pack_routes(false),
       MIVO_OK, "", ep_instant(3, 1003), rd_pack_requests({3}, false)},
      {"service_pack_paired_link_renamed", download_request(k_magnet, k_season_req),
       rd_pack_routes(true), MIVO_E_NOTFOUND, k_not_ready_path,
       "{\"FallbackPath\":\"/Show.S01.1080p/" + ep_name(4) + "\",\"Payload\":" + k_rd_add_compact +
           "}",
       rd_pack_requests({3, 1, 2, 4}, true)},
  };

  // The link answers with a magnet link: its first line alone is added.
  const std::pair<const char *, const char *> tails[] = {
      {"link_answering_with_a_magnet_line", ""},
      {"link_answering_with_a_magnet_line_and_more_text", "\r\nmore text"},
      {"link_answering_with_two_magnet_lines", "\nmagnet:?xt=urn:btih:other"}};
  // The add route exists for the bare magnet alone. If the line end or the text after it were
  // carried along, the add request would have another URL and find no answer. Past the GET of the
  // link, the requests are those of a magnet given directly.
  for (const auto &t : tails) {
    std::vector<std::string> want = {get(site + "get?id=7")};
    for (const std::string &r : ready_requests(k_bare_magnet)) want.push_back(r);
    v.push_back({t.first, download_request(site + "get?id=7"),
                 routes{link_is(site + "get?id=7", 302, k_bare_magnet + t.second)} +
                     ready_magnet(k_bare_magnet),
                 MIVO_OK, "", k_instant, want});
  }
  // Neither a magnet line nor a .torrent file; the link's own status is not
  // looked at. Only the link's GET is made.
  const struct {
    const char *name;
    long status;
    std::string body;
  } neither[] = {
      {"link_answering_with_text", 200, "hello"},
      {"link_answering_404", 404, "<html><body>Not Found</body></html>"},
      {"link_answering_empty", 200, ""},
      {"link_answering_with_a_short_magnet_first", 200,
       "magnet:?xt=urn:btih:tooshort\r\n" + k_bare_magnet},
      {"link_answering_with_an_upper_case_magnet", 200, "MAGNET:?xt=urn:btih:" + k_hex40},
      {"link_answering_too_short_for_a_metainfo_file", 200, "d4:info6:length"},
      {"link_answering_metainfo_without_tracker_or_files", 200, "d4:info6:lengthi5e4:name1:xe"},
  };
  // In the row with the short magnet first, the second line is a valid magnet and is still not
  // used: the first line decides. The upper-case row shows that the scheme is matched by case here
  // as well.
  for (const auto &n : neither)
    v.push_back({n.name,
                 download_request(site + "page"),
                 {link_is(site + "page", n.status, n.body)},
                 MIVO_E_PROTOCOL,
                 k_not_a_torrent,
                 "",
                 {get(site + "page")}});

  // Answers of the add step that name the transfer, its id of any JSON
  // spelling, and the ones that name none.
  const struct {
    const char *name;
    // tid is the id as the URL carries it, so "A/B" becomes A%2FB, and payload is the answer in
    // compact form. 18446744073709551615 is the largest unsigned 64-bit number; read as a signed
    // integer or a double it would name another transfer. An empty id is still an id, and the
    // pipeline goes on with it.
    std::string answer, tid, payload;
  } ids[] = {
      {"add_answer_numeric_id", "{\"id\":12345}", "12345", "{\"id\":12345}"},
      {"add_answer_negative_id", "{\"id\":-7}", "-7", "{\"id\":-7}"},
      {"add_answer_id_beyond_int64", "{\"id\":18446744073709551615}", "18446744073709551615",
       "{\"id\":18446744073709551615}"},
      {"add_answer_pretty_id_with_a_slash", "{\n  \"id\" : \"A/B\",\n  \"uri\" : \"u\"\n}\n",
       "A%2FB", "{\"id\":\"A/B\",\"uri\":\"u\"}"},
      {"add_answer_empty_id", "{\"id\":\"\"}", "", "{\"id\":\"\"}"},
  };
  // One info answer serves all three reads, so the transfer stays queued. Its file has no "bytes"
  // member and is nevertheless selected and used as the Fallback.
  for (const auto &a : ids)
    v.push_back(
        {a.name,
         download_request(k_magnet),
         {add_is(201, a.answer),
          info_is("{\"status\":\"queued\",\"files\":[{\"id\":1,\"path\":\"/x\"}]}", 200, a.tid),
          selected(a.tid)},
         MIVO_E_NOTFOUND,
         k_not_ready_path,
         "{\"FallbackPath\":\"/x\",\"Payload\":" + a.payload + "}",
         {add_req(), info_req(a.tid), select_req("1", a.tid), info_req(a.tid), info_req(a.tid)}});
  const struct {
    // An id counts as a string or an integer under the exact key of an object; true, null, a
    // fraction or "ID" do not name a transfer.
    const char *name, *answer;
  } no_ids[] = {
      {"add_answer_empty_object", "{}"},
      {"add_answer_id_true", "{\"id\":true}"},
      {"add_answer_id_null", "{\"id\":null}"},
      {"add_answer_id_fraction", "{\"id\":1.5}"},
      {"add_answer_id_upper_case", "{\"ID\":\"x\"}"},
      {"add_answer_array", "[{\"id\":\"x\"}]"},
      {"add_answer_not_json", "not json"},
      {"add_answer_empty", ""},
      {"add_answer_with_trailing_text", "{\"id\":\"x\"} trailing"},
  };
  // The status is 200, so it is the body that fails the call. The message and the single request
  // are the same for all of these rows, since without an id no later step has a URL.
  for (const auto &a : no_ids)
    v.push_back({a.name,
                 download_request(k_magnet),
                 {add_is(200, a.answer)},
                 MIVO_E_PROTOCOL,
                 "add torrent returned no id",
                 "",
                 {add_req()}});
  return v;
}

class DownloadScenario : public qt::clean_state, public ::testing::WithParamInterface<Case> {};

// Runs one row through the public call and checks what it leaves: code, message, caller's buffer,
// thread's result and request log.
TEST_P(DownloadScenario, LeavesWhatTheRowSays) {
  const Case &c = GetParam();
  qt::host_io h;
  qt::serve(h, c.routes);
  // Allowed first, so that a row that refuses shows that 0 refuses again.
  quor_allow_writes(1);
  quor_allow_writes(c.writes);
  const qt::outcome o = qt::call(qt::op::download, h, c.request.c_str());
  // The permission is not tied to the one call, so it is taken back before the checks.
  quor_allow_writes(0);
  EXPECT_EQ(o.rc, c.rc) << o.error;
  EXPECT_EQ(o.error, c.error);
  EXPECT_EQ(o.result, c.result);
  // On success the caller's buffer and the thread's result hold the same document. On failure the
  // buffer holds an error document with the row's message, while the result may still hold a
  // Fallback, which was compared above.
  if (c.rc == MIVO_OK) {
    EXPECT_EQ(o.out, c.result);
  } else {
    EXPECT_EQ(qt::error_of(o.out), c.error) << o.out;
  }
  EXPECT_EQ(qt::sent(h), c.requests);
  // The account key must not show in anything handed back, whatever the outcome; the expected
  // messages have it masked.
  for (const std::string *s : {&o.out, &o.result, &o.error})
    EXPECT_EQ(s->find(qt::k_key), std::string::npos) << *s;
  EXPECT_TRUE(qt::json_valid(o.out)) << o.out;
  if (!o.result.empty()) {
    EXPECT_TRUE(qt::json_valid(o.result)) << o.result;
  }
}

// gtest calls cases() while it registers the tests, after the static strings of this program have
// been built, so the rows may use them freely.
INSTANTIATE_TEST_SUITE_P(Table, DownloadScenario, ::testing::ValuesIn(cases()), qt::row_name());

// Out of memory anywhere in a branch: a clean failure or a clean document,
// never a crash or a leak (the sanitizer builds check the latter). Every
// failed allocation either changes nothing or fails the call with "out of
// memory"; only the unhindered Fallback is handed on.
std::vector<Case> swept() {
  // One or two rows for each kind of path: instant and Fallback results, the walk over links, the
  // paired link, a torrent upload and a link that answers with a magnet. Sweeping the whole table
  // would repeat the same allocations many times over.
  const char *names[] = {
      "ready_magnet_gives_the_instant_document",
      "keep_instant_only_still_listed_after_the_delete",
      "season_pack_matching_file_second",
      "season_pack_keep_instant_only_still_listed_after_the_delete",
      "torrent_link_without_files_yet",
      "link_answering_with_a_magnet_line_and_more_text",
      "service_pack_paired_link",
      "service_pack_paired_link_renamed",
  };
  std::vector<Case> v;
  for (const Case &c : cases())
    for (const char *n : names)
      if (c.name == n) v.push_back(c);
  // A row renamed in the table would otherwise drop out of the sweep without a sign. The
  // comparison also catches a name that two rows share.
  EXPECT_EQ(v.size(), sizeof names / sizeof *names);
  return v;
}

class DownloadOutOfMemory : public ::testing::TestWithParam<Case> {
 protected:
  // Held as a member so that it lasts for the whole test, including one that leaves early at a
  // failed ASSERT.
  qt::alloc_disarm disarm_;
};

TEST_P(DownloadOutOfMemory, FailsCleanlyOrChangesNothing) {
  const Case &c = GetParam();
  quor_cfg cfg = {};
  char msg[768] = {};
  // The settings are parsed once, outside the sweep, so the failing allocations fall into the
  // session and the pipeline. Failures inside the settings parser have a test of their own.
  ASSERT_EQ(quor_cfg_parse(qt::settings().c_str(), 1, &cfg, msg, sizeof msg), 0);
  std::string ms, text;
  bool hand_on = false;
  // One complete call with its own transport, session and output buffer, since scripted answers
  // are used up by a run. What is to be compared is copied to the variables outside before
  // everything is released.
  auto once = [&] {
    qt::host_io io;
    qt::serve(io, c.routes);
    quor_sess s = {};
    char m[768] = {};
    quor_buf out = {};
    // Reset for each run: if opening the session fails, the download is not called, and the value
    // of the run before would be taken for this one's.
    hand_on = false;
    int rc = quor_sess_open(&s, io.io(), &cfg, m, sizeof m);
    if (rc == 0) rc = quor_do_download(&s, c.request.c_str(), 1, &out, &hand_on, m, sizeof m);
    // The session is closed and the buffer freed on failure too, so a leak on an error path shows
    // under the sanitizers.
    quor_sess_close(&s);
    text = out.p ? out.p : "";
    quor_buf_free(&out);
    ms = m;
    return rc;
  };
  // The first run has no failing allocation. Its text, message and hand_on become the reference
  // for the runs of the sweep.
  EXPECT_EQ(once(), c.rc) << ms;
  const std::string base_text = text, base_ms = ms;
  const bool base_hand_on = hand_on;
  // Among the chosen rows, those that end in MIVO_E_NOTFOUND are exactly the ones with a Fallback
  // to hand on.
  EXPECT_EQ(base_hand_on, c.rc == MIVO_E_NOTFOUND);
  int runs = qt::alloc_sweep(once, [&](int rc, int n) {
    // A failed allocation may be absorbed, but then code, text, message and hand_on all have to
    // equal the reference. Otherwise the run has to be an out-of-memory failure that hands nothing
    // on: a Fallback from a hindered run could name the wrong file.
    bool same = rc == c.rc && text == base_text && ms == base_ms && hand_on == base_hand_on;
    bool oom = quor_is_oom(rc, ms.c_str()) && !hand_on;
    EXPECT_TRUE(same || oom) << "#" << n << ": " << rc << " " << ms;
  });
  // The pipeline allocates at many steps, so a handful of runs would mean that the sweep stopped
  // before the later ones.
  EXPECT_GT(runs, 10);
  quor_cfg_free(&cfg);
}

INSTANTIATE_TEST_SUITE_P(Branches, DownloadOutOfMemory, ::testing::ValuesIn(swept()),
                         qt::row_name());

// ---------------------------------------------------------------------------
// Season packs in the service's answers, episode by episode.

struct pack_case {
  const char *name;
  // Its links also decide which unrestrict answers are scripted, so a link added to a row's pack
  // gets an answer without further work.
  rd_pack pack;
  std::string second;  // the answer of the reads after the selection
  int episode;         // of season 1
  // The unrestricted file name of a link code, when it is not the episode's.
  std::map<std::string, std::string> renamed;
  std::string refused;                   // a link code answered 429
  std::vector<std::string> unrestricts;  // link codes, in the order sent
  int rc;
  std::string instant_code;  // the link of the Instant document
};
void PrintTo(const pack_case &c, std::ostream *os) { *os << c.name; }

pack_case with_second(pack_case c) {
  // An empty second stands for the complete record of the row's own pack. It is built here, once
  // the row has finished changing files and links, so the record shows those changes.
  if (c.second.empty()) c.second = rd_ready(c.pack);
  return c;
}

// Both ends are included. Episodes count from 1, so the default skip of 0 leaves nothing out.
std::vector<std::string> codes(int from, int to, int skip = 0) {
  std::vector<std::string> v;
  for (int i = from; i <= to; ++i)
    if (i != skip) v.push_back(ep_code(i));
  return v;
}

std::vector<pack_case> pack_cases() {
  std::vector<pack_case> v;
  // The wanted link is the last of twenty here and the first in the next row; either way one
  // unrestrict has to do.
  v.push_back(
      {"episode_20_of_20", episodes_pack(20), "", 20, {}, "", {ep_code(20)}, MIVO_OK, ep_code(20)});
  v.push_back(
      {"episode_1_of_20", episodes_pack(20), "", 1, {}, "", {ep_code(1)}, MIVO_OK, ep_code(1)});
  {
    // 21 links for 20 files: they do not pair, and the walk goes as before.
    rd_pack p = episodes_pack(20);
    // The walk then has to try the links of episodes 1 to 20 in turn, twenty unrestricts in place
    // of one. It stops at the match and does not reach the extra link.
    p.links.push_back("EXTRAXXXXXXXX");
    v.push_back(
        {"episode_20_of_20_links_unpaired", p, "", 20, {}, "", codes(1, 20), MIVO_OK, ep_code(20)});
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
    // Link 5 is tried first because it is the paired one, then 1 to 8 without it: eight
    // unrestricts, none of them made twice.
    std::vector<std::string> sent = {ep_code(5)};
    for (const std::string &c : codes(1, 8, 5)) sent.push_back(c);
    v.push_back({"paired_name_disagrees_no_match",
                 episodes_pack(8),
                 "",
                 5,
                 {{ep_code(5), ep_name(6)}},
                 "",
                 sent,
                 MIVO_E_NOTFOUND,
                 ""});
  }
  {
    // Paths that show no episode: the walk.
    rd_pack p = episodes_pack(6);
    // Starts at 1 because file 0 is the text file. "/Pack/04.mkv" holds a number but no season and
    // episode, so no link can be chosen beforehand. The unrestricted names still show the episode,
    // and the walk ends at the fourth link.
    for (size_t i = 1; i < p.files.size(); ++i) p.files[i].path = "/Pack/" + two(int(i)) + ".mkv";
    v.push_back({"no_path_shows_the_episode", p, "", 4, {}, "", codes(1, 4), MIVO_OK, ep_code(4)});
  }
  {
    // The service packed the three episodes into one archive.
    rd_pack p = episodes_pack(3);
    // One link cannot pair with three selected files, and "Show.S01.rar" names no episode. The
    // single unrestrict finds nothing and the call ends with the Fallback.
    p.links = {"RARXXXXXXXXXX"};
    v.push_back({"archive_one_link_three_files",
                 p,
                 "",
                 2,
                 {{"RARXXXXXXXXXX", "Show.S01.rar"}},
                 "",
                 {"RARXXXXXXXXXX"},
                 MIVO_E_NOTFOUND,
                 ""});
  }
  // The transfer is not finished and has no links, so no unrestrict may be sent at all.
  v.push_back({"downloading_links_empty",
               episodes_pack(3),
               qt::rd_info("ABC", "downloading", episodes_pack(3).files, {}),
               2,
               {},
               "",
               {},
               MIVO_E_NOTFOUND,
               ""});
  {
    // An unselected copy of the episode comes first; the link goes by the
    // selected files only.
    rd_pack p = episodes_pack(3);
    // The list now begins with two unselected files and the three episodes follow. Episode 3 is
    // the fifth file but the third selected one, and so belongs to the third link. Counting all
    // the files, or stopping at the first path that names the episode, would miss it.
    p.files.insert(p.files.begin() + 1,
                   qt::rd_file_of(50, "/Show.S01.1080p/Sample/" + ep_name(3), 5, false));
    v.push_back(
        {"unselected_copy_of_the_episode", p, "", 3, {}, "", {ep_code(3)}, MIVO_OK, ep_code(3)});
  }
  {
    // A selected file that is no video names the episode first: it holds a
    // link of its own, which is not the one tried.
    rd_pack p = episodes_pack(3);
    p.files.insert(p.files.begin() + 1,
                   qt::rd_file_of(60, "/Show.S01.1080p/Show.S01E03.nfo", 5, true));
    // The text file is selected, so it takes the first link and moves those of the episodes back
    // by one: episode 3 is now the fourth selected file and has the fourth link. Leaving the text
    // file out of the count would pick the link of episode 2.
    p.links.insert(p.links.begin(), "NFOXXXXXXXXXX");
    v.push_back({"selected_text_file_naming_the_episode",
                 p,
                 "",
                 3,
                 {},
                 "",
                 {ep_code(3)},
                 MIVO_OK,
                 ep_code(3)});
  }
  // The paired link refused: the call fails as the walk did on a refusal.
  v.push_back({"paired_link_refused",
               episodes_pack(6),
               "",
               4,
               {},
               ep_code(4),
               {ep_code(4)},
               MIVO_E_RATE,
               ""});
  // Done for all rows at the end, after each pack has its final files and links.
  for (pack_case &c : v) c = with_second(c);
  return v;
}

class SeasonPackPaired : public qt::clean_state, public ::testing::WithParamInterface<pack_case> {};

// Scripts an answer for every link of the pack, not just for the expected ones, so that a wrong
// choice shows as a wrong request and not as a missing answer.
TEST_P(SeasonPackPaired, UnrestrictsTheEpisodesLinkFirst) {
  const pack_case &c = GetParam();
  qt::host_io io;
  qt::serve(io,
            {add_is(201, k_rd_add), info_is(rd_waiting(c.pack)), info_is(c.second), selected()});
  // The Instant document each link would lead to, by link code; the row then names the code whose
  // document is expected.
  std::map<std::string, std::string> direct;
  for (size_t i = 0; i < c.pack.links.size(); ++i) {
    const std::string &code = c.pack.links[i];
    const std::string link = qt::rd_link(code);
    // The refused link answers 429 and gets no document. Stopping at this answer is right for the
    // paired link as well: the row expects no further unrestrict.
    if (code == c.refused) {
      io.on("POST", k_api.unrestrict(link), 429,
            "{\n\t\"error\": \"too_many_requests\",\n\t\"error_code\": 34\n}");
      continue;
    }
    // A name given by the row comes first, then the episode in the digits of an "EP" code. Other
    // codes unrestrict to a name that shows no episode and so cannot match.
    auto r = c.renamed.find(code);
    const std::string name = r != c.renamed.end()            ? r->second
                             : code.compare(0, 2, "EP") == 0 ? ep_name(std::stoi(code.substr(2, 2)))
                                                             : "extra.mkv";
    // i counts the links from 0, so in a plain pack the link of episode 20 answers with 1019 bytes
    // while the record lists 1020 for the file. The size in the document can thus be seen to come
    // from the unrestrict answer.
    io.on("POST", k_api.unrestrict(link), 200, qt::rd_unrestricted(link, name, 1000 + i));
    direct[code] = "{\"InstantURL\":\"" + qt::rd_direct(name, 1000 + i) + "\",\"InstantName\":\"" +
                   name + "\",\"InstantSize\":" + std::to_string(1000 + i) +
                   ",\"Payload\":" + k_rd_add_compact + "}";
  }
  quor_allow_writes(1);
  qt::outcome o =
      qt::call(qt::op::download, io,
               download_request(k_magnet, ",\"FullSeason\":true,\"Season\":1,\"Episode\":" +
                                              std::to_string(c.episode))
                   .c_str());
  EXPECT_EQ(o.rc, c.rc) << o.error;
  if (c.rc == MIVO_OK) {
    EXPECT_EQ(o.out, direct[c.instant_code]);
  } else if (c.rc == MIVO_E_NOTFOUND) {
    EXPECT_EQ(o.error, k_not_ready_path);
  } else {
    // rfind with position 0 asks whether the message begins with this text; the explanation added
    // after it is left open.
    EXPECT_EQ(o.error.rfind("unrestrict/link: too_many_requests", 0), 0u) << o.error;
  }
  std::vector<std::string> sent;
  const std::string prefix = "POST " + qt::k_base + "/unrestrict/link?";
  std::vector<std::string> log = qt::sent(io);
  // Keeps the unrestrict requests of the log in the order sent. The comparison below then covers
  // both which links were tried and in what order.
  for (const std::string &r : log)
    if (r.compare(0, prefix.size(), prefix) == 0) sent.push_back(r);
  std::vector<std::string> want;
  for (const std::string &code : c.unrestricts) want.push_back(unrestrict_req(qt::rd_link(code)));
  EXPECT_EQ(sent, want);
  // Add, read, select, read; the unrestricts; a last read when not instant.
  ASSERT_GE(log.size(), 4u);
  // The fourth request is the readiness read in every row, since each pack has videos to select.
  // The ASSERT before it keeps the index within the log.
  EXPECT_EQ(log[3], info_req());
  // For the archive row this makes 4 + 1 + 1 = 6 requests. The refused row has 4 + 1 = 5, because
  // a refusal ends the call without the read for a Fallback.
  EXPECT_EQ(log.size(), 4 + want.size() + (c.rc == MIVO_E_NOTFOUND ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(RealAnswers, SeasonPackPaired, ::testing::ValuesIn(pack_cases()),
                         qt::row_name());

// ---------------------------------------------------------------------------
// The flat interface over the built-in fake: the same pipeline, checked by
// the fake's own counters. The fake answers every read of a URL alike.

class FlatDownload : public qt::fake_selected {
 protected:
  // Goes in through the flat function, which takes the settings as text and writes the document
  // into a buffer of the caller. out_ has to be large enough for the longest document compared in
  // these tests.
  int download(const std::string &request) {
    return quor_download(qt::settings().c_str(), request.c_str(), out_, sizeof out_);
  }
  char out_[4096] = {};
};

TEST_F(FlatDownload, ReadyMagnet) {
  // The first read already shows the transfer complete.
  qt::serve_fake(
      {added(), info_is(k_info_ready), selected(), unrestrict_is(k_link1, 200, k_unrestricted)});
  quor_allow_writes(1);
  EXPECT_EQ(download(download_request(k_magnet)), MIVO_OK) << quor_last_error();
  EXPECT_EQ(out_, k_instant);
  EXPECT_EQ(quor_result_json(), k_instant);
  // Add, read, select, read, unrestrict. The transfer is read twice although the first answer
  // already said "downloaded": the selection is made regardless, and readiness is judged by the
  // read after it.
  EXPECT_EQ(quor_fake_calls(nullptr, nullptr), 5);
  EXPECT_EQ(quor_fake_calls("POST", k_api.add_magnet(k_magnet).c_str()), 1);
  EXPECT_EQ(quor_fake_calls("GET", k_api.info().c_str()), 2);
  EXPECT_EQ(quor_fake_calls("POST", k_api.select().c_str()), 1);
  EXPECT_STREQ(quor_fake_last_body(k_api.add_magnet(k_magnet).c_str()),
               ("magnet=" + qt::enc(k_magnet)).c_str());
  EXPECT_STREQ(quor_fake_last_body(k_api.select().c_str()), "files=2");
  EXPECT_STREQ(quor_fake_last_body(k_api.unrestrict(k_link1).c_str()),
               ("link=" + qt::enc(k_link1)).c_str());
  // The unrestrict is the last request: a ready transfer is not read again afterwards.
  EXPECT_EQ(quor_fake_last_url(), k_api.unrestrict(k_link1));
}

TEST_F(FlatDownload, WritesRefusedSendNothing) {
  // No permission is given in this test, and no answers are scripted either. The refusal has to
  // come before the transport is used, so the counter stays at 0 and the last URL is empty.
  EXPECT_EQ(download(download_request(k_magnet)), MIVO_E_REFUSED_WRITE);
  EXPECT_EQ(quor_last_error(), k_refused);
  EXPECT_EQ(quor_fake_calls(nullptr, nullptr), 0);
  EXPECT_STREQ(quor_fake_last_url(), "");
}

TEST_F(FlatDownload, KeepInstantOnlyNotReady) {
  // queued_magnet() scripts two info answers for one URL, while the fake keeps to a single one.
  // Neither is ready and both list the same files, so the outcome does not depend on which it
  // gives.
  qt::serve_fake(queued_magnet() + routes{deleted()});
  quor_allow_writes(1);
  EXPECT_EQ(download(download_request(k_magnet, k_keep)), MIVO_E_NOTFOUND);
  EXPECT_EQ(quor_last_error(), k_not_ready_path);
  EXPECT_EQ(quor_result_json(), k_fallback);
  EXPECT_EQ(quor_fake_calls("GET", k_api.del().c_str()), 1);
  // One read for the files, one for readiness and one after the delete. The last URL below
  // confirms that the final read comes after the delete.
  EXPECT_EQ(quor_fake_calls("GET", k_api.info().c_str()), 3);
  EXPECT_EQ(quor_fake_last_url(), k_api.info());
}

TEST_F(FlatDownload, LinkNotFoundIsNoTorrent) {
  // An unscripted link answers 404 with a plain-text page.
  quor_allow_writes(1);
  EXPECT_EQ(download(download_request("https://site.example/missing")), MIVO_E_PROTOCOL);
  EXPECT_EQ(quor_last_error(), k_not_a_torrent);
  // The answer of the link is judged by itself, so nothing is sent to the service for it.
  EXPECT_EQ(quor_fake_calls(nullptr, nullptr), 1);
  EXPECT_STREQ(quor_fake_last_url(), "https://site.example/missing");
}

// Episode 20 of a 20-episode pack, counted by the fake: one unrestrict when
// the links pair with the selected files, the walk's twenty when they do not
// (one link too many), each of them a row in the account's download history.
TEST_F(FlatDownload, SeasonPackEpisodeCostsOneUnrestrict) {
  for (bool paired : {true, false}) {
    SCOPED_TRACE(paired ? "paired" : "unpaired");
    // Clears the counters and answers of the round before; otherwise the counts of the two rounds
    // would add up.
    quor_fake_reset();
    rd_pack p = episodes_pack(20);
    if (!paired) p.links.push_back("EXTRAXXXXXXXX");
    // The complete record answers from the first read on, because the fake cannot change its
    // answer between reads. The file ids are the same in both stages, so the selection is not
    // affected.
    std::vector<route> routes = {add_is(201, k_rd_add), info_is(rd_ready(p)), selected()};
    std::vector<std::string> urls;
    for (int i = 1; i <= 20; ++i) {
      const std::string link = qt::rd_link(ep_code(i));
      urls.push_back(k_api.unrestrict(link));
      routes.push_back(unrestrict_is(link, 200, qt::rd_unrestricted(link, ep_name(i), 1000 + i)));
    }
    qt::serve_fake(routes);
    quor_allow_writes(1);
    EXPECT_EQ(
        download(download_request(k_magnet, ",\"FullSeason\":true,\"Season\":1,\"Episode\":20")),
        MIVO_OK)
        << quor_last_error();
    EXPECT_EQ(std::string(out_), ep_instant(20, 1020));
    // Counted per link over the twenty episodes. The extra link of the unpaired round is not among
    // them, but a request to it would still show in the total count below.
    int unrestricts = 0;
    for (const std::string &u : urls) unrestricts += quor_fake_calls("POST", u.c_str());
    EXPECT_EQ(unrestricts, paired ? 1 : 20);
    // The wanted link is tried once in both rounds: as the paired link in one, at the end of the
    // walk in the other.
    EXPECT_EQ(quor_fake_calls("POST", urls[19].c_str()), 1);
    // The four are add, read, select and read, so the totals are 5 requests for the paired round
    // and 24 for the other.
    EXPECT_EQ(quor_fake_calls(nullptr, nullptr), 4 + unrestricts);
    // The ids run from 2 to 21 because id 1 is the text file. The selection is the same in both
    // rounds; only the choice of links differs.
    EXPECT_STREQ(quor_fake_last_body(k_api.select().c_str()),
                 "files=2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21");
    EXPECT_EQ(quor_fake_last_url(), urls[19]);
  }
}

}  // namespace
