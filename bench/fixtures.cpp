/*
 * Builds the JSON answers, URLs and settings that the benchmarks feed to the library and the
 * floor, all drawn from a seeded generator. The page and info builders write through a small
 * object writer into one growing string, so text appears in exactly the order of the calls. That
 * order also fixes the random draws, and adding or moving a draw changes everything after it for
 * that seed. The link, the unrestrict answer and the stream entry depend on this: given one seed,
 * they repeat the same first draws and so agree on id and name.
 */
#include "fixtures.h"

#include <cstdio>
#include <random>

namespace qb {

// Goes into the URLs without encode(), so it must consist of characters that encode() would leave
// alone. The settings carry the same key, which lets the library's requests match the routes.
const char *const k_key = "QB7XKEYq2Lm9Vr4TzW81nC5dFh0JsPaE3uGyRiO6bMtNxDeZ";

namespace {

// The standard fixes the output of mt19937_64 for a given seed. A plain modulo is used on it,
// because the results of the standard distributions differ between library implementations.
// below(n) gives 0 to n - 1, and n must not be 0.
struct rng {
  explicit rng(uint64_t seed) : g(seed) {}
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(g() % n); }
  std::mt19937_64 g;
};

const char *const k_words[] = {"The",    "Last",   "Night", "River",   "Empire", "Signal",
                               "Winter", "Garden", "Ocean", "Silent",  "Harbor", "Machine",
                               "Crown",  "Shadow", "Orbit", "Lantern", "Stone",  "Glass",
                               "Ember",  "Hollow", "North", "Valley",  "Echo",   "Atlas"};
const char *const k_tags[] = {"1080p", "720p", "2160p", "WEB-DL", "BluRay", "x264",
                              "x265",  "HEVC", "AAC",   "DDP5.1", "REPACK", "HDR"};
const char *const k_ext[] = {".mkv", ".mp4", ".avi", ".srt", ".nfo", ".txt", ".jpg"};

// Text that a name holds now and then (raw UTF-8 or raw control bytes; the
// answer writer escapes them the service's way).
const char *const k_odd[] = {"\"",
                             "\\",
                             "\xc3\xa9",
                             "\xe6\x97\xa5\xe6\x9c\xac",
                             "\xf0\x9f\x8e\xac",
                             "\t",
                             "\x01",
                             "\n",
                             "\x7f",
                             "\xc3\x9f",
                             "\xd0\x96"};

// Takes 13 draws, one per character. stream_entry() calls it just to move the generator past the
// id.
std::string make_id(rng &r) {
  static const char k_alnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s(13, 'A');
  for (char &c : s) c = k_alnum[r.below(36)];
  return s;
}

std::string make_hash(rng &r) {
  static const char k_hex[] = "0123456789abcdef";
  std::string s(40, '0');
  for (char &c : s) c = k_hex[r.below(16)];
  return s;
}

// A release-style name: words and tags joined by dots, with an odd piece at
// a low rate (about one name in thirty).
std::string make_name(rng &r) {
  std::string s;
  // Two to five words; the tags further down number one to three.
  int words = 2 + static_cast<int>(r.below(4));
  for (int i = 0; i < words; ++i) {
    if (i) s += '.';
    s += k_words[r.below(sizeof k_words / sizeof *k_words)];
  }
  // The second draw happens just when the first hits, so names use a varying number of draws.
  // Skipping a name therefore means calling this function, not discarding a fixed count.
  if (r.below(30) == 0) s += k_odd[r.below(sizeof k_odd / sizeof *k_odd)];
  char y[16];
  // Years run from 1970 to 2024.
  std::snprintf(y, sizeof y, ".%u", 1970 + r.below(55));
  s += y;
  int tags = 1 + static_cast<int>(r.below(3));
  for (int i = 0; i < tags; ++i) {
    s += '.';
    s += k_tags[r.below(sizeof k_tags / sizeof *k_tags)];
  }
  return s;
}

// Decodes one UTF-8 sequence at s[i] (the generator only makes valid ones).
uint32_t next_cp(const std::string &s, size_t &i) {
  unsigned char c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  int more = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1;
  // Keeps the payload bits of the lead byte: the mask is 0x1f, 0x0f or 0x07 for 1, 2 or 3 further
  // bytes. For C3 A9 the lead gives 3 and the next byte 0x29, so the result is (3 << 6) | 0x29 =
  // 0xE9.
  uint32_t cp = c & (0x3f >> more);
  while (more--) cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3f);
  return cp;
}

// A JSON string as the service writes it.
void str(std::string &o, const std::string &s) {
  o += '"';
  // The longest text printed here is a surrogate pair, 12 characters and the terminator.
  char u[16];
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = next_cp(s, i);
    // Each continue goes on with the outer loop, so characters with a short escape skip the range
    // tests below the switch.
    switch (cp) {
      case '"':
        o += "\\\"";
        continue;
      case '\\':
        o += "\\\\";
        continue;
      case '/':
        o += "\\/";
        continue;
      case '\n':
        o += "\\n";
        continue;
      case '\t':
        o += "\\t";
        continue;
      case '\r':
        o += "\\r";
        continue;
      case '\b':
        o += "\\b";
        continue;
      case '\f':
        o += "\\f";
        continue;
      default:
        break;
    }
    if (cp < 0x20) {
      std::snprintf(u, sizeof u, "\\u%04x", cp);
      o += u;
    } else if (cp < 0x80) {
      // Includes 0x7f, which goes out raw here although the floor's output escapes it. Names
      // holding it thus exercise a conversion.
      o += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      std::snprintf(u, sizeof u, "\\u%04x", cp);
      o += u;
    } else {
      uint32_t v = cp - 0x10000;
      std::snprintf(u, sizeof u, "\\u%04x\\u%04x", 0xd800 + (v >> 10), 0xdc00 + (v & 0x3ff));
      o += u;
    }
  }
  o += '"';
}

// Members of a pretty-printed object at a given depth.
struct obj {
  std::string &o;
  std::string pad;
  bool first = true;
  obj(std::string &out, int depth) : o(out), pad(static_cast<size_t>(depth) * 4, ' ') { o += "{"; }
  // Writes the separator before the member, so no trailing comma has to be removed. The caller
  // must append exactly one value before the next key() or end().
  void key(const char *k) {
    o += first ? "\n" : ",\n";
    first = false;
    o += pad;
    o += "    \"";
    o += k;
    o += "\": ";
  }
  void s(const char *k, const std::string &v) { key(k), str(o, v); }
  void n(const char *k, long long v) { key(k), o += std::to_string(v); }
  void end() {
    o += "\n";
    o += pad;
    o += "}";
  }
};

std::string date(rng &r) {
  char d[40];
  // Days stop at 28, which keeps the date valid in every month. Years run from 2018 to 2025.
  std::snprintf(d, sizeof d, "20%02u-%02u-%02uT%02u:%02u:%02u.000Z", 18 + r.below(8),
                1 + r.below(12), 1 + r.below(28), r.below(24), r.below(60), r.below(60));
  return d;
}

// Expects n of at least 1, as callers pass. The elements sit 8 spaces beyond the object's own
// indent, one level deeper than its keys.
void links(obj &t, rng &r, int n) {
  t.key("links");
  std::string &o = t.o;
  o += "[";
  for (int i = 0; i < n; ++i) {
    o += i ? ",\n" : "\n";
    o += t.pad + "        ";
    str(o, "https://real-debrid.com/d/" + make_id(r));
  }
  o += "\n" + t.pad + "    ]";
}

std::string encode(const std::string &s) {
  std::string o;
  char h[4];
  // Reading the bytes as unsigned matters for UTF-8: a negative char would print as more than two
  // hex digits. A slash becomes %2F.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      o += static_cast<char>(c);
    } else {
      std::snprintf(h, sizeof h, "%%%02X", c);
      o += h;
    }
  }
  return o;
}

const char k_base[] = "https://api.real-debrid.com/rest/1.0";
}  // namespace

std::string settings_doc() {
  std::string o;
  obj s(o, 0);
  s.s("RuntimeType", "REALDEBRID");
  s.s("ID", "rd-account-7f3c2a91");
  s.s("CustomName", "Living room player / Real-Debrid");
  s.s("APIKey", k_key);
  s.s("Host", "api.real-debrid.com");
  s.s("ClientId", "");
  s.s("ClientSecret", "");
  s.s("RefreshToken", "");
  s.key("Enabled");
  o += "true";
  s.n("Priority", 10);
  s.end();
  return o;
}

std::string torrents_page(uint64_t seed, int rows) {
  rng r(seed);
  // With no rows the page is the bare "[]", without line breaks.
  std::string o = rows ? "[" : "[]";
  for (int i = 0; i < rows; ++i) {
    o += i ? ",\n    " : "\n    ";
    obj t(o, 1);
    t.s("id", make_id(r));
    t.s("filename", make_name(r));
    t.s("hash", make_hash(r));
    // Reaches about 34.1 billion, well past 32 bits, hence the long long factor.
    t.n("bytes", 100000000LL + r.below(2000000000u) * 17LL);
    t.s("host", "real-debrid.com");
    t.n("split", 2000);
    t.n("progress", 100);
    // About one row in twenty is still downloading. The floor lists these rows too, as it doesn't
    // look at the status.
    t.s("status", r.below(20) ? "downloaded" : "downloading");
    t.s("added", date(r));
    links(t, r, 1 + static_cast<int>(r.below(3)));
    t.s("ended", date(r));
    t.end();
  }
  if (rows) o += "\n]";
  return o;
}

std::string torrent_info(uint64_t seed, int files, std::string *id) {
  rng r(seed);
  std::string o;
  obj t(o, 0);
  *id = make_id(r);
  std::string name = make_name(r);
  t.s("id", *id);
  t.s("filename", name);
  t.s("original_filename", name);
  t.s("hash", make_hash(r));
  t.n("bytes", 500000000000LL);
  t.n("original_bytes", 500000000000LL);
  t.s("host", "real-debrid.com");
  t.n("split", 2000);
  t.n("progress", 100);
  t.s("status", "downloaded");
  t.s("added", date(r));
  t.key("files");
  o += "[";
  for (int i = 0; i < files; ++i) {
    o += i ? ",\n        " : "\n        ";
    obj f(o, 2);
    f.n("id", i + 1);
    char ep[16];
    // A season has 100 episodes and the season number wraps after 40: file 250 is S03E51, and file
    // 4000 starts again at S01E01.
    std::snprintf(ep, sizeof ep, "S%02dE%02d", 1 + i / 100 % 40, 1 + i % 100);
    f.s("path", "/" + name + "/Season " + std::to_string(1 + i / 100 % 40) + "/" + make_name(r) +
                    "." + ep + k_ext[r.below(sizeof k_ext / sizeof *k_ext)]);
    f.n("bytes", 1000 + r.below(3000000000u));
    f.n("selected", r.below(2));
    f.end();
  }
  o += "\n    ]";
  // Drawn after all the files, so the links and the end date depend on the number of files as well
  // as the seed.
  links(t, r, 4);
  t.s("ended", date(r));
  t.end();
  return o;
}

std::string entry_link(uint64_t seed) {
  rng r(seed);
  return "https://real-debrid.com/d/" + make_id(r);
}

// Draws the id first and the name second; stream_entry() relies on that order to arrive at the
// same name. The file size is also repeated there as a literal.
std::string unrestrict_answer(uint64_t seed) {
  rng r(seed);
  std::string id = make_id(r);
  std::string name = make_name(r) + ".mkv";
  std::string o;
  obj u(o, 0);
  u.s("id", id);
  u.s("filename", name);
  u.s("mimeType", "video/x-matroska");
  u.n("filesize", 734003200);
  u.s("link", entry_link(seed));
  u.s("host", "real-debrid.com");
  u.s("host_icon", "https://fcdn.real-debrid.com/0830/images/hosters/realdebrid.png");
  u.n("chunks", 32);
  u.n("crc", 1);
  u.s("download", "https://47.download.real-debrid.com/d/" + id + "/" + name);
  u.n("streamable", 1);
  u.end();
  return o;
}

std::string stream_entry(uint64_t seed) {
  rng r(seed);
  (void)make_id(r);
  std::string name = make_name(r) + ".mkv";
  std::string o = "{\"name\":";
  std::string n;
  // The entry is the library's own compact output: no "\/" there.
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    // Differs from str() in that 0x7f is escaped, while bytes from 0x80 up are copied as raw
    // UTF-8.
    if (u < 0x20 || u == 0x7f) {
      char e[8];
      std::snprintf(e, sizeof e, "\\u%04x", u);
      n += e;
      continue;
    }
    if (c == '"' || c == '\\') n += '\\';
    n += c;
  }
  o += "\"" + n + "\",\"path\":\"" + n + "\",\"folder\":false,\"size\":734003200,\"locator\":\"" +
       entry_link(seed) + "\",\"id\":\"" + n + "\"}";
  return o;
}

// Routes are looked up by the full URL, so the order and spelling of the parameters must equal
// what the library sends. Otherwise the request finds no answer.
std::string page_url(const char *endpoint, int page) {
  return std::string(k_base) + endpoint + "?auth_token=" + k_key +
         "&limit=5000&page=" + std::to_string(page);
}
std::string info_url(const std::string &id) {
  return std::string(k_base) + "/torrents/info/" + encode(id) + "?auth_token=" + k_key;
}
std::string unrestrict_url(const std::string &link) {
  // The link is a parameter value, so its "://" has to become %3A%2F%2F to stay in one piece.
  return std::string(k_base) + "/unrestrict/link?auth_token=" + k_key + "&link=" + encode(link);
}

}  // namespace qb
