// Magnet links from .torrent files: the strict bencode reader, the link's
// parts and bound, the size probe, and real files made by mktorrent whose
// info-hashes another implementation computed.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ops_support.h"

namespace {

// --- building metainfo -----------------------------------------------------
std::string bs(const std::string &s) { return std::to_string(s.size()) + ":" + s; }
std::string list(const std::vector<std::string> &items) {
  std::string s = "l";
  for (const std::string &i : items) s += i;
  return s + "e";
}
std::string tier(const std::vector<std::string> &urls) {
  std::string s = "l";
  for (const std::string &u : urls) s += bs(u);
  return s + "e";
}
// Piece hashes hold NUL bytes, as real ones do.
const std::string kPieces = bs(std::string("\0\x01\xff\0hash-of-a-piece\0\0", 20));

std::string info_of(const std::string &name, const std::string &extra = "") {
  return "d6:lengthi5e4:name" + bs(name) + "12:piece lengthi16384e6:pieces" + kPieces + extra + "e";
}
std::string torrent(const std::string &info, const std::string &before = "",
                    const std::string &after = "") {
  return "d" + before + "4:info" + info + after + "e";
}
std::string announce(const std::string &url) { return "8:announce" + bs(url); }
std::string announce_list(const std::vector<std::vector<std::string>> &tiers) {
  std::string s = "13:announce-listl";
  for (const auto &t : tiers) s += tier(t);
  return s + "e";
}

// --- the expected link, written independently of the library ---------------
std::string hex_sha1(const std::string &bytes) {
  unsigned char d[20];
  quor_sha1(bytes.data(), bytes.size(), d);
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : d) {
    s += k[b >> 4];
    s += k[b & 15];
  }
  return s;
}
std::string pct(const std::string &s) {
  static const char k[] = "0123456789ABCDEF";
  std::string o;
  for (unsigned char c : s) {
    if (isalnum(c) && c < 0x80)
      o += static_cast<char>(c);
    else if (c == '-' || c == '.' || c == '_' || c == '~')
      o += static_cast<char>(c);
    else
      o += std::string("%") + k[c >> 4] + k[c & 15];
  }
  return o;
}
std::string link(const std::string &info, const std::string &name,
                 const std::vector<std::string> &trackers = {}) {
  std::string s = "magnet:?xt=urn:btih:" + hex_sha1(info);
  if (!name.empty()) s += "&dn=" + pct(name);
  for (const std::string &t : trackers) s += "&tr=" + pct(t);
  return s;
}

// --- calling the export ------------------------------------------------------
struct result {
  int rc;
  std::string out;
};

// The input goes into a block of exactly its size, so that a read past len
// trips the address sanitizer; out is poisoned first.
result magnet(const std::string &bytes, int cap = 4096) {
  std::vector<unsigned char> in(bytes.begin(), bytes.end());
  std::vector<char> out(static_cast<size_t>(cap), '#');
  int rc = quor_torrent_magnet(in.empty() ? nullptr : in.data(), in.size(), out.data(), cap);
  EXPECT_NE(memchr(out.data(), '\0', out.size()), nullptr) << "out not terminated";
  return {rc, std::string(out.data())};
}

// The same input followed in memory by more bytes that would complete it:
// a reader that looks past len sees a valid torrent there.
result magnet_padded(const std::string &bytes, const std::string &pad) {
  std::string all = bytes + pad;
  char out[4096];
  memset(out, '#', sizeof out);
  int rc = quor_torrent_magnet(all.data(), bytes.size(), out, sizeof out);
  return {rc, std::string(out)};
}

std::string read_file(const std::string &name) {
  std::ifstream in(std::string(QUOR_TEST_DATA) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string nested(int lists) { return std::string(lists, 'l') + std::string(lists, 'e'); }

// ---------------------------------------------------------------------------
// Inputs that are no usable metainfo: MIVO_E_CONFIG, out left "", and no
// byte after len read.
struct Bad {
  const char *name;
  std::string bytes;
};
std::vector<Bad> bad_cases() {
  const std::string ok = info_of("abc");
  return {
      {"Empty", ""},
      {"NotADictionary", list({bs("info"), ok})},
      {"TopLevelString", bs("d4:infoe")},
      {"TopLevelInteger", "i42e"},
      {"NoInfo", "d" + announce("http://t/a") + "e"},
      {"InfoIsAList", torrent(list({"4:name", bs("abc"), "6:pieces", kPieces}))},
      {"InfoIsAString", torrent(bs("d6:pieces0:e"))},
      {"InfoIsAnInteger", torrent("i1e")},
      {"NoPiecesVersion2Only",
       torrent("d9:file treed3:abcd0:d6:lengthi5e11:pieces root32:" + std::string(32, 'r') +
               "eee12:meta versioni2e4:name3:abc12:piece lengthi16384ee")},
      {"PiecesNotAString", torrent("d4:name3:abc6:piecesi0ee")},
      {"TrailingByte", torrent(ok) + "x"},
      {"TrailingNewline", torrent(ok) + "\n"},
      {"TrailingSecondValue", torrent(ok) + "de"},
      {"LengthBeyondInput", torrent("d4:name99:abc6:pieces" + kPieces + "e")},
      {"TenMegabyteLength", torrent("d4:name10485760:abc6:pieces" + kPieces + "e")},
      {"LengthOverflowingSizeT",
       torrent("d4:name99999999999999999999999999999:abc6:pieces" + kPieces + "e")},
      {"LengthWithLeadingZero", torrent("d04:name3:abc6:pieces" + kPieces + "e")},
      {"ZeroLengthWithLeadingZero", torrent(ok, "", "1:x00:")},
      {"NegativeLength", torrent(ok, "", "1:x-1:a")},
      {"LengthWithoutColon", torrent(ok, "", "1:x3abc")},
      {"IntegerLeadingZero", torrent(ok, "", "1:xi01e")},
      {"IntegerDoubleZero", torrent(ok, "", "1:xi00e")},
      {"IntegerMinusZero", torrent(ok, "", "1:xi-0e")},
      {"IntegerMinusLeadingZero", torrent(ok, "", "1:xi-01e")},
      {"IntegerEmpty", torrent(ok, "", "1:xie")},
      {"IntegerOnlyMinus", torrent(ok, "", "1:xi-e")},
      {"IntegerPlusSign", torrent(ok, "", "1:xi+1e")},
      {"IntegerUnterminated", torrent(ok, "", "1:xi12")},
      {"Integer400Digits", torrent(ok, "", "1:xi" + std::string(400, '9') + "e")},
      {"IntegerNegative400Digits", torrent(ok, "", "1:xi-" + std::string(400, '7') + "e")},
      {"IntegerAboveInt64", torrent(ok, "", "1:xi9223372036854775808e")},
      {"IntegerBelowInt64", torrent(ok, "", "1:xi-9223372036854775809e")},
      {"IntegerInInfoTooLarge", torrent(info_of("abc", "1:zi18446744073709551616e"))},
      {"Nesting65", torrent(ok, "", "1:x" + nested(64))},
      {"NestingFarTooDeep", torrent(ok, "", "1:x" + nested(100000))},
      {"NestingInsideInfo65", torrent(info_of("abc", "1:z" + nested(63)))},
      {"UnterminatedDictionary", "d4:info" + ok},
      {"UnterminatedList", torrent(ok, "", "1:xl1:a")},
      {"IntegerKey", "di1e1:a4:info" + ok + "e"},
      {"ListKey", "dle1:a4:info" + ok + "e"},
      {"KeyWithoutValue", "d4:info" + ok + "1:xe"},
      {"StrayEnd", "e"},
      {"UnknownType", torrent(ok, "", "1:xz")},
      {"TwoInfos", torrent(ok, "", "4:info" + info_of("other"))},
      {"TwoAnnounces", torrent(ok, announce("http://a/") + announce("http://b/"))},
      {"TwoAnnounceLists",
       torrent(ok, announce_list({{"http://a/"}}) + announce_list({{"http://b/"}}))},
      {"TwoNames", torrent("d4:name1:a4:name1:b6:pieces" + kPieces + "e")},
      {"TwoPieces", torrent("d4:name1:a6:pieces" + kPieces + "6:pieces" + kPieces + "e")},
      {"NulInsteadOfEnd", torrent(ok).substr(0, torrent(ok).size() - 1) + std::string(1, '\0')},
  };
}

void PrintTo(const Bad &c, std::ostream *os) { *os << c.name; }

class BadMetainfo : public ::testing::TestWithParam<Bad> {};

TEST_P(BadMetainfo, RefusedWithNothingWritten) {
  const Bad &c = GetParam();
  result r = magnet(c.bytes);
  EXPECT_EQ(r.rc, MIVO_E_CONFIG);
  EXPECT_EQ(r.out, "");
  // Bytes after len that close every open string and container change
  // nothing: the reader stops at len.
  result p = magnet_padded(c.bytes, std::string(300, 'e'));
  EXPECT_EQ(p.rc, MIVO_E_CONFIG);
  EXPECT_EQ(p.out, "");
  // The size probe refuses the same inputs.
  EXPECT_EQ(quor_torrent_magnet(c.bytes.data(), c.bytes.size(), nullptr, 0), MIVO_E_CONFIG);
  quor_metainfo m;
  int rm = quor_metainfo_read(reinterpret_cast<const unsigned char *>(c.bytes.data()),
                              c.bytes.size(), &m);
  if (rm == 0) {
    EXPECT_FALSE(m.pieces) << "read as usable";
  } else {
    EXPECT_EQ(m.info.p, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, BadMetainfo, ::testing::ValuesIn(bad_cases()), qt::row_name());

TEST(TorrentMagnet, NullDataIsRefused) {
  char out[16] = "poison";
  EXPECT_EQ(quor_torrent_magnet(nullptr, 100, out, sizeof out), MIVO_E_CONFIG);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(quor_torrent_magnet(nullptr, 0, nullptr, 0), MIVO_E_CONFIG);
}

// ---------------------------------------------------------------------------
// Inputs that make a link, and the link each makes.
struct Good {
  const char *name;
  std::string bytes;
  std::string want;
};
std::vector<Good> good_cases() {
  const std::string abc = info_of("abc");
  const std::string deep = info_of("abc", "1:z" + nested(62));  // 64 with the top and info
  const std::string hybrid =
      "d9:file treed3:abcd0:d6:lengthi5e11:pieces root32:" + std::string(32, 'r') +
      "eee6:lengthi5e12:meta versioni2e4:name3:abc12:piece lengthi16384e6:pieces" + kPieces + "e";
  const std::string noname = "d6:lengthi5e12:piece lengthi16384e6:pieces" + kPieces + "e";
  const std::string nulname = info_of(std::string("a\0b c/d", 7));
  const std::string numname = "d4:namei7e6:pieces" + kPieces + "e";
  const std::string empty = info_of("");
  const std::string bounds =
      info_of("abc", "1:ai9223372036854775807e1:bi-9223372036854775808e1:ci0e1:di-1e");
  return {
      {"Minimal", torrent(abc), link(abc, "abc")},
      {"Nesting64", torrent(deep, "", "1:x" + nested(63)), link(deep, "abc")},
      {"Int64Bounds", torrent(bounds), link(bounds, "abc")},
      {"HybridUsesTheV1Hash", torrent(hybrid), link(hybrid, "abc")},
      {"NameWithNulSpaceAndSlash", torrent(nulname), link(nulname, std::string("a\0b c/d", 7))},
      {"NoNameNoDn", torrent(noname), link(noname, "")},
      {"EmptyNameNoDn", torrent(empty), link(empty, "")},
      {"NameNotAStringNoDn", torrent(numname), link(numname, "")},
      {"UnsortedKeysAndInfoFirst", "d4:info" + abc + "1:zi1e" + announce("http://t/") + "1:a0:e",
       link(abc, "abc", {"http://t/"})},
      {"NameInNestedDictsIsNotTheName",
       torrent(info_of("abc", "5:filesld4:name5:otheree"), "1:ad4:name5:wronge"),
       link(info_of("abc", "5:filesld4:name5:otheree"), "abc")},
      {"AnnounceOnly", torrent(abc, announce("udp://t.example:80/announce")),
       link(abc, "abc", {"udp://t.example:80/announce"})},
      {"AnnounceNotAStringIgnored", torrent(abc, "8:announceli1ee"), link(abc, "abc")},
      {"EmptyTrackersSkipped", torrent(abc, announce("") + announce_list({{"", "http://x/"}})),
       link(abc, "abc", {"http://x/"})},
      {"AnnounceListFlatIgnored", torrent(abc, "13:announce-list" + tier({"http://x/"})),
       link(abc, "abc")},
      {"AnnounceListNotAListIgnored", torrent(abc, "13:announce-list9:http://x/"),
       link(abc, "abc")},
      {"TiersAndTrackersOfOtherTypesPassedOver",
       torrent(abc, "13:announce-listl" + bs("http://flat/") + "i3ed1:a1:be" + "l" + "i1e" +
                        bs("http://a/") + "le" + bs("http://b/") + "ee"),
       link(abc, "abc", {"http://a/", "http://b/"})},
      {"TrackerWithQueryAndUtf8", torrent(abc, announce("http://t/ann?passkey=a&b=c \xc3\xa9")),
       link(abc, "abc", {"http://t/ann?passkey=a&b=c \xc3\xa9"})},
  };
}

void PrintTo(const Good &c, std::ostream *os) { *os << c.name; }

class GoodMetainfo : public ::testing::TestWithParam<Good> {};

TEST_P(GoodMetainfo, WritesTheLink) {
  const Good &c = GetParam();
  result r = magnet(c.bytes);
  ASSERT_EQ(r.rc, MIVO_OK);
  EXPECT_EQ(r.out, c.want);
  EXPECT_EQ(quor_link_is_magnet(r.out.c_str()), 1) << r.out;
  // Junk after len is not part of the input.
  result p = magnet_padded(c.bytes, "4:junki1e");
  EXPECT_EQ(p.rc, MIVO_OK);
  EXPECT_EQ(p.out, c.want);
}

INSTANTIATE_TEST_SUITE_P(Accepted, GoodMetainfo, ::testing::ValuesIn(good_cases()), qt::row_name());

// ---------------------------------------------------------------------------
// Trackers: order, repeats, the count and the length bound.
TEST(TorrentMagnetTrackers, AtMostTenInOrderWithoutRepeats) {
  const std::string info = info_of("abc");
  std::vector<std::string> urls;
  for (int i = 0; i < 14; ++i) urls.push_back("http://t" + std::to_string(i) + ".example/a");
  // announce repeats the first tier's first tracker; later tiers repeat
  // earlier ones, which must neither show nor count against the ten.
  std::string bytes = torrent(
      info, announce(urls[0]) + announce_list({{urls[0], urls[1]},
                                               {urls[1], urls[2], urls[0]},
                                               {urls[3], urls[4], urls[5], urls[2], urls[6]},
                                               {urls[7], urls[8], urls[9], urls[10], urls[11]},
                                               {urls[12], urls[13]}}));
  std::vector<std::string> want(urls.begin(), urls.begin() + 10);
  result r = magnet(bytes);
  ASSERT_EQ(r.rc, MIVO_OK);
  EXPECT_EQ(r.out, link(info, "abc", want));
}

TEST(TorrentMagnetTrackers, ElevenDistinctGiveTheFirstTen) {
  const std::string info = info_of("abc");
  std::vector<std::string> urls;
  for (int i = 0; i < 11; ++i) urls.push_back("udp://tracker" + std::to_string(i) + ":1337");
  result r = magnet(torrent(info, announce_list({urls})));
  ASSERT_EQ(r.rc, MIVO_OK);
  EXPECT_EQ(r.out, link(info, "abc", std::vector<std::string>(urls.begin(), urls.begin() + 10)));
}

// A tracker that would take the link past 2048 bytes is left off; a later
// one that ends the link at exactly 2048 goes in.
TEST(TorrentMagnetTrackers, TheLengthBoundLeavesLongTrackersOff) {
  const std::string info = info_of("abc");
  const std::string head = link(info, "abc", {"http://first/"});
  const size_t room = QUOR_MAGNET_MAX - head.size() - 4;  // after "&tr="
  // Only bytes that stay as they are, so the encoded length is the length.
  const std::string exact = "tracker.example-" + std::string(room - 16, 'p');
  const std::string over = exact + "q";
  const std::string over_by_escape = exact.substr(0, exact.size() - 2) + " ";  // 1 byte, 3 chars
  result r =
      magnet(torrent(info, announce("http://first/") +
                               announce_list({{over, over_by_escape, exact}, {"http://z/"}})));
  ASSERT_EQ(r.rc, MIVO_OK);
  EXPECT_EQ(r.out, link(info, "abc", {"http://first/", exact}));
  EXPECT_EQ(r.out.size(), static_cast<size_t>(QUOR_MAGNET_MAX));
  // Without the exact one, the later short tracker still fits.
  result s = magnet(torrent(
      info, announce("http://first/") + announce_list({{over, over_by_escape}, {"http://z/"}})));
  ASSERT_EQ(s.rc, MIVO_OK);
  EXPECT_EQ(s.out, link(info, "abc", {"http://first/", "http://z/"}));
}

// A name whose encoding alone passes the bound is cut to fill it, never
// inside a UTF-8 character.
TEST(TorrentMagnetName, LongNamesAreCutAtACharacter) {
  const size_t room = QUOR_MAGNET_MAX - (20 + 40 + 4);  // after "&dn="
  struct Row {
    const char *what;
    std::string name;
    std::string kept;  // the prefix of the name that shows
  } rows[] = {
      {"ascii", std::string(3000, 'a'), std::string(room, 'a')},
      {"ascii fits exactly", std::string(room, 'b'), std::string(room, 'b')},
      // Two-byte characters take 6 of the 1984 characters: 330 fit whole
      // (1980); the 331st's lead byte would still fit, its continuation not.
      {"two-byte",
       [] {
         std::string s;
         for (int i = 0; i < 700; ++i) s += "\xc3\xa9";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 330; ++i) s += "\xc3\xa9";
         return s;
       }()},
      // One ASCII byte shifts the cut into the middle of a three-byte
      // character: 1 + 3 * 220 = 661 bytes take 1981; the next lead fits.
      {"three-byte after ascii",
       [] {
         std::string s = "x";
         for (int i = 0; i < 400; ++i) s += "\xe2\x80\x94";
         return s;
       }(),
       [] {
         std::string s = "x";
         for (int i = 0; i < 220; ++i) s += "\xe2\x80\x94";
         return s;
       }()},
      // Bytes that are no UTF-8 are cut where they stop fitting.
      {"continuation bytes only", std::string(700, '\x80'), std::string(room / 3, '\x80')},
  };
  for (const Row &row : rows) {
    const std::string info = info_of(row.name);
    result r = magnet(torrent(info, announce("http://never-fits/")));
    EXPECT_EQ(r.rc, MIVO_OK) << row.what;
    EXPECT_EQ(r.out, link(info, row.kept)) << row.what;
    EXPECT_LE(r.out.size(), static_cast<size_t>(QUOR_MAGNET_MAX)) << row.what;
  }
}

// ---------------------------------------------------------------------------
// The size probe, the exact fit, and what a failure leaves in out.
TEST(TorrentMagnetBuffer, ProbeExactFitAndOneShort) {
  const std::string info = info_of("Some Name");
  const std::string bytes = torrent(info, announce("http://t.example/announce"));
  const std::string want = link(info, "Some Name", {"http://t.example/announce"});
  const int need = static_cast<int>(want.size()) + 1;
  EXPECT_EQ(quor_torrent_magnet(bytes.data(), bytes.size(), nullptr, 0), need);
  EXPECT_EQ(quor_torrent_magnet(bytes.data(), bytes.size(), nullptr, 500), need);
  char poison[8] = "poison";
  EXPECT_EQ(quor_torrent_magnet(bytes.data(), bytes.size(), poison, 0), need);
  EXPECT_EQ(quor_torrent_magnet(bytes.data(), bytes.size(), poison, -1), need);
  EXPECT_STREQ(poison, "poison") << "a probe writes nothing";

  result fit = magnet(bytes, need);
  EXPECT_EQ(fit.rc, MIVO_OK);
  EXPECT_EQ(fit.out, want);
  result shorter = magnet(bytes, need - 1);
  EXPECT_EQ(shorter.rc, MIVO_E_BUFFER);
  EXPECT_EQ(shorter.out, "");
  result one = magnet(bytes, 1);
  EXPECT_EQ(one.rc, MIVO_E_BUFFER);
  EXPECT_EQ(one.out, "");
}

TEST(TorrentMagnetBuffer, TheLongestLinkFitsTheDocumentedBuffer) {
  const std::string info = info_of(std::string(5000, 'n'));
  const std::string bytes = torrent(info);
  EXPECT_EQ(quor_torrent_magnet(bytes.data(), bytes.size(), nullptr, 0), QUOR_MAGNET_MAX + 1);
  result r = magnet(bytes, QUOR_MAGNET_MAX + 1);
  EXPECT_EQ(r.rc, MIVO_OK);
  EXPECT_EQ(r.out.size(), static_cast<size_t>(QUOR_MAGNET_MAX));
  // Percent-encoded once more as the add step's query value, it stays far
  // inside the 8 KiB request URL.
  char *enc = brenvik_percent_encode(r.out.c_str());
  ASSERT_NE(enc, nullptr);
  EXPECT_LT(strlen(enc) + 200, 8192u);
  free(enc);
}

// The link is composed aside and copied last, so out may be the input.
TEST(TorrentMagnetBuffer, OutMayBeTheInput) {
  const std::string info = info_of("abc");
  const std::string bytes = torrent(info, announce("http://t/"));
  std::vector<char> same(4096, '\0');
  memcpy(same.data(), bytes.data(), bytes.size());
  EXPECT_EQ(quor_torrent_magnet(same.data(), bytes.size(), same.data(), 4096), MIVO_OK);
  EXPECT_EQ(std::string(same.data()), link(info, "abc", {"http://t/"}));
}

// No allocation at all: the first one would fail, and none is reached.
TEST(TorrentMagnetBuffer, AllocatesNothing) {
  qt::alloc_disarm d;
  const std::string bytes = read_file("multi-tiers.torrent");
  char out[QUOR_MAGNET_MAX + 1];
  quor_test_fail_alloc(1);
  EXPECT_EQ(quor_torrent_magnet(bytes.data(), bytes.size(), out, sizeof out), MIVO_OK);
  EXPECT_FALSE(quor_test_alloc_tripped());
}

// ---------------------------------------------------------------------------
// Real files made with Debian's mktorrent 1.1 (-d -l 15, from fixed content
// of 0.3 KB to 1.5 MB, so that the piece hashes hold NUL bytes):
//   single.torrent          one file, no tracker
//   single-private.torrent  one file, -p -s FIXTURE -a https://tracker.example.org/announce
//   multi.torrent           a folder of three files in two levels, no tracker
//   multi-tiers.torrent     the same folder as -n "Série S01 — été", with
//                           -a
//                           udp://tracker.one.example:6969/announce,http://tracker.one-backup.example/announce
//                           -a 'http://tracker.two.example/ann?passkey=a&b=c'
//                           -a udp://tracker.one.example:6969/announce
// The hashes are transmission-show 3.00's (aria2c --show-files agrees).
struct Real {
  const char *file;
  const char *want;
};
const Real kReal[] = {
    {"single.torrent",
     "magnet:?xt=urn:btih:ce76fccbfdd3540de427e5dd2c8849e642bcddfc&dn=Clip.2019.mkv"},
    {"single-private.torrent",
     "magnet:?xt=urn:btih:27dcb9f266d7ecef81987c0dfa492855dea52c2b&dn=Clip.2019.mkv"
     "&tr=https%3A%2F%2Ftracker.example.org%2Fannounce"},
    {"multi.torrent", "magnet:?xt=urn:btih:860f25a93a0521086394866c90ac3e263c7ff7b2&dn=Show%20S01"},
    {"multi-tiers.torrent",
     "magnet:?xt=urn:btih:7b4c546295fa647e31a5b0bba795ce3e27be02f2"
     "&dn=S%C3%A9rie%20S01%20%E2%80%94%20%C3%A9t%C3%A9"
     "&tr=udp%3A%2F%2Ftracker.one.example%3A6969%2Fannounce"
     "&tr=http%3A%2F%2Ftracker.one-backup.example%2Fannounce"
     "&tr=http%3A%2F%2Ftracker.two.example%2Fann%3Fpasskey%3Da%26b%3Dc"},
};

void PrintTo(const Real &c, std::ostream *os) { *os << c.file; }

class RealTorrent : public ::testing::TestWithParam<Real> {};

TEST_P(RealTorrent, GivesTheIndependentInfoHash) {
  const std::string bytes = read_file(GetParam().file);
  ASSERT_FALSE(bytes.empty());
  ASSERT_NE(bytes.find('\0'), std::string::npos) << "a real file holds NUL bytes";
  result r = magnet(bytes);
  EXPECT_EQ(r.rc, MIVO_OK);
  EXPECT_EQ(r.out, GetParam().want);
  EXPECT_EQ(quor_link_is_magnet(r.out.c_str()), 1);
}

// Every proper prefix of a real file is refused, also with the rest of the
// file right behind it in memory.
TEST_P(RealTorrent, EveryPrefixIsRefused) {
  const std::string bytes = read_file(GetParam().file);
  char out[QUOR_MAGNET_MAX + 1];
  for (size_t k = 0; k < bytes.size(); ++k) {
    EXPECT_EQ(quor_torrent_magnet(bytes.data(), k, out, sizeof out), MIVO_E_CONFIG) << k;
    EXPECT_STREQ(out, "") << k;
    EXPECT_EQ(magnet(bytes.substr(0, k)).rc, MIVO_E_CONFIG) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Mktorrent, RealTorrent, ::testing::ValuesIn(kReal),
                         [](const ::testing::TestParamInfo<Real> &i) {
                           std::string n;
                           for (const char *p = i.param.file; *p && *p != '.'; ++p)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// What a transport does with a .torrent answer: it hands back the link, and
// the download adds that as a magnet, the longest link too, whose encoded
// form stays inside the add step's request URL.
TEST(TorrentMagnetPipeline, TheLinkIsAddedAsAMagnet) {
  const std::string longest = torrent(info_of(std::string(5000, ' ')));
  for (const std::string &bytes : {read_file("multi-tiers.torrent"), longest}) {
    result m = magnet(bytes);
    EXPECT_EQ(m.rc, MIVO_OK);
    quor_fake_reset();
    quor_use_fake();
    quor_allow_writes(1);
    const std::string link = "https://site.example/t.torrent";
    EXPECT_EQ(quor_fake_set("GET", link.c_str(), 200, m.out.c_str()), 0);
    const std::string add =
        qt::api{"KEY", qt::k_base}.url("/torrents/addMagnet", "&magnet=" + pct(m.out));
    EXPECT_EQ(quor_fake_set(
                  "POST", add.c_str(), 201,
                  "{\n\t\"id\": \"ABC\",\n\t\"uri\": "
                  "\"https:\\/\\/api.real-debrid.com\\/rest\\/1.0\\/torrents\\/info\\/ABC\"\n}"),
              0);
    char out[4096];
    quor_download("{\"APIKey\":\"KEY\"}", ("{\"Link\":\"" + link + "\"}").c_str(), out, sizeof out);
    EXPECT_EQ(quor_fake_calls("POST", add.c_str()), 1) << quor_last_error();
    quor_allow_writes(0);
    quor_set_io(nullptr);
    quor_fake_reset();
  }
}

// The reader's view of a real multi-file torrent: the info span is the
// dictionary's exact bytes, and the members sit where the file has them.
TEST(MetainfoRead, SpansOfARealFile) {
  const std::string bytes = read_file("multi-tiers.torrent");
  const unsigned char *d = reinterpret_cast<const unsigned char *>(bytes.data());
  quor_metainfo m;
  ASSERT_EQ(quor_metainfo_read(d, bytes.size(), &m), 0);
  size_t at = bytes.find("4:infod");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(m.info.p, d + at + 6);
  EXPECT_EQ(m.info.n, bytes.size() - (at + 6) - 1);  // info is the last key
  EXPECT_EQ(m.info.p[m.info.n - 1], 'e');
  EXPECT_TRUE(m.pieces);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.name.p), m.name.n),
            "S\xc3\xa9rie S01 \xe2\x80\x94 \xc3\xa9t\xc3\xa9");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.announce.p), m.announce.n),
            "udp://tracker.one.example:6969/announce");
  ASSERT_NE(m.announce_list.p, nullptr);
  EXPECT_EQ(m.announce_list.p[0], 'l');
  EXPECT_EQ(m.announce_list.p[m.announce_list.n - 1], 'e');
}

}  // namespace
