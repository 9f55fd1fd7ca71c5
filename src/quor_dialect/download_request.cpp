// The download request document.
#include <string.h>

#include "quor_dialect.h"
#include "quor_json.h"

namespace {
// Links beyond this length are refused before any request is built.
constexpr size_t k_link_max = 3072;

bool is_true(yyjson_val *v) { return yyjson_is_true(v); }

// The largest numbers the season and episode recogniser can read from a file
// name. A request beyond them could never match, and kept in an int it would
// wrap into a number that does (4294967298 would become 2).
constexpr long long k_season_max = 99;
constexpr long long k_episode_max = 9999;

// A JSON integer (signed or unsigned) of 0 to max into *out; anything that is
// no integer counts as 0. False when the integer lies outside that range.
bool as_number(yyjson_val *v, long long max, int *out) {
  *out = 0;
  if (!yyjson_is_int(v)) return true;
  if (yyjson_is_uint(v) ? yyjson_get_uint(v) > static_cast<uint64_t>(max)
                        : yyjson_get_sint(v) < 0 || yyjson_get_sint(v) > max)
    return false;
  *out = static_cast<int>(yyjson_get_sint(v));
  return true;
}

}  // namespace

int quor_dlcfg_parse(const char *config_json, quor_dlcfg *c, char *msg, size_t mn) {
  *c = quor_dlcfg{};
  if (!config_json) {
    quor_msg(msg, mn, "config is NULL");
    return MIVO_E_CONFIG;
  }
  bool oom;
  yyjson_doc *d = quor_json_read(config_json, strlen(config_json), &oom);
  if (oom) return quor_oom(msg, mn);
  yyjson_val *root = yyjson_doc_get_root(d);
  if (!yyjson_is_obj(root)) {
    yyjson_doc_free(d);
    quor_msg(msg, mn, "config is not a JSON object");
    return MIVO_E_CONFIG;
  }
  yyjson_val *link = yyjson_obj_get(root, "Link");
  // Empty is judged on the text up to its first NUL, which is all that the
  // copy keeps: "\u0000" is no link.
  bool has_link = yyjson_is_str(link) && yyjson_get_str(link)[0] != '\0';
  if (has_link) c->link = quor_strdup(yyjson_get_str(link));
  c->full_season = is_true(yyjson_obj_get(root, "FullSeason")) ? 1 : 0;
  bool season_ok = as_number(yyjson_obj_get(root, "Season"), k_season_max, &c->season);
  bool episode_ok = as_number(yyjson_obj_get(root, "Episode"), k_episode_max, &c->episode);
  c->keep_instant_only = is_true(yyjson_obj_get(root, "KeepInstantOnly")) ? 1 : 0;
  yyjson_doc_free(d);
  if (has_link && !c->link) {
    quor_dlcfg_free(c);
    return quor_oom(msg, mn);
  }
  if (!c->link) {
    quor_msg(msg, mn, "config has no Link");
  } else if (strlen(c->link) > k_link_max) {
    quor_msg(msg, mn, "Link longer than 3 KiB");
  } else if (!season_ok || !episode_ok) {
    quor_msg(msg, mn, "%s is out of range (0 to %lld)", season_ok ? "Episode" : "Season",
             season_ok ? k_episode_max : k_season_max);
  } else {
    return MIVO_OK;
  }
  quor_dlcfg_free(c);
  return MIVO_E_CONFIG;
}

void quor_dlcfg_free(quor_dlcfg *c) {
  quor_free(c->link);
  *c = quor_dlcfg{};
}
