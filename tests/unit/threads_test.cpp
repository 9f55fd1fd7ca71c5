// Many threads at once: handler operations through a host transport and flat
// operations through the selected transport, while other threads switch the
// selection and toggle the write permission. Every thread must read its own
// last result and last error after each call. Run under ThreadSanitizer in
// CI; about two seconds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ops_support.h"

namespace {

using qt::route;
const qt::api k_rd = {"THREADKEY7", qt::k_base};
const std::string k_settings = "{\"APIKey\":\"" + k_rd.key + "\"}";
const std::string k_magnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";

std::string q(const std::string &path) { return k_rd.url(path); }

const std::string k_info =
    "{\"id\":\"TID\",\"status\":\"downloaded\",\"files\":[{\"id\":1,\"path\":\"/a/b.mkv\","
    "\"bytes\":5,\"selected\":true}],\"links\":[\"dl/1\"]}";
const std::vector<route> k_routes = {
    {"GET", q("/user"), 200,
     "{\"username\":\"u\",\"email\":\"e\",\"premium\":10,\"expiration\":\"2030\"}"},
    {"GET", q("/torrents") + "&limit=5000&page=1", 200,
     "[{\"id\":\"A\",\"filename\":\"T1\",\"bytes\":1},{\"id\":\"B\",\"filename\":\"T2\",\"bytes\":"
     "2}]"},
    {"GET", q("/downloads") + "&limit=5000&page=1", 200,
     "[{\"id\":\"Q\",\"filename\":\"M.mkv\",\"filesize\":7,\"download\":\"dl/Q\"}]"},
    {"GET", q("/torrents/info/TID"), 200, k_info},
    {"POST", q("/unrestrict/link") + "&link=dl%2FQ", 200,
     "{\"download\":\"https://cdn/q\",\"filename\":\"M.mkv\",\"filesize\":7}"},
    {"POST", q("/unrestrict/link") + "&link=dl%2F1", 200,
     "{\"download\":\"https://cdn/1\",\"filename\":\"b.mkv\",\"filesize\":5}"},
    {"POST", k_rd.add_magnet(k_magnet), 201, "{\"id\":\"TID\"}"},
    {"POST", q("/torrents/selectFiles/TID"), 204, ""},
};

// A host transport with a fixed table and no lock: it answers exactly what
// the fake answers, so a flat call gives the same outcome whichever of the
// two is selected when it starts.
int answer(const char *method, const char *url, char **out, long *status) {
  for (const route &r : k_routes) {
    if (r.method != method || r.url != url) continue;
    *out = strdup(r.body.c_str());
    *status = r.status;
    return 0;
  }
  *out = strdup("The requested resource could not be found.");
  *status = 404;
  return 0;
}
int h_get(void *, const char *url, char **out, long *status, char **) {
  return answer("GET", url, out, status);
}
int h_post(void *, const char *url, const char *, const char *, char **out, long *status, char **) {
  return answer("POST", url, out, status);
}
void h_free(void *, void *p) { free(p); }
const brenvik_io k_host = {nullptr, h_get, h_post, h_free};

using qt::op;
struct call {
  op which;
  const char *arg;
};
const std::string k_download_req = "{\"Link\":\"" + k_magnet + "\"}";
const call k_calls[] = {{op::validate, ""},
                        {op::list, ""},
                        {op::list, "torrents"},
                        {op::list, "/downloads"},
                        {op::list, "tTID"},
                        {op::stream, "{\"locator\":\"dl/Q\"}"},
                        {op::download, k_download_req.c_str()}};

int run(const call &c, bool flat, char *out, int cap) {
  const char *s = k_settings.c_str();
  return flat ? qt::run_flat(c.which, s, c.arg, out, cap)
              : qt::run_table(c.which, &k_host, s, c.arg, out, cap);
}

// The validation result holds a fresh random account id.
std::string normal(std::string s) {
  size_t at = s.find("\"ID\":\"");
  if (at != std::string::npos) s.erase(at + 6, s.find('"', at + 6) - at - 6);
  return s;
}

struct expected {
  std::string doc;      // on success
  std::string refused;  // the download's message while writes are refused
};

TEST(Threads, EveryThreadReadsItsOwnResultAndError) {
  quor_fake_reset();
  qt::serve_fake(k_routes);
  ASSERT_EQ(quor_use_fake(), 0);

  // The outcome of each call, single-threaded first.
  const size_t ncalls = sizeof k_calls / sizeof *k_calls;
  std::vector<expected> want(ncalls);
  std::vector<char> buf(1 << 14);
  for (size_t i = 0; i < ncalls; ++i) {
    quor_allow_writes(1);
    EXPECT_EQ(run(k_calls[i], true, buf.data(), static_cast<int>(buf.size())), MIVO_OK)
        << quor_last_error();
    want[i].doc = normal(buf.data());
    quor_allow_writes(0);
  }
  ASSERT_EQ(quor_download(k_settings.c_str(), k_download_req.c_str(), buf.data(),
                          static_cast<int>(buf.size())),
            MIVO_E_REFUSED_WRITE);
  want[ncalls - 1].refused = quor_last_error();

  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::mutex mu;
  std::vector<std::string> faults;
  auto fault = [&](const std::string &f) {
    std::lock_guard<std::mutex> l(mu);
    if (faults.size() < 10) faults.push_back(f);
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < 13; ++t) {
    threads.emplace_back([&, t] {
      std::vector<char> out(1 << 14);
      unsigned seed = static_cast<unsigned>(t) * 7919u + 1u;
      while (!stop.load(std::memory_order_relaxed)) {
        seed = seed * 1103515245u + 12345u;
        size_t i = (seed >> 8) % ncalls;
        bool flat = (seed >> 4) & 1;
        // A size probe now and then: the result must still be this thread's.
        bool probe = ((seed >> 12) & 7) == 0;
        out[0] = '\0';
        int rc = probe ? run(k_calls[i], flat, nullptr, 0)
                       : run(k_calls[i], flat, out.data(), static_cast<int>(out.size()));
        std::string res = quor_result_json(), err = quor_last_error();
        bool is_dl = k_calls[i].which == op::download;
        bool ok;
        if (probe && !flat) {
          // The handler's answer to a missing buffer: the document is kept.
          ok = rc == MIVO_E_BUFFER ? normal(res) == want[i].doc && err == "output buffer too small"
                                   : is_dl && rc == MIVO_E_REFUSED_WRITE && err == want[i].refused;
        } else if (rc == MIVO_OK) {
          ok = normal(res) == want[i].doc && err.empty() && (probe || res == out.data());
        } else {
          ok = is_dl && rc == MIVO_E_REFUSED_WRITE && err == want[i].refused && res.empty();
        }
        if (!ok)
          fault("call " + std::to_string(i) + (flat ? " flat" : " handler") + " rc " +
                std::to_string(rc) + " result " + res + " error " + err);
        calls.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  // Two threads switch the selection between the fake and the host
  // transport (both answer alike), one toggles the write permission.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      while (!stop.load(std::memory_order_relaxed)) {
        if (t == 0)
          quor_set_io(&k_host);
        else
          quor_use_fake();
        std::this_thread::yield();
      }
    });
  }
  threads.emplace_back([&] {
    int on = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      quor_allow_writes(on ^= 1);
      std::this_thread::yield();
    }
  });

  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop = true;
  for (std::thread &t : threads) t.join();
  quor_allow_writes(0);
  quor_set_io(nullptr);
  quor_fake_reset();
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults[0];
  EXPECT_GT(calls.load(), 13);
}

}  // namespace
