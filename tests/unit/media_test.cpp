// Video-file and .torrent-file tests.
#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace {

TEST(VideoPath, Cases) {
  struct {
    const char *path;
    int want;
  } cases[] = {
      {"Show.S01E02.MKV", 1},
      {"/media/clip.webm", 1},
      {"x.Mkv", 1},
      {"x.rm", 1},
      {"x.rmvb", 1},
      {"x.m2ts", 1},
      {"x.m3u", 1},
      {"x.MPEG", 1},
      {"x.ts", 0},
      {".mkv", 0},
      {"/.mkv", 1},
      {"noext", 0},
      {"", 0},
      {"a.mkv/b", 0},
      {"movie.mkv?x=1", 0},
      {"x.mkv ", 0},
      {"x.mkv.part", 0},
      {"x.", 0},
      {"file.abcdefghijklmn", 0},   // 15 characters with the dot: fits, no match
      {"file.abcdefghijklmno", 0},  // 16 characters: refused before the copy
      {"file.\xc3\x89MKV", 0},      // non-ASCII bytes are not folded
  };
  for (const auto &c : cases) {
    EXPECT_EQ(quor_path_is_video(c.path), c.want) << c.path;
    EXPECT_EQ(quor_is_video_path(c.path), c.want) << c.path;
  }
  EXPECT_EQ(quor_path_is_video(nullptr), 0);
  EXPECT_EQ(quor_is_video_path(nullptr), 0);
}

// The extensions that count as video, written out here rather than read from
// the library's own table, so that a missing or misspelt entry shows.
const char *const k_video[] = {".m4v", ".mp4", ".mkv", ".avi", ".rmvb", ".webm", ".m2ts", ".ogv",
                               ".flv", ".mpg", ".m3u", ".mov", ".vob",  ".mpeg", ".f4v",  ".rm"};

TEST(VideoPath, EveryVideoExtensionInAnyCase) {
  for (const char *e : k_video) {
    std::string lower = std::string("name") + e, upper = lower;
    for (char &ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(quor_path_is_video(lower.c_str()), 1) << lower;
    EXPECT_EQ(quor_path_is_video(upper.c_str()), 1) << upper;
  }
}

int sniff(const std::string &s) {
  return quor_sniff_torrent(reinterpret_cast<const unsigned char *>(s.data()), s.size());
}

TEST(SniffTorrent, Cases) {
  struct {
    const char *bytes;
    int want;
  } cases[] = {
      {"d8:announce4:info", 1},
      {"d4:info8:announce", 1},
      {"d8:announce4:inf", 0},  // 16 bytes: "4:info" needs 6
      {"d4:info6:length4:pathe", 1},
      {"d4:info6:length1:xe", 0},
      {"d4:info4:path1:xyze", 0},
      {"d4:info14:pathxxxx6:lengthe", 1},  // "14:path" holds "4:path"
      {"l8:announce4:infoe", 0},
      {" d8:announce4:info", 0},
      {"d1:a1:b1:c1:d1:e1:f", 0},
  };
  for (const auto &c : cases) {
    std::string s = c.bytes;
    EXPECT_EQ(sniff(s), c.want) << s;
    EXPECT_EQ(quor_is_torrent_file(s.data(), s.size()), c.want) << s;
  }
  EXPECT_EQ(quor_sniff_torrent(nullptr, 100), 0);
  EXPECT_EQ(quor_is_torrent_file(nullptr, 100), 0);
}

TEST(SniffTorrent, FifteenBytesNeverCount) {
  std::string s = "d8:announce4:info";
  EXPECT_EQ(quor_sniff_torrent(reinterpret_cast<const unsigned char *>(s.data()), 15), 0);
  EXPECT_EQ(quor_sniff_torrent(reinterpret_cast<const unsigned char *>(s.data()), 0), 0);
}

// The count, not the memory behind it, bounds every pattern: the bytes after
// n complete "8:announce" and "6:length" but must not be read as part of them.
TEST(SniffTorrent, PatternsMustEndInsideTheCount) {
  struct {
    std::string bytes;
    size_t n;
    int want;
  } cases[] = {
      {"d4:info0123456788:announce", 26, 1},  {"d4:info0123456788:announce", 25, 0},
      {"d4:path4:info0123456:length", 27, 1}, {"d4:path4:info0123456:length", 26, 0},
      {"d8:announce012345674:info", 25, 1},   {"d8:announce012345674:info", 24, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(quor_sniff_torrent(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.n),
              c.want)
        << c.bytes << " n=" << c.n;
  }
}

// Binary content and embedded NULs do not stop the byte search.
TEST(SniffTorrent, BinaryBytes) {
  std::string s("d4:info", 7);
  s += std::string("\0\xff\x01", 3);
  s += std::string(20, '\0');
  s += "8:announce";
  EXPECT_EQ(sniff(s), 1);
  EXPECT_EQ(sniff(s.substr(0, s.size() - 1)), 0);
}

}  // namespace
