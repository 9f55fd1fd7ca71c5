// Stream resolution end to end: the entry's link, the unrestrict request and
// the stream document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops_support.h"
#include "real_answers.h"

namespace {

using qt::k_api;
using qt::k_base;

// The encoding is spelled out here, not derived: it is what is under test.
std::string unrestrict_url(const std::string &encoded_link) {
  // The link must arrive already percent-encoded, since it is joined to the query as it stands.
  // The credential comes before it in the URL.
  return k_api.url("/unrestrict/link", "&link=" + encoded_link);
}

qt::outcome stream(qt::host_io &h, const char *entry) { return qt::call(qt::op::stream, h, entry); }

TEST(EntryLink, Table) {
  // Candidates are tried in the order "locator", "link", "path", wherever they stand in the
  // object, and one that is empty or not a string is passed over: {"locator":"","link":"L"} gives
  // "L". Of two "locator" keys the first counts. A locator starting with an escaped NUL is passed
  // over too, so "path" supplies "P".
  struct {
    // The mere presence of "fileid", even as null or text, rules out "path" as a link. Key case
    // matters: "fileId" doesn't have that effect, and "Locator" is no candidate.
    const char *entry;
    int rc;
    // The expected link when rc is MIVO_OK, otherwise the expected message.
    const char *link_or_msg;
  } cases[] = {
      {R"({"name":"Movie.mkv","path":"Movie.mkv","folder":false,"size":734003200,"locator":"dl/QWE9","id":"Movie.mkv"})",
       MIVO_OK, "dl/QWE9"},
      {R"({"name":"S","path":"tAB","folder":true,"size":-1,"id":"tAB","locator":"tAB"})", MIVO_OK,
       "tAB"},
      // A torrent's file plays through its own link; its path is no link.
      {R"({"name":"/a.mkv","path":"/a.mkv","folder":false,"size":3,"fileid":1,"locator":"https://real-debrid.com/d/L1","id":"/a.mkv"})",
       MIVO_OK, "https://real-debrid.com/d/L1"},
      {R"({"name":"/a.mkv","path":"/a.mkv","folder":false,"size":3,"fileid":1,"id":"/a.mkv"})",
       MIVO_E_NOTFOUND, "entry carries no link"},
      {R"({"fileid":1,"link":"L","path":"P"})", MIVO_OK, "L"},
      {R"({"fileid":1,"locator":"","link":5,"path":"P"})", MIVO_E_NOTFOUND,
       "entry carries no link"},
      {R"({"fileid":null,"path":"P"})", MIVO_E_NOTFOUND, "entry carries no link"},
      {R"({"path":"P","fileid":"x"})", MIVO_E_NOTFOUND, "entry carries no link"},
      {R"({"fileId":1,"path":"P"})", MIVO_OK, "P"},
      {R"({"locator":"","link":"L"})", MIVO_OK, "L"},
      {R"({"locator":5,"path":"P"})", MIVO_OK, "P"},
      {R"({"link":"L","path":"P"})", MIVO_OK, "L"},
      {R"({"path":"P","locator":"X"})", MIVO_OK, "X"},
      {R"({"locator":"\u0000x","path":"P"})", MIVO_OK, "P"},
      {R"({"locator":"a","locator":"b"})", MIVO_OK, "a"},
      {R"({"Locator":"a","path":"q\"\u00e9"})", MIVO_OK, "q\"\xc3\xa9"},
      {R"({"name":"n"})", MIVO_E_NOTFOUND, "entry carries no link"},
      {R"({"locator":null,"link":[],"path":""})", MIVO_E_NOTFOUND, "entry carries no link"},
      {"", MIVO_E_NOTFOUND, "entry is empty"},
      {"[1]", MIVO_E_CONFIG, "entry is not a JSON object"},
      {"\"dl/x\"", MIVO_E_CONFIG, "entry is not a JSON object"},
      {"{", MIVO_E_CONFIG, "entry is not a JSON object"},
      {"{} x", MIVO_E_CONFIG, "entry is not a JSON object"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.entry);
    // Starts as a non-null marker, so that a failure which leaves the pointer untouched shows up.
    // The function has to overwrite it on every path, because it is freed at the end of the loop
    // body.
    char *link = reinterpret_cast<char *>(1);
    char msg[128] = {};
    EXPECT_EQ(quor_entry_link(c.entry, &link, msg, sizeof msg), c.rc);
    if (c.rc == MIVO_OK) {
      EXPECT_NE(link, nullptr);
      EXPECT_STREQ(link ? link : "(null)", c.link_or_msg);
      EXPECT_STREQ(msg, "");
    } else {
      EXPECT_EQ(link, nullptr);
      EXPECT_STREQ(msg, c.link_or_msg);
    }
    // The caller owns the link. On failure the pointer is null, and freeing that is allowed.
    quor_free(link);
  }
  // A null entry is reported just like an empty string, with the pointer cleared as well.
  char *link = reinterpret_cast<char *>(1);
  char msg[128] = {};
  EXPECT_EQ(quor_entry_link(nullptr, &link, msg, sizeof msg), MIVO_E_NOTFOUND);
  EXPECT_EQ(link, nullptr);
  EXPECT_STREQ(msg, "entry is empty");
}

TEST(Stream, WorkedExample) {
  qt::host_io h;
  // The slash of "dl/QWE9" travels as %2F, in the URL and in the form body alike.
  const std::string url = unrestrict_url("dl%2FQWE9");
  h.on("POST", url, 200,
       R"({"download":"cdn/x/Movie.mkv","filename":"Movie.mkv","filesize":734003200})");
  qt::outcome o = stream(
      h,
      R"({"name":"Movie.mkv","path":"Movie.mkv","folder":false,"size":734003200,"locator":"dl/QWE9","id":"Movie.mkv"})");
  ASSERT_EQ(o.rc, MIVO_OK) << o.error;
  EXPECT_EQ(o.out, R"({"url":"cdn/x/Movie.mkv","headers":{},"size":734003200,"name":"Movie.mkv"})");
  // Stops here on a wrong count, as the next line indexes the first request.
  ASSERT_EQ(h.requests().size(), 1u);
  const auto r = h.requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, url);
  EXPECT_EQ(r.ctype, "application/x-www-form-urlencoded");
  EXPECT_EQ(r.body, "link=dl%2FQWE9");

  // With only "download" in the answer, the size falls back to -1 and the name to JSON null, while
  // "headers" stays an empty object.
  qt::host_io h2;
  h2.on("POST", url, 200, R"({"download":"cdn/y"})");
  o = stream(h2, R"({"locator":"dl/QWE9"})");
  ASSERT_EQ(o.rc, MIVO_OK) << o.error;
  EXPECT_EQ(o.out, R"({"url":"cdn/y","headers":{},"size":-1,"name":null})");
}

TEST(Stream, LinkEncoding) {
  qt::host_io h;
  // Answers any URL that has no route of its own. A wrong encoding then shows as a difference in
  // the recorded URLs below instead of as a failed call.
  h.otherwise([] {
    qt::host_io::answer a;
    a.body = R"({"download":"u"})";
    return a;
  }());
  ASSERT_EQ(stream(h, R"({"path":"a b/c"})").rc, MIVO_OK);
  // The JSON escape is decoded first, so the accented letter is encoded as its two UTF-8 bytes,
  // %C3%A9. The plus sign must become %2B, since a form decoder reads a bare plus as a space.
  ASSERT_EQ(stream(h, R"({"link":"magnet:?xt=urn:btih:X&dn=a+b\u00e9"})").rc, MIVO_OK);
  ASSERT_EQ(h.requests().size(), 2u);
  // A space is written as %20, not as a plus, in both places.
  EXPECT_EQ(h.requests()[0].url, unrestrict_url("a%20b%2Fc"));
  EXPECT_EQ(h.requests()[0].body, "link=a%20b%2Fc");
  EXPECT_EQ(h.requests()[1].url,
            unrestrict_url("magnet%3A%3Fxt%3Durn%3Abtih%3AX%26dn%3Da%2Bb%C3%A9"));
  EXPECT_EQ(h.requests()[1].body, "link=magnet%3A%3Fxt%3Durn%3Abtih%3AX%26dn%3Da%2Bb%C3%A9");
}

TEST(Stream, UnusableEntryMakesNoRequest) {
  // These entries fail before the transport is touched. The same message has to reach the last
  // error and the error object in the output buffer.
  struct {
    const char *entry;
    int rc;
    const char *msg;
  } cases[] = {
      {"", MIVO_E_NOTFOUND, "entry is empty"},
      {nullptr, MIVO_E_NOTFOUND, "entry is empty"},
      {"[1]", MIVO_E_CONFIG, "entry is not a JSON object"},
      {R"({"name":"n"})", MIVO_E_NOTFOUND, "entry carries no link"},
      {R"({"name":"/a.mkv","path":"/a.mkv","folder":false,"size":3,"fileid":1,"id":"/a.mkv"})",
       MIVO_E_NOTFOUND, "entry carries no link"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.msg);
    qt::host_io h;
    qt::outcome o = stream(h, c.entry);
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_EQ(o.error, c.msg);
    EXPECT_EQ(qt::error_of(o.out), c.msg);
    // The host has no routes, so the message alone would not prove that nothing was sent; the
    // request log does.
    EXPECT_TRUE(h.requests().empty());
  }
}

TEST(Stream, Answers) {
  const char *rate = R"({"error":"too_many_requests","error_code":36})";
  const char *token = R"({"error":"bad_token","error_code":8})";
  auto line = qt::decoded;
  struct {
    // Both 200 and 201 count as success. For other statuses a decodable service error supplies the
    // message, as with 429 and 401; without one the text names the HTTP status.
    long status;
    // In a 200 answer the body is judged in steps: empty, then not an object, then without a
    // usable "download". An error object with code 5 therefore ends as "returned no download", and
    // its own error text is not reported.
    std::string body;
    int rc;
    // The whole document or the exact message. In documents a size that is not a whole number of
    // at least 0 becomes -1, so 12.5 and -3 do but 0 stays 0. Texts are escaped anew: a backslash
    // is doubled again, while the accented letter goes out as plain UTF-8.
    std::string doc_or_msg;
  } cases[] = {
      {200, R"({"download":"u","filename":"a\"b\u0001\n","filesize":12.5})", MIVO_OK,
       R"({"url":"u","headers":{},"size":-1,"name":"a\"b\u0001\n"})"},
      {200, R"({"download":"u","filename":"","filesize":-3})", MIVO_OK,
       R"({"url":"u","headers":{},"size":-1,"name":""})"},
      {201, R"({"download":"h\\t\u00e9","filesize":0})", MIVO_OK,
       "{\"url\":\"h\\\\t\xc3\xa9\",\"headers\":{},\"size\":0,\"name\":null}"},
      {200, R"({"error":"x","error_code":5})", MIVO_E_NOTFOUND,
       "unrestrict/link returned no download"},
      {200, R"({"download":"","filename":"n"})", MIVO_E_NOTFOUND,
       "unrestrict/link returned no download"},
      {200, "", MIVO_E_PROTOCOL, "unrestrict/link returned an empty body"},
      {200, "[]", MIVO_E_PROTOCOL, "unrestrict/link is not a JSON object"},
      {200, "<html>", MIVO_E_PROTOCOL, "unrestrict/link is not a JSON object"},
      {503, "Service Unavailable", MIVO_E_NETWORK, "unrestrict/link answered HTTP 503"},
      {503, "", MIVO_E_NETWORK, "unrestrict/link answered HTTP 503"},
      {404, "", MIVO_E_NOTFOUND, "unrestrict/link answered HTTP 404"},
      {302, "", MIVO_E_PROTOCOL, "unrestrict/link answered HTTP 302"},
      {429, rate, MIVO_E_RATE, "unrestrict/link: " + line(rate, 429)},
      {401, token, MIVO_E_AUTH, "unrestrict/link: " + line(token, 401)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    qt::host_io h;
    // "L" needs no encoding, so the route matches the same URL in each case and only the answer
    // varies.
    h.on("POST", unrestrict_url("L"), c.status, c.body);
    qt::outcome o = stream(h, R"({"locator":"L"})");
    EXPECT_EQ(o.rc, c.rc);
    if (c.rc == MIVO_OK) {
      EXPECT_EQ(o.out, c.doc_or_msg);
      EXPECT_TRUE(qt::json_valid(o.out));
    } else {
      EXPECT_EQ(o.error, c.doc_or_msg);
      EXPECT_EQ(qt::error_of(o.out), c.doc_or_msg);
      // A failure fills the caller's buffer with an error object but leaves the stored result
      // empty.
      EXPECT_EQ(o.result, "");
    }
  }
  qt::host_io down;
  // The transport gives no error text here, so the message ends in the stock "transport failure".
  // The URL in it has its credential masked, while the link stays readable.
  down.fail("POST", unrestrict_url("L"), nullptr);
  qt::outcome o = stream(down, R"({"locator":"L"})");
  EXPECT_EQ(o.rc, MIVO_E_NETWORK);
  EXPECT_EQ(o.error,
            "POST " + k_base + "/unrestrict/link?auth_token=***&link=L: transport failure");
}

TEST(Stream, LinkBeyondTheUrlLimitIsNotSent) {
  qt::host_io h;
  // 9000 letters that need no encoding already exceed 8192 bytes, before the base and the
  // credential are added. The limit is checked ahead of the send, yet it reports the same code as
  // a network failure.
  std::string entry = "{\"locator\":\"" + std::string(9000, 'a') + "\"}";
  qt::outcome o = stream(h, entry.c_str());
  EXPECT_EQ(o.rc, MIVO_E_NETWORK);
  EXPECT_EQ(o.error, "request URL longer than 8 KiB");
  EXPECT_TRUE(h.requests().empty());
}

TEST(Stream, OutOfMemory) {
  qt::host_io h;
  h.on("POST", unrestrict_url("dl%2FQ"), 200,
       R"({"download":"cdn/q","filename":"Q.mkv","filesize":9})");
  const char *entry = R"({"name":"Q.mkv","locator":"dl/Q"})";
  // The sweep gets the full document that a call with enough memory has to produce.
  int runs = qt::oom_sweep(qt::through(qt::op::stream, h, entry),
                           R"({"url":"cdn/q","headers":{},"size":9,"name":"Q.mkv"})");
  // Guards against a sweep that ends after a few runs and so proves little.
  EXPECT_GT(runs, 8);
}

// Every selected file of a downloaded torrent lists with its own link and
// streams through it: the entry taken from the listing, as a host hands it
// back, makes the unrestrict request carry that link.
class FlatStream : public qt::fake_selected {};

TEST_F(FlatStream, TorrentFolderEntriesPlayThroughTheirOwnLinks) {
  // Four files but three links: the .nfo is not selected and has none. Links belong to the
  // selected files in order, so the second link goes to the third file.
  const std::vector<qt::rd_file> files = {
      qt::rd_file_of(11, "/Show.S01/Show.S01E01.mkv", 300, true),
      qt::rd_file_of(12, "/Show.S01/Show.S01E01.nfo", 2, false),
      qt::rd_file_of(13, "/Show.S01/Show.S01E02.mkv", 400, true),
      qt::rd_file_of(14, "/Show.S01/Show.S01E03.mkv", 500, true),
  };
  const std::string codes[] = {"AAAAAAAAAAAA1", "BBBBBBBBBBBB2", "CCCCCCCCCCCC3"};
  std::vector<std::string> links, link_texts, encoded;
  for (const std::string &c : codes) {
    links.push_back(qt::rd_link(c));
    link_texts.push_back(qt::rd_str(links.back()));
    encoded.push_back("https%3A%2F%2Freal-debrid.com%2Fd%2F" + c);
  }
  std::vector<qt::route> routes = {
      qt::on("GET", k_api.info("TID"), 200, qt::rd_info("TID", "downloaded", files, link_texts))};
  std::vector<std::string> urls;
  for (size_t k = 0; k < links.size(); ++k) {
    urls.push_back(unrestrict_url(encoded[k]));
    // Matches the episode in the file list: k = 0 gives "Show.S01E01.mkv".
    const std::string name = "Show.S01E0" + std::to_string(k + 1) + ".mkv";
    // Every answer states size 300, though the listed files have 300, 400 and 500. The document's
    // 300 for the later two thus has to come from the answer and not from the entry.
    routes.push_back(qt::on("POST", urls[k], 200, qt::rd_unrestricted(links[k], name, 300)));
  }
  qt::serve_fake(routes);
  const std::string s = qt::settings();
  // A null buffer with capacity 0 is accepted; the listing is then read from the stored result.
  // The leading "t" marks a torrent folder, and the rest is the id in the request.
  ASSERT_EQ(quor_list(s.c_str(), "tTID", nullptr, 0), MIVO_OK) << quor_last_error();
  // Copied at once, because the stream calls below replace the stored result.
  const std::string listing = quor_result_json();
  yyjson_doc *d = yyjson_read(listing.data(), listing.size(), 0);
  ASSERT_NE(d, nullptr);
  std::vector<std::string> entries;
  size_t i, imax;
  yyjson_val *el;
  yyjson_arr_foreach(yyjson_doc_get_root(d), i, imax, el) {
    // The writer returns a new heap string for each element, to be released with free(). The
    // copies in the vector outlive both it and the document.
    char *t = yyjson_val_write(el, 0, nullptr);
    entries.push_back(t);
    free(t);
  }
  yyjson_doc_free(d);
  // The table below is indexed by entry, so a wrong count has to stop the test here.
  ASSERT_EQ(entries.size(), files.size());
  const int owner[] = {0, -1, 1, 2};  // the link each entry owns, -1 for none
  char out[1024];
  for (size_t e = 0; e < entries.size(); ++e) {
    SCOPED_TRACE(entries[e]);
    // Null arguments count calls to any URL. The difference over one call shows whether that entry
    // sent nothing or exactly one request.
    int before = quor_fake_calls(nullptr, nullptr);
    int rc = quor_stream_url(s.c_str(), entries[e].c_str(), out, sizeof out);
    if (owner[e] < 0) {
      EXPECT_EQ(rc, MIVO_E_NOTFOUND);
      EXPECT_STREQ(quor_last_error(), "entry carries no link");
      EXPECT_EQ(quor_fake_calls(nullptr, nullptr), before);  // no request at all
      continue;
    }
    const size_t k = static_cast<size_t>(owner[e]);
    EXPECT_EQ(rc, MIVO_OK) << quor_last_error();
    EXPECT_EQ(quor_fake_calls(nullptr, nullptr), before + 1);
    // A total of 1 for this URL also shows that no earlier entry used this link.
    EXPECT_EQ(quor_fake_calls("POST", urls[k].c_str()), 1);
    EXPECT_EQ(quor_fake_last_url(), urls[k]);
    EXPECT_EQ(std::string(quor_fake_last_body(urls[k].c_str())), "link=" + encoded[k]);
    const std::string name = "Show.S01E0" + std::to_string(k + 1) + ".mkv";
    EXPECT_EQ(std::string(out), "{\"url\":\"" + qt::rd_direct(name, 300) +
                                    "\",\"headers\":{},\"size\":300,\"name\":\"" + name + "\"}");
  }
}

TEST_F(FlatStream, WithTheFake) {
  const std::string url = unrestrict_url("dl%2FQWE9");
  ASSERT_EQ(quor_fake_set(
                "POST", url.c_str(), 200,
                R"({"download":"cdn/x/Movie.mkv","filename":"Movie.mkv","filesize":734003200})"),
            0);
  const std::string s = qt::settings();
  char out[512];
  EXPECT_EQ(quor_stream_url(s.c_str(), R"({"locator":"dl/QWE9"})", out, sizeof out), MIVO_OK);
  EXPECT_STREQ(out,
               R"({"url":"cdn/x/Movie.mkv","headers":{},"size":734003200,"name":"Movie.mkv"})");
  EXPECT_EQ(quor_fake_calls("POST", url.c_str()), 1);
  EXPECT_STREQ(quor_fake_last_body(url.c_str()), "link=dl%2FQWE9");
  // The bad entry is turned down before a request, so the overall count stays at the one call made
  // above.
  EXPECT_EQ(quor_stream_url(s.c_str(), "[1]", out, sizeof out), MIVO_E_CONFIG);
  EXPECT_STREQ(quor_last_error(), "entry is not a JSON object");
  EXPECT_EQ(quor_fake_calls(nullptr, nullptr), 1);
}

}  // namespace
