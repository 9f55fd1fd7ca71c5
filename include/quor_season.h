// quor_season: season and episode recognition in file names.
#ifndef QUOR_SEASON_H
#define QUOR_SEASON_H

#include "quor_internal.h"

// Season and episode recognition: 1 with both written, else 0 (untouched).
[[nodiscard]] int quor_season_episode(const char *filename, int *season, int *episode);

#endif  // QUOR_SEASON_H
