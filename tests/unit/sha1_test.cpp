// SHA-1: the FIPS 180 test vectors, the padding boundaries, and streaming
// in pieces of every size.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support.h"

namespace {

std::string hex(const unsigned char d[20]) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 20; ++i) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

std::string digest(const std::string &m) {
  unsigned char d[20];
  quor_sha1(m.data(), m.size(), d);
  return hex(d);
}

struct Case {
  const char *name;
  std::string message;
  const char *want;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// FIPS 180 examples, then messages of 'a' on both sides of each padding
// boundary (the length field needs 8 bytes after the 0x80: 55 bytes still
// fit one block, 56 need two). Digests of the second group from Python's
// hashlib.
const Case kCases[] = {
    {"Empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"Abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"Fips448Bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"Fips896Bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
     "q"
     "rsmnopqrstnopqrstu",
     "a49b2446a02c645bf419f995b67091253a04a259"},
    {"MillionA", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"A55", std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
    {"A56", std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
    {"A57", std::string(57, 'a'), "f08f24908d682555111be7ff6f004e78283d989a"},
    {"A63", std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
    {"A64", std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    {"A65", std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
    {"A119", std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
    {"A120", std::string(120, 'a'), "f34c1488385346a55709ba056ddd08280dd4c6d6"},
    {"A128", std::string(128, 'a'), "ad5b3fdbcb526778c2839d2f151ea753995e26a0"},
};

class Sha1 : public ::testing::TestWithParam<Case> {};

TEST_P(Sha1, OneCall) { EXPECT_EQ(digest(GetParam().message), GetParam().want); }

// Pieces of 1 to 130 bytes cross every position inside a block; the result
// must not depend on how the input was cut. The million bytes take a few
// sizes around the block only.
TEST_P(Sha1, StreamedInPiecesOfEverySize) {
  const std::string &m = GetParam().message;
  const bool big = m.size() > 4096;
  for (size_t piece = 1; piece <= 130; ++piece) {
    if (big && piece != 1 && piece != 63 && piece != 64 && piece != 65 && piece != 127) continue;
    quor_sha1_ctx s;
    quor_sha1_init(&s);
    for (size_t at = 0; at < m.size(); at += piece)
      quor_sha1_update(&s, m.data() + at, std::min(piece, m.size() - at));
    unsigned char d[20];
    quor_sha1_final(&s, d);
    EXPECT_EQ(hex(d), GetParam().want) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, Sha1, ::testing::ValuesIn(kCases), qt::row_name());

// Every byte value, NUL included, is hashed as data; an empty update in the
// middle changes nothing.
TEST(Sha1Bytes, BinaryInputAndEmptyUpdates) {
  std::string m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 256; ++c) m += static_cast<char>(c);
  EXPECT_EQ(digest(m), "ac2a264c8ec1f4232a40854e8239bc3a697ab1d2");
  quor_sha1_ctx s;
  quor_sha1_init(&s);
  quor_sha1_update(&s, m.data(), 100);
  quor_sha1_update(&s, nullptr, 0);
  quor_sha1_update(&s, m.data() + 100, m.size() - 100);
  unsigned char d[20];
  quor_sha1_final(&s, d);
  EXPECT_EQ(hex(d), "ac2a264c8ec1f4232a40854e8239bc3a697ab1d2");
}

}  // namespace
