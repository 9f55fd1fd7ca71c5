// Replays seed corpora through the fuzz targets without a fuzzing engine:
//   quor_fuzz_replay TARGET FILE_OR_DIR...
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "targets.h"

namespace {
// Walks directories recursively and appends the files found; a path that cannot be read is skipped
// silently. Names starting with a dot are passed over, which also leaves out "." and "..", without
// which the recursion would not end.
void collect(const std::string &path, std::vector<std::string> &files) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    files.push_back(path);
    return;
  }
  DIR *d = opendir(path.c_str());
  if (!d) return;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') collect(path + "/" + e->d_name, files);
  closedir(d);
}
}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s TARGET FILE_OR_DIR...\n", argv[0]);
    return 2;
  }
  const qf::target *t = qf::find(argv[1]);
  if (!t) {
    fprintf(stderr, "no target %s\n", argv[1]);
    return 2;
  }
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) collect(argv[i], files);
  // readdir gives no fixed order, so sorting makes the replay order repeatable.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    fprintf(stderr, "%s: no inputs\n", argv[1]);
    return 1;
  }
  for (const std::string &f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The result is ignored because a broken check aborts the process; reaching the final line
    // means that no input broke one.
    t->fn(reinterpret_cast<const uint8_t *>(data.data()), data.size());
  }
  printf("%s: %zu inputs replayed\n", argv[1], files.size());
  return 0;
}
