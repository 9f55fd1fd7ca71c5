// Season and episode numbers from release file names.
#include <gtest/gtest.h>

#include <climits>

#include "support.h"

namespace {

struct hit {
  const char *name;
  int season, episode;
};

void expect_hit(const hit &c) {
  int se = -7, ep = -7;
  ASSERT_EQ(quor_season_episode(c.name, &se, &ep), 1) << c.name;
  EXPECT_EQ(se, c.season) << c.name;
  EXPECT_EQ(ep, c.episode) << c.name;
}

void expect_miss(const char *name) {
  int se = -7, ep = -9;
  EXPECT_EQ(quor_season_episode(name, &se, &ep), 0) << (name ? name : "(null)");
  EXPECT_EQ(se, -7) << name;
  EXPECT_EQ(ep, -9) << name;
}

TEST(SeasonEpisode, WorkedExamples) {
  const hit cases[] = {
      // Episode marker with season marker.
      {"Show.Name.S02E05.1080p.mkv", 2, 5},
      {"Show.S1E2.mkv", 1, 2},
      {"S01Ep02.mkv", 1, 2},
      {"Show.Name.S03.E07.720p", 3, 7},
      {"Show.Name.S02E05E06.mkv", 2, 5},
      // Words.
      {"Show Name Season 1 Episode 3.mkv", 1, 3},
      {"SEASON 10 EPISODE 11", 10, 11},
      // Cross form.
      {"Show.Name.2x05.mkv", 2, 5},
      {"12x03", 12, 3},
      {"Show 123x45.mkv", 23, 45},
      // A bare number between spaces.
      {"[Group] Show - 12 [720p].mkv", 1, 12},
      {"[Group] Show - 1071 [1080p].mkv", 21, 1071},
      {"[Group] Show - 891 [1080p].mkv", 1, 891},
      {"Movie 2019 1080p.mkv", 1, 2019},
      // The episode alone.
      {"Show.Name.E07.mkv", 1, 7},
      {"Show.S00E05.mkv", 1, 5},
      {"Show.S123E01.mkv", 1, 1},
      // Compact "ep" form.
      {"s01ep02.mkv", 1, 2},
      {"S01EP02.mkv", 1, 2},
  };
  for (const hit &c : cases) expect_hit(c);
}

TEST(SeasonEpisode, NamesWithoutResult) {
  const char *cases[] = {
      "Show.S01E123.mkv",
      "S01E00.mkv",
      "Show 1920x1080.mkv",
      "Show Season 2 - 05.mkv",
      "Show.Season.2.Ep05.mkv",
      "season 2  episode 5",
      "Show 12x345.mkv",
      "Movie (2019) 1080p.mkv",
      "Show - 0 .mkv",
      "EP3",
      "",
      nullptr,
  };
  for (const char *name : cases) expect_miss(name);
}

TEST(SeasonEpisode, BareNumberBoundaries) {
  const hit cases[] = {
      {"Show 891 .mkv", 1, 891},
      {"Show 892 .mkv", 21, 892},
      {"Show 1199 .mkv", 21, 1199},
      {"Show 1200 .mkv", 1, 1200},
      {"Show 9999 .mkv", 1, 9999},
      {"Show - 10000 - 7 .mkv", 1, 7},
      {" 5 ", 1, 5},
  };
  for (const hit &c : cases) expect_hit(c);
  // Five digits between spaces are no bare number.
  expect_miss("Show 10000 .mkv");
}

TEST(SeasonEpisode, SeasonWordBarsTheLooseForms) {
  expect_hit({"Show - 12 .mkv", 1, 12});
  expect_miss("Show SeAsOn - 12 .mkv");
  expect_miss("Seasonal - 12 .mkv");
  expect_hit({"Show.E05.mkv", 1, 5});
  expect_miss("SEASON.E05");
  // The forms with both numbers still count beside the word.
  expect_hit({"Season.S02E03", 2, 3});
  expect_hit({"Season.s02ep03", 2, 3});
}

TEST(SeasonEpisode, FirstMarkerDecides) {
  // A zero "E" marker hides a later "Ep" marker from both marker steps.
  expect_miss("Show.E00.Ep05");
  expect_hit({"Show.Ep05", 1, 5});
  // A zero season marker falls through to the episode alone.
  expect_hit({"Show.s0.E04", 1, 4});
  // A lower-case "ep" is no episode marker; the compact form takes it.
  expect_hit({"show.s02ep3", 2, 3});
  expect_hit({"show.s02.e3", 2, 3});
  // The first cross form counts, even when a later one would do better.
  expect_miss("0x05 2x06");
}

TEST(SeasonEpisode, LookAheadStopsAtTheEnd) {
  const char *cases[] = {"S", "E", "s01ep", "season ", "season 1 episode ", "1x", " 12"};
  for (const char *name : cases) expect_miss(name);
}

TEST(SeasonEpisode, Export) {
  int se = -1, ep = -1;
  EXPECT_EQ(quor_parse_season_episode("Show.S02E05.mkv", &se, &ep), 1);
  EXPECT_EQ(se, 2);
  EXPECT_EQ(ep, 5);
  EXPECT_EQ(quor_parse_season_episode("Show.S03E04.mkv", nullptr, nullptr), 1);
  EXPECT_EQ(quor_parse_season_episode("Show.S03E04.mkv", &se, nullptr), 1);
  EXPECT_EQ(se, 3);
  EXPECT_EQ(ep, 5);
  EXPECT_EQ(quor_parse_season_episode("noext", &se, &ep), 0);
  EXPECT_EQ(se, 3);
  EXPECT_EQ(ep, 5);
  EXPECT_EQ(quor_parse_season_episode(nullptr, nullptr, nullptr), 0);
}

// Pure: no allocation anywhere on the way.
TEST(SeasonEpisode, NeverAllocates) {
  qt::alloc_disarm d;
  quor_test_fail_alloc(1);
  int se = 0, ep = 0;
  EXPECT_EQ(quor_season_episode("Show Name Season 1 Episode 3.mkv", &se, &ep), 1);
  EXPECT_EQ(quor_path_is_video("x.mkv"), 1);
  EXPECT_FALSE(quor_test_alloc_tripped());
}

}  // namespace
