// Season and episode numbers from release file names.
//
// A fixed sequence of small hand-written recognisers, each one forward pass
// over the name that reports its first match only. Character-level ASCII
// work: no allocation, no copying, no locale, no regular-expression engine.
// Every look-ahead stops at the first character that does not fit, so it
// never runs past the terminating NUL.
#include "quor_season.h"
#include "quor.h"

namespace {

constexpr bool digit(char c) { return c >= '0' && c <= '9'; }
constexpr char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// A run of one or two digits starting at s (the character before s is not
// looked at). On success *v is its value and *len its length.
bool short_num(const char *s, int *v, int *len) {
  if (!digit(s[0])) return false;
  if (!digit(s[1])) {
    *v = s[0] - '0';
    *len = 1;
    return true;
  }
  if (digit(s[2])) return false;
  *v = (s[0] - '0') * 10 + (s[1] - '0');
  *len = 2;
  return true;
}

// s begins with the whole of pre, ignoring ASCII case; pre is lower case.
bool ci_prefix(const char *s, const char *pre) {
  for (; *pre; ++s, ++pre)
    if (*s == '\0' || fold(*s) != *pre) return false;
  return true;
}

bool has_ci(const char *s, const char *w) {
  for (; *s; ++s)
    if (ci_prefix(s, w)) return true;
  return false;
}

// The first place in s where the marker mark (ASCII case ignored when fold_case)
// stands before a short number, which goes to *n.
bool marked_number(const char *s, const char *mark, bool fold_case, int *n) {
  size_t k = strlen(mark);
  int len;
  for (; *s; ++s) {
    bool at = fold_case ? ci_prefix(s, mark) : strncmp(s, mark, k) == 0;
    if (at && short_num(s + k, n, &len)) return true;
  }
  return false;
}

// "E" or "e", then a short number.
bool rx_episode_e(const char *s, int *ep) { return marked_number(s, "e", true, ep); }

// "Ep" exactly so: capital E, small p, then a short number.
bool rx_episode_ep(const char *s, int *ep) { return marked_number(s, "Ep", false, ep); }

// "S" or "s", then a short number.
bool rx_season(const char *s, int *se) { return marked_number(s, "s", true, se); }

// "season N episode M", one space at each gap, words in any case.
bool rx_full(const char *s, int *se, int *ep) {
  for (; *s; ++s) {
    if (!ci_prefix(s, "season ")) continue;
    int a, alen, b, blen;
    const char *q = s + 7;
    if (!short_num(q, &a, &alen)) continue;
    q += alen;
    if (!ci_prefix(q, " episode ")) continue;
    if (!short_num(q + 9, &b, &blen)) continue;
    *se = a;
    *ep = b;
    return true;
  }
  return false;
}

// "NxM" with a small x.
bool rx_xstyle(const char *s, int *se, int *ep) {
  for (; *s; ++s) {
    int a, alen, b, blen;
    if (!short_num(s, &a, &alen)) continue;
    if (s[alen] != 'x' || !short_num(s + alen + 1, &b, &blen)) continue;
    *se = a;
    *ep = b;
    return true;
  }
  return false;
}

// A bare number of one to four digits between two spaces.
bool rx_japan(const char *s, int *num) {
  for (; *s; ++s) {
    if (*s != ' ') continue;
    int v = 0, len = 0;
    while (len < 5 && digit(s[1 + len])) v = v * 10 + (s[1 + len++] - '0');
    if (len >= 1 && len <= 4 && s[1 + len] == ' ') {
      *num = v;
      return true;
    }
  }
  return false;
}

// "S" or "s", a short number, "ep" in any case, a short number.
bool rx_sep(const char *s, int *se, int *ep) {
  for (; *s; ++s) {
    int a, alen, b, blen;
    if (*s != 'S' && *s != 's') continue;
    if (!short_num(s + 1, &a, &alen)) continue;
    const char *q = s + 1 + alen;
    if (!ci_prefix(q, "ep") || !short_num(q + 2, &b, &blen)) continue;
    *se = a;
    *ep = b;
    return true;
  }
  return false;
}

// The episode marker of steps 2 and 6: "Ep" is consulted only when no
// "E"/"e" marker exists at all, even one with the value 0.
bool episode_marker(const char *s, int *ep) { return rx_episode_e(s, ep) || rx_episode_ep(s, ep); }

bool done(int se, int ep, int *season, int *episode) {
  *season = se;
  *episode = ep;
  return true;
}

}  // namespace

int quor_season_episode(const char *filename, int *season, int *episode) {
  if (!filename || !*filename) return 0;
  int se = 0, ep = 0;
  if (episode_marker(filename, &ep) && rx_season(filename, &se) && se > 0 && ep > 0)
    return done(se, ep, season, episode);
  if (rx_full(filename, &se, &ep) && se > 0 && ep > 0) return done(se, ep, season, episode);
  if (rx_xstyle(filename, &se, &ep) && se > 0 && ep > 0) return done(se, ep, season, episode);
  bool worded = has_ci(filename, "season");
  if (!worded) {
    int num = 0;
    // Absolute episode numbering: 892 to 1199 count as season 21, every
    // other number as season 1.
    if (rx_japan(filename, &num) && num > 0)
      return done(num >= 892 && num <= 1199 ? 21 : 1, num, season, episode);
    if (episode_marker(filename, &ep) && ep > 0) return done(1, ep, season, episode);
  }
  if (rx_sep(filename, &se, &ep) && se > 0 && ep > 0) return done(se, ep, season, episode);
  return 0;
}

MIVO_EXPORT int quor_parse_season_episode(const char *filename, int *out_season, int *out_episode) {
  int se = 0, ep = 0;
  if (!quor_season_episode(filename, &se, &ep)) return 0;
  if (out_season) *out_season = se;
  if (out_episode) *out_episode = ep;
  return 1;
}
