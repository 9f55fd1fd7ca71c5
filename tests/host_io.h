// A recording host transport for the tests.
//
//   qt::host_io h;
//   h.on("GET", url, 200, "{}");             // scripted answer
//   h.on("GET", url, 200, "{\"a\":1}");      // queued: the second GET gets it
//   h.fail("POST", url2, "connection reset"); // no exchange, with an error text
//   quor_http(h.io(), url, &r, msg, sizeof msg);
//   h.requests()                              // every request, in order
//
// Answers of one (method, url) are served in the order they were scripted;
// the last one stays and answers every later request. Unscripted requests get
// the fallback answer (HTTP 404 with an empty body unless otherwise() says).
// Every buffer handed out (bodies and error texts) must come back through
// free_buf exactly once: a foreign or repeated release fails the test at
// once, and one still out when the transport is destroyed fails it then
// (check_all_returned() tests that earlier). Callbacks may be entered from
// many threads at once.
#ifndef QUOR_TEST_HOST_IO_H
#define QUOR_TEST_HOST_IO_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "brenvik-io.h"

namespace qt {

class host_io {
 public:
  struct answer {
    int rc = 0;            // what the callback returns
    long status = 200;     // stored in *out_status
    bool has_body = true;  // store a body (NUL-terminated copy of body)
    std::string body;      // may hold a NUL: the copy keeps it
    bool has_err = false;  // store an error text
    std::string err;
  };
  struct request {
    std::string method, url, body, ctype;
  };

  host_io() : table_{this, get, post, release} {}
  ~host_io() { check_all_returned(); }
  host_io(const host_io &) = delete;
  host_io &operator=(const host_io &) = delete;

  // The table to hand to the library.
  const brenvik_io *io() const { return &table_; }
  // The same table without free_buf: the library then releases buffers with
  // free(), so from this call on this transport tracks nothing (the sanitizers
  // still see a leak or a double release).
  const brenvik_io *io_plain_free() {
    std::lock_guard<std::mutex> l(mu_);
    plain_ = table_;
    plain_.free_buf = nullptr;
    untracked_ = true;
    return &plain_;
  }

  void on(const std::string &method, const std::string &url, long status, std::string body) {
    answer a;
    a.status = status;
    a.body = std::move(body);
    script(method, url, a);
  }
  // No exchange: nonzero return, with err as error text unless it is null.
  void fail(const std::string &method, const std::string &url, const char *err, int rc = -1) {
    answer a;
    a.rc = rc;
    a.status = 0;
    a.has_body = false;
    a.has_err = err != nullptr;
    a.err = err ? err : "";
    script(method, url, a);
  }
  void script(const std::string &method, const std::string &url, answer a) {
    std::lock_guard<std::mutex> l(mu_);
    routes_[{method, url}].push_back(std::move(a));
  }
  void otherwise(answer a) {
    std::lock_guard<std::mutex> l(mu_);
    fallback_ = std::move(a);
  }

  std::vector<request> requests() const {
    std::lock_guard<std::mutex> l(mu_);
    return log_;
  }
  size_t count(const std::string &method, const std::string &url) const {
    std::lock_guard<std::mutex> l(mu_);
    size_t n = 0;
    for (const request &r : log_) n += r.method == method && r.url == url;
    return n;
  }
  // Buffers handed out and not yet returned.
  size_t outstanding() const {
    std::lock_guard<std::mutex> l(mu_);
    return out_.size();
  }
  // Buffers returned through free_buf so far.
  size_t returned() const {
    std::lock_guard<std::mutex> l(mu_);
    return returned_;
  }
  void check_all_returned() {
    std::lock_guard<std::mutex> l(mu_);
    if (!out_.empty()) {
      ADD_FAILURE() << out_.size() << " transport buffer(s) never returned";
      for (void *p : out_) std::free(p);
      out_.clear();
    }
  }

 private:
  static host_io *self(void *ctx) { return static_cast<host_io *>(ctx); }

  char *hand_out(const std::string &s, bool tracked) {
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    if (tracked) out_.insert(p);
    return p;
  }

  int serve(const char *method, const char *url, const char *body, const char *ctype,
            char **out_body, long *out_status, char **out_err) {
    std::lock_guard<std::mutex> l(mu_);
    EXPECT_NE(out_body, nullptr);
    EXPECT_NE(out_status, nullptr);
    EXPECT_NE(out_err, nullptr);
    // The library resets the out-variables before each call.
    EXPECT_EQ(*out_body, nullptr);
    EXPECT_EQ(*out_err, nullptr);
    EXPECT_EQ(*out_status, 0);
    std::string u = url ? url : "";
    log_.push_back({method, u, body ? body : "", ctype ? ctype : ""});
    answer a = fallback_;
    auto it = routes_.find({method, u});
    if (it != routes_.end()) {
      a = it->second.front();
      if (it->second.size() > 1) it->second.pop_front();
    }
    *out_status = a.status;
    if (a.has_body) *out_body = hand_out(a.body, !untracked_);
    if (a.has_err) *out_err = hand_out(a.err, !untracked_);
    return a.rc;
  }

  static int get(void *ctx, const char *url, char **out_body, long *out_status, char **out_err) {
    return self(ctx)->serve("GET", url, nullptr, nullptr, out_body, out_status, out_err);
  }
  static int post(void *ctx, const char *url, const char *body, const char *ctype, char **out_body,
                  long *out_status, char **out_err) {
    // The library never passes a null body or content type.
    EXPECT_NE(body, nullptr);
    EXPECT_NE(ctype, nullptr);
    return self(ctx)->serve("POST", url, body, ctype, out_body, out_status, out_err);
  }
  static void release(void *ctx, void *p) {
    host_io *h = self(ctx);
    std::lock_guard<std::mutex> l(h->mu_);
    if (!h->out_.erase(p)) {
      ADD_FAILURE() << "free_buf of a buffer not handed out (or returned twice)";
      return;
    }
    ++h->returned_;
    std::free(p);
  }
  mutable std::mutex mu_;
  brenvik_io table_;
  brenvik_io plain_ = {};
  std::map<std::pair<std::string, std::string>, std::deque<answer>> routes_;
  answer fallback_ = [] {
    answer a;
    a.status = 404;
    return a;
  }();
  bool untracked_ = false;
  std::vector<request> log_;
  std::set<void *> out_;
  size_t returned_ = 0;
};

}  // namespace qt

#endif  // QUOR_TEST_HOST_IO_H
