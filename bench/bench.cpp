// Benchmarks of the shipped object against the floor (floor.h).
//
//   quor_bench [google-benchmark flags]   timings and their ratios
//   quor_bench --peak                     peak memory and stream growth
//
// Every workload first checks that the library and the floor write the same
// bytes; a difference stops the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "floor.h"
#include "heap.h"
#include "mivo.h"
#include "quor.h"

namespace {

// ---------------------------------------------------------------------------
// Answers of the workloads, made once.
struct route {
  std::string url;
  std::string body;
};
struct workload {
  const char *method;
  std::vector<route> routes;
};

// Passed to the library on each list and stream call, and read by floor_stream() as well, so both
// sides work from the same settings text.
std::string g_settings;
workload g_list20k;  // 4 full pages of torrents and an empty fifth
workload g_pages8;   // 8 full pages
workload g_folder;   // one torrent of 65536 files
workload g_stream;   // one unrestrict answer
std::string g_folder_id;
std::string g_entry;
// Taken from g_list20k alone. peak_run() uses it as the unit for that workload and works out the
// unit for the 8 pages itself.
size_t g_largest_page = 0;

// Has to run before anything else touches the globals. Fixed seeds give the same answers on each
// run of a build, so timings of two runs compare like with like.
void make_fixtures() {
  g_settings = qb::settings_doc();
  g_list20k.method = "GET";
  // Pages 1 to 4 use seeds 101 to 104 with 5000 rows each, which makes the 20000 items of the
  // listing. Page 5 gets 0 rows, so its body is just "[]".
  for (int p = 1; p <= 5; ++p)
    g_list20k.routes.push_back(
        {qb::page_url("/torrents", p), qb::torrents_page(100 + p, p <= 4 ? 5000 : 0)});
  g_pages8.method = "GET";
  for (int p = 1; p <= 8; ++p)
    g_pages8.routes.push_back({qb::page_url("/torrents", p), qb::torrents_page(200 + p, 5000)});
  g_folder.method = "GET";
  std::string id;
  std::string info = qb::torrent_info(300, 65536, &id);
  g_folder.routes.push_back({qb::info_url(id), std::move(info)});
  // Folder ids carry a leading "t" in the library's listing, the same prefix that floor_torrents()
  // writes, while the info URL takes the bare id.
  g_folder_id = "t" + id;
  g_stream.method = "POST";
  // Seed 400 has to be the same in all three calls here and in stream_entry() below. The link, the
  // answer and the entry draw their id and name from it, and with different seeds the URL asked
  // for would match no route.
  g_stream.routes.push_back({qb::unrestrict_url(qb::entry_link(400)), qb::unrestrict_answer(400)});
  g_entry = qb::stream_entry(400);
  for (const route &r : g_list20k.routes) g_largest_page = std::max(g_largest_page, r.body.size());
}

// The pointers refer to the bodies inside w, so w must outlive the result and its routes must not
// be changed meanwhile.
std::vector<const std::string *> bodies(const workload &w) {
  std::vector<const std::string *> v;
  for (const route &r : w.routes) v.push_back(&r.body);
  return v;
}

// Resets first, so that routes of an earlier workload can't answer for this one. A route that
// can't be set aborts the run, as figures from a partly scripted fake would mean nothing.
void script_fake(const workload &w) {
  quor_fake_reset();
  for (const route &r : w.routes)
    if (quor_fake_set(w.method, r.url.c_str(), 200, r.body.c_str()) != 0) std::abort();
  quor_use_fake();
}

// ---------------------------------------------------------------------------
// A host transport without locks: a fixed table of answers read by any
// number of threads, each answer handed out as a fresh heap copy.
struct host_io {
  const workload *w;
  brenvik_io table;

  // Finds the route by comparing the full URL text, query included. A URL without a route still
  // returns 0 with status 404, because the transport itself worked; -1 is kept for a failed
  // allocation, and then neither output is written.
  static int answer(void *ctx, const char *url, char **out, long *status) {
    const workload *w = static_cast<host_io *>(ctx)->w;
    for (const route &r : w->routes) {
      if (r.url != url) continue;
      char *p = static_cast<char *>(std::malloc(r.body.size() + 1));
      if (!p) return -1;
      // The extra byte copies the terminator that c_str() guarantees, so the receiver gets a C
      // string.
      std::memcpy(p, r.body.c_str(), r.body.size() + 1);
      *out = p;
      *status = 200;
      return 0;
    }
    *out = strdup("not found");
    *status = 404;
    return 0;
  }
  static int get(void *ctx, const char *url, char **out, long *status, char **) {
    return answer(ctx, url, out, status);
  }
  static int post(void *ctx, const char *url, const char *, const char *, char **out, long *status,
                  char **) {
    return answer(ctx, url, out, status);
  }
  // Pairs with the malloc() and strdup() in answer(); an allocator change there has to be made
  // here too.
  static void release(void *, void *p) { std::free(p); }
};
// The table's context points back at g_host itself, which is how answer() finds its workload. A
// copy of the object would still answer from the original's workload.
host_io g_host = {&g_list20k, {&g_host, host_io::get, host_io::post, host_io::release}};

// ---------------------------------------------------------------------------
// One call of each workload through the library, into a buffer of cap bytes.
enum class op { list, stream };
// Holds arg without owning it, so the string behind it, such as g_folder_id, must stay alive and
// unmodified while the call is in use.
struct call {
  op kind;
  const char *arg;
};

// The whole size of out is the capacity, so out must already have been sized by check_same(). A
// result other than 0 means failure, and callers handle it in their own way.
int run_lib(const call &c, std::vector<char> &out) {
  int cap = static_cast<int>(out.size());
  if (c.kind == op::list) return quor_list(g_settings.c_str(), c.arg, out.data(), cap);
  return quor_stream_url(g_settings.c_str(), c.arg, out.data(), cap);
}

// Sizes out from a probe and checks that library and floor agree.
void check_same(const char *name, const call &c, std::vector<char> &out,
                const std::string &floor_text) {
  // A null buffer with capacity 0 makes the call without output space; the text is then fetched
  // through quor_result_json() and its length sets the buffer size.
  int rc = (c.kind == op::list) ? quor_list(g_settings.c_str(), c.arg, nullptr, 0)
                                : quor_stream_url(g_settings.c_str(), c.arg, nullptr, 0);
  if (rc != 0) {
    std::fprintf(stderr, "%s: status %d: %s\n", name, rc, quor_last_error());
    std::exit(1);
  }
  std::string lib = quor_result_json();
  // One byte more than the text, for the terminator. This size is kept for the rest of the run and
  // becomes the capacity in each later call of the workload.
  out.assign(lib.size() + 1, '\0');
  if (run_lib(c, out) != 0 || lib != floor_text) {
    std::fprintf(stderr, "%s: library and floor differ (%zu and %zu bytes)\n", name, lib.size(),
                 floor_text.size());
    // If one text is a prefix of the other, i ends at the shorter length. The excerpts start 20
    // bytes earlier for context: a difference at 50 prints from offset 30, one at 12 prints from
    // the start.
    size_t i = 0;
    while (i < lib.size() && i < floor_text.size() && lib[i] == floor_text[i]) ++i;
    std::fprintf(stderr, "  first difference at %zu:\n  lib:   %.80s\n  floor: %.80s\n", i,
                 lib.c_str() + (i > 20 ? i - 20 : 0), floor_text.c_str() + (i > 20 ? i - 20 : 0));
    std::exit(1);
  }
}

// Sized by prepare(), one per library workload, so the timed loops don't allocate an output buffer
// of their own.
std::vector<char> g_out_list, g_out_pages, g_out_folder, g_out_stream;
// Shared by the floor sides. Each floor function restarts it at length 0 but keeps its capacity,
// so after the first call the loops seldom pay for growth.
qb::out_buf g_floor_out;

// Scripts the fake before the loop, since benchmark times just the loop body. The output length is
// likewise taken after it, from the last call's text.
void lib_loop(benchmark::State &st, const workload &w, const call &c, std::vector<char> &out) {
  script_fake(w);
  for (auto _ : st) {
    int rc = run_lib(c, out);
    if (rc != 0) st.SkipWithError(quor_last_error());
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["bytes_out"] = static_cast<double>(std::strlen(out.data()));
}

void BM_list20k_lib(benchmark::State &st) {
  lib_loop(st, g_list20k, {op::list, "torrents"}, g_out_list);
}
void BM_list20k_floor(benchmark::State &st) {
  auto b = bodies(g_list20k);
  for (auto _ : st) {
    qb::floor_torrents(b, 20000, g_floor_out);
    benchmark::DoNotOptimize(g_floor_out.p);
  }
}
void BM_pages8_lib(benchmark::State &st) {
  lib_loop(st, g_pages8, {op::list, "torrents"}, g_out_pages);
}
// The pages hold 40000 rows, but the limit of 20000 is reached after the fourth. floor_torrents()
// still parses the other four, so the work includes reading all 8 answers.
void BM_pages8_floor(benchmark::State &st) {
  auto b = bodies(g_pages8);
  for (auto _ : st) {
    qb::floor_torrents(b, 20000, g_floor_out);
    benchmark::DoNotOptimize(g_floor_out.p);
  }
}
void BM_folder_lib(benchmark::State &st) {
  lib_loop(st, g_folder, {op::list, g_folder_id.c_str()}, g_out_folder);
}
void BM_folder_floor(benchmark::State &st) {
  for (auto _ : st) {
    qb::floor_folder(g_folder.routes[0].body, g_floor_out);
    benchmark::DoNotOptimize(g_floor_out.p);
  }
}
void BM_stream_lib(benchmark::State &st) {
  lib_loop(st, g_stream, {op::stream, g_entry.c_str()}, g_out_stream);
}
void BM_stream_floor(benchmark::State &st) {
  for (auto _ : st) {
    qb::floor_stream(g_settings, g_entry, g_stream.routes[0].body, g_floor_out);
    benchmark::DoNotOptimize(g_floor_out.p);
  }
}

// Listings of 20000 torrents on many threads through the handler table and
// the lock-free host transport.
void BM_threads(benchmark::State &st) {
  // Benchmark runs this function once on each thread, so the handler pointer and the buffer are
  // per thread. What the threads share is g_host, the settings and the workload, which are just
  // read here.
  const mivo_handler *h = mivo_get();
  std::vector<char> out(g_out_list.size());
  for (auto _ : st) {
    int rc = h->list(&g_host.table, g_settings.c_str(), "torrents", out.data(),
                     static_cast<int>(out.size()));
    if (rc != 0) st.SkipWithError(quor_last_error());
    benchmark::DoNotOptimize(out.data());
  }
  // One item is one whole listing. This call creates the items_per_second counter that
  // ratio_reporter looks up by name.
  st.SetItemsProcessed(st.iterations());
}

BENCHMARK(BM_list20k_lib)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_list20k_floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_pages8_lib)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_pages8_floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_folder_lib)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_folder_floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_stream_lib)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_stream_floor)->Unit(benchmark::kMicrosecond);
// Wall time is needed so that the rate reflects the throughput of all threads together. The counts
// 1 and 16 are also the keys that summary() looks up, so change them in both places.
BENCHMARK(BM_threads)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(1)->Threads(16);

// ---------------------------------------------------------------------------
// Keeps the figures of the run and prints the ratios after it.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      // Failed runs carry no usable time, and aggregates such as mean or median would overwrite
      // the figure of a real run under the same name.
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      // The bare function name has no suffix for thread counts or other settings, so it matches
      // the names in the goals table. With repetitions, the last one is what stays.
      std::string fn = r.run_name.function_name;
      if (fn == "BM_threads") {
        auto it = r.counters.find("items_per_second");
        if (it != r.counters.end()) rate_[static_cast<int>(r.threads)] = it->second.value;
      } else {
        // Time per iteration in the benchmark's display unit. Both sides of a pair are registered
        // in microseconds, so their quotient has no unit; giving one side another unit would spoil
        // the ratio.
        time_[fn] = r.GetAdjustedRealTime();
      }
    }
  }
  void summary() const {
    struct goal {
      const char *name, *lib, *floor;
      double max;
    };
    const goal goals[] = {
        {"listing of 20000 torrents", "BM_list20k_lib", "BM_list20k_floor", 2.3},
        {"8 full pages", "BM_pages8_lib", "BM_pages8_floor", 2.6},
        {"torrent folder of 65536 files", "BM_folder_lib", "BM_folder_floor", 2.8},
        {"one stream call", "BM_stream_lib", "BM_stream_floor", 2.5}};
    std::printf("\nlibrary / floor (goal: at most)\n");
    for (const goal &g : goals) {
      auto l = time_.find(g.lib), f = time_.find(g.floor);
      // A filter on the command line may have left out one side; such a pair gets no line.
      if (l == time_.end() || f == time_.end()) continue;
      double ratio = l->second / f->second;
      std::printf("  %-32s %6.2f  (%.2f)  %s\n", g.name, ratio, g.max,
                  ratio <= g.max ? "met" : "NOT MET");
    }
    auto one = rate_.find(1), many = rate_.find(16);
    if (one != rate_.end() && many != rate_.end()) {
      unsigned cores = std::thread::hardware_concurrency();
      // Asks for 60 % of ideal scaling, with 16 threads as the ceiling: 8 cores want 4.80, 16 or
      // more want 9.60. hardware_concurrency() may return 0 for unknown, which counts as one core
      // and wants 0.60.
      double want = 0.6 * std::min(16u, cores ? cores : 1u);
      double got = many->second / one->second;
      std::printf("  %-32s %6.2f  (at least %.2f with %u cores)  %s\n", "16 threads / 1 thread",
                  got, want, cores, got >= want ? "met" : "NOT MET");
    }
  }

 private:
  std::map<std::string, double> time_;
  std::map<int, double> rate_;
};

// ---------------------------------------------------------------------------
// Peak memory: what one operation needs above a process that only holds the
// answers (the fake's routes and the fixtures) and the host's output buffer.
struct peak {
  long long heap;
  long rss_kib;
};

// Works on a fresh thread, so what the library keeps per thread starts out empty. With second set,
// an unmeasured call runs first and the figures describe a repeated call.
peak measure(const workload &w, const call &c, size_t cap, bool second) {
  script_fake(w);
  peak p = {};
  std::thread t([&] {
    std::vector<char> out(cap);
    // Taken after out is allocated, which keeps the host's buffer out of the result, but before
    // the warming call. Memory the library holds on to from that first call therefore counts in
    // the second call's figure.
    long long base = qb::heap_live();
    qb::rss_reset_peak();
    long rss0 = qb::rss_kib("VmRSS:");
    if (second && run_lib(c, out) != 0) std::abort();
    // Drops the peak of the warming call from the heap figure. The RSS peak isn't reset here, so
    // with second set it spans both calls.
    qb::heap_reset_peak();
    if (run_lib(c, out) != 0) std::abort();
    p.heap = qb::heap_peak() - base;
    p.rss_kib = qb::rss_kib("VmHWM:") - rss0;
  });
  // p is written by the thread and is read after the join, which also orders the two accesses.
  t.join();
  quor_fake_reset();
  return p;
}

// Prints met or NOT MET for each goal and returns 0 either way, so a script has to read the text
// to learn the outcome.
int peak_run() {
  struct row {
    const char *name;
    const workload *w;
    call c;
    size_t cap;
    size_t ref;
    double max;
  };
  size_t largest8 = 0;
  for (const route &r : g_pages8.routes) largest8 = std::max(largest8, r.body.size());
  const row rows[] = {
      {"listing of 20000 torrents",
       &g_list20k,
       {op::list, "torrents"},
       g_out_list.size(),
       g_largest_page,
       5},
      {"8 full pages", &g_pages8, {op::list, "torrents"}, g_out_pages.size(), largest8, 7},
      {"torrent folder of 65536 files",
       &g_folder,
       {op::list, g_folder_id.c_str()},
       g_out_folder.size(),
       g_folder.routes[0].body.size(),
       5},
  };
  std::printf("peak heap above the answers, in units of the largest answer (goal: at most)\n");
  std::printf("  %-32s %10s %8s %8s %8s\n", "", "answer", "1st call", "2nd call", "RSS 2nd");
  for (const row &r : rows) {
    peak a = measure(*r.w, r.c, r.cap, false);
    peak b = measure(*r.w, r.c, r.cap, true);
    double ref = static_cast<double>(r.ref);
    // The goal applies to the worse of the two heap peaks. The RSS column is printed for
    // information and isn't judged.
    double worst = std::max(a.heap, b.heap) / ref;
    std::printf("  %-32s %9.2fM %8.2f %8.2f %8.2f  (%.0f)  %s\n", r.name, ref / 1048576.0,
                a.heap / ref, b.heap / ref, b.rss_kib * 1024.0 / ref, r.max,
                worst <= r.max ? "met" : "NOT MET");
  }
  // No growth: 100000 stream calls on one thread leave the heap as it was
  // after the first.
  script_fake(g_stream);
  long long grew = 0;
  std::thread t([&] {
    std::vector<char> out(g_out_stream.size());
    call c = {op::stream, g_entry.c_str()};
    if (run_lib(c, out) != 0) std::abort();
    // The base is read after one call, so buffers set up on first use aren't taken for growth. A
    // heap that shrinks gives a negative number and also meets the goal.
    long long base = qb::heap_live();
    for (int i = 0; i < 100000; ++i)
      if (run_lib(c, out) != 0) std::abort();
    grew = qb::heap_live() - base;
  });
  t.join();
  std::printf("  heap growth over 100000 stream calls: %lld bytes  %s\n", grew,
              grew <= 0 ? "met" : "NOT MET");
  return 0;
}

// Each block needs its routes scripted before check_same(), because the library call reads them.
// Besides proving equal output, this pass sizes the g_out buffers, so every mode of main() has to
// go through it.
void prepare() {
  make_fixtures();
  qb::out_buf f;
  script_fake(g_list20k);
  qb::floor_torrents(bodies(g_list20k), 20000, f);
  check_same("listing of 20000 torrents", {op::list, "torrents"}, g_out_list, f.str());
  script_fake(g_pages8);
  qb::floor_torrents(bodies(g_pages8), 20000, f);
  check_same("8 full pages", {op::list, "torrents"}, g_out_pages, f.str());
  script_fake(g_folder);
  qb::floor_folder(g_folder.routes[0].body, f);
  check_same("torrent folder", {op::list, g_folder_id.c_str()}, g_out_folder, f.str());
  script_fake(g_stream);
  qb::floor_stream(g_settings, g_entry, g_stream.routes[0].body, f);
  check_same("stream", {op::stream, g_entry.c_str()}, g_out_stream, f.str());
  quor_fake_reset();
}

// Runs one side of one workload n times and nothing else inside counted(),
// so that callgrind --toggle-collect=counted counts only its instructions: a
// figure that does not move with the machine's load (scripts/bench
// --instructions).
__attribute__((noinline)) void counted(const std::function<void()> &body, int n) {
  for (int i = 0; i < n; ++i) body();
}

int count_run(const char *name, int n) {
  struct side {
    const char *name;
    std::function<void()> body;
    // Null on the floor sides, which read the answers directly and need no scripted transport.
    const workload *w;
  };
  auto b20k = bodies(g_list20k);
  auto b8 = bodies(g_pages8);
  const side sides[] = {
      {"list20k_lib",
       [] {
         run_lib({op::list, "torrents"}, g_out_list);
       },
       &g_list20k},
      {"list20k_floor", [&] { qb::floor_torrents(b20k, 20000, g_floor_out); }, nullptr},
      {"pages8_lib",
       [] {
         run_lib({op::list, "torrents"}, g_out_pages);
       },
       &g_pages8},
      {"pages8_floor", [&] { qb::floor_torrents(b8, 20000, g_floor_out); }, nullptr},
      {"folder_lib",
       [] {
         run_lib({op::list, g_folder_id.c_str()}, g_out_folder);
       },
       &g_folder},
      {"folder_floor", [] { qb::floor_folder(g_folder.routes[0].body, g_floor_out); }, nullptr},
      {"stream_lib",
       [] {
         run_lib({op::stream, g_entry.c_str()}, g_out_stream);
       },
       &g_stream},
      {"stream_floor",
       [] { qb::floor_stream(g_settings, g_entry, g_stream.routes[0].body, g_floor_out); },
       nullptr},
  };
  for (const side &sd : sides) {
    if (std::strcmp(sd.name, name) != 0) continue;
    if (sd.w) script_fake(*sd.w);
    sd.body();  // warm: the thread's slots and the caches exist before counting
    counted(sd.body, n);
    return 0;
  }
  std::fprintf(stderr, "no workload side %s\n", name);
  // An unknown side gives exit status 2, as main() returns this value directly.
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  bool peak_mode = argc > 1 && !std::strcmp(argv[1], "--peak");
  // Has to come before prepare(), so that counting is on while the fixtures are allocated.
  // measure() then subtracts the live bytes, which takes the fixtures out of its figures.
  if (peak_mode) qb::heap_count(true);
  prepare();
  if (peak_mode) return peak_run();
  // Needs both a side and a count after the flag. A count that isn't a number becomes 0 through
  // atoi(): the warm call still runs, but counted() does nothing.
  if (argc > 3 && !std::strcmp(argv[1], "--count")) return count_run(argv[2], std::atoi(argv[3]));
  benchmark::Initialize(&argc, argv);
  ratio_reporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  rep.summary();
  benchmark::Shutdown();
  return 0;
}
