// The scaffold of the operation tests: the account's key and settings, the
// URLs the library asks for, scripted routes for a host transport or the fake,
// one way to run each operation and read what it leaves, and a fixture that
// hands every test a clean process-wide state.
#ifndef QUOR_TEST_OPS_SUPPORT_H
#define QUOR_TEST_OPS_SUPPORT_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include <yyjson.h>

#include "host_io.h"
#include "support.h"

namespace qt {

constexpr const char *k_key = "KEY123";
const std::string k_base = "https://api.real-debrid.com/rest/1.0";
const std::string k_form = "application/x-www-form-urlencoded";

inline std::string settings(const std::string &extra = "") {
  return std::string("{\"APIKey\":\"") + k_key + "\"" + extra + "}";
}

// s percent-encoded as the library writes query values and form bodies.
inline std::string enc(const std::string &s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string o;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      o += static_cast<char>(c);
    } else {
      o += '%';
      o += hex[c >> 4];
      o += hex[c & 15];
    }
  }
  return o;
}

// The URLs the library asks for, for one key and API base (the defaults, or
// the key and Host of other settings).
struct api {
  std::string key = k_key;
  std::string base = k_base;

  std::string url(const std::string &path, const std::string &query = "") const {
    return base + path + "?auth_token=" + key + query;
  }
  std::string user() const { return url("/user"); }
  std::string page(const std::string &endpoint, int n) const {
    return url(endpoint, "&limit=5000&page=" + std::to_string(n));
  }
  std::string info(const std::string &tid = "ABC") const { return url("/torrents/info/" + tid); }
  std::string select(const std::string &tid = "ABC") const {
    return url("/torrents/selectFiles/" + tid);
  }
  std::string del(const std::string &tid = "ABC") const { return url("/torrents/delete/" + tid); }
  std::string add_magnet(const std::string &magnet) const {
    return url("/torrents/addMagnet", "&magnet=" + enc(magnet));
  }
  std::string add_torrent() const { return url("/torrents/addTorrent"); }
  std::string unrestrict(const std::string &link) const {
    return url("/unrestrict/link", "&link=" + enc(link));
  }
};
const api k_api;

// One scripted answer: a status and body, or a transport failure with an
// error text. Answers of one (method, url) are served in the order given and
// the last one repeats.
struct route {
  std::string method, url;
  long status = 200;
  std::string body;
  bool fails = false;
  std::string error = {};
};
inline route on(const std::string &method, const std::string &url, long status,
                const std::string &body) {
  return {method, url, status, body, false, ""};
}
inline route down(const std::string &method, const std::string &url, const std::string &error) {
  return {method, url, 0, "", true, error};
}
inline std::vector<route> operator+(std::vector<route> a, const std::vector<route> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline void serve(host_io &h, const std::vector<route> &routes) {
  for (const route &r : routes) {
    if (r.fails)
      h.fail(r.method, r.url, r.error.c_str());
    else
      h.on(r.method, r.url, r.status, r.body);
  }
}
// The fake keeps one answer per URL: the last one scripted.
inline void serve_fake(const std::vector<route> &routes) {
  for (const route &r : routes) {
    int rc = r.fails ? quor_fake_fail(r.method.c_str(), r.url.c_str(), r.error.c_str())
                     : quor_fake_set(r.method.c_str(), r.url.c_str(), static_cast<int>(r.status),
                                     r.body.c_str());
    EXPECT_EQ(rc, 0) << r.method << " " << r.url;
  }
}

// One request as the transport saw it: "METHOD url", and for a POST its
// content type and body.
inline std::string get(const std::string &url) { return "GET " + url; }
inline std::string post(const std::string &url, const std::string &body,
                        const std::string &ctype = k_form) {
  return "POST " + url + " [" + ctype + "] " + body;
}
inline std::vector<std::string> sent(const host_io &h) {
  std::vector<std::string> v;
  for (const host_io::request &r : h.requests())
    v.push_back(r.method == "GET" ? get(r.url) : post(r.url, r.body, r.ctype));
  return v;
}

// The four operations, through the handler table with a transport or through
// the flat interface with the selected one.
enum class op { validate, list, stream, download };

inline int run_table(op which, const brenvik_io *io, const char *settings, const char *arg,
                     char *out, int cap) {
  const mivo_handler *h = mivo_get();
  switch (which) {
    case op::validate:
      return h->validate(io, settings, out, cap);
    case op::list:
      return h->list(io, settings, arg, out, cap);
    case op::stream:
      return h->stream_url(io, settings, arg, out, cap);
    case op::download:
      return h->download(io, settings, arg, out, cap);
  }
  return 0;
}
inline int run_flat(op which, const char *settings, const char *arg, char *out, int cap) {
  switch (which) {
    case op::validate:
      return quor_validate(settings, out, cap);
    case op::list:
      return quor_list(settings, arg, out, cap);
    case op::stream:
      return quor_stream_url(settings, arg, out, cap);
    case op::download:
      return quor_download(settings, arg, out, cap);
  }
  return 0;
}

// op through the handler table and h as a function of (out, cap), for call()
// and the sweeps; arg must outlive it.
inline auto through(op which, const host_io &h, const char *arg,
                    const std::string &settings = qt::settings()) {
  const brenvik_io *io = h.io();
  return [which, io, arg, settings](char *out, int cap) {
    return run_table(which, io, settings.c_str(), arg, out, cap);
  };
}

// What one operation leaves: its status, the caller's buffer and the thread's
// last result and last error.
struct outcome {
  int rc;
  std::string out, result, error;
  bool operator==(const outcome &o) const {
    return rc == o.rc && out == o.out && result == o.result && error == o.error;
  }
};
inline std::ostream &operator<<(std::ostream &os, const outcome &o) {
  return os << o.rc << " out=" << o.out << " result=" << o.result << " error=" << o.error;
}

// The thread's texts as a host reads them.
inline std::string thread_result() { return quor_result_json(); }
inline std::string thread_error() { return quor_last_error(); }

// Runs f(out, cap) with a buffer of cap characters (0: no buffer, which a
// handler answers with MIVO_E_BUFFER beside its full result, and the flat
// interface as a size probe). A buffer left untouched reads as "".
template <class F>
outcome call(F f, int cap = 1 << 16) {
  std::string buf(cap > 0 ? static_cast<size_t>(cap) : 1, 'x');
  buf[0] = '\0';
  int rc = f(cap > 0 ? &buf[0] : nullptr, cap);
  return {rc, cap > 0 ? std::string(buf.c_str()) : "", thread_result(), thread_error()};
}
// One operation through the handler table and the host transport h.
inline outcome call(op which, const host_io &h, const char *arg,
                    const std::string &settings = qt::settings(), int cap = 1 << 16) {
  return call(through(which, h, arg, settings), cap);
}
// One operation through the flat interface.
inline outcome call_flat(op which, const char *arg, const std::string &settings = qt::settings(),
                         int cap = 1 << 16) {
  return call([&](char *out, int c) { return run_flat(which, settings.c_str(), arg, out, c); },
              cap);
}

// The "error" text of an error object, or "(not an error object)".
inline std::string error_of(const std::string &doc) {
  std::string e = "(not an error object)";
  yyjson_doc *d = yyjson_read(doc.data(), doc.size(), 0);
  yyjson_val *v = yyjson_obj_get(yyjson_doc_get_root(d), "error");
  if (yyjson_is_str(v) && yyjson_obj_size(yyjson_doc_get_root(d)) == 1) e = yyjson_get_str(v);
  yyjson_doc_free(d);
  return e;
}

// The error object of a message, as the library writes it.
inline std::string error_object(const std::string &message) {
  quor_buf b = {};
  EXPECT_EQ(quor_buf_json_str(&b, message.c_str()), 0);
  std::string s = "{\"error\":" + std::string(b.p ? b.p : "") + "}";
  quor_buf_free(&b);
  return s;
}

// The line the library writes for a service error answer.
inline std::string decoded(const std::string &body, long status) {
  char m[512] = {};
  EXPECT_EQ(quor_parse_error(body.data(), body.size(), status, m, sizeof m), 1) << body;
  return m;
}

// Every test starts and ends with no transport selected, an empty fake and
// writes refused, whatever an earlier test left.
class clean_state : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    quor_allow_writes(0);
    quor_set_io(nullptr);
    quor_fake_reset();
  }
};
// The same with the fake selected for the flat interface.
class fake_selected : public clean_state {
 protected:
  void SetUp() override {
    clean_state::SetUp();
    ASSERT_EQ(quor_use_fake(), 0);
  }
};

// Runs op with the 1st, 2nd, ... allocation failing until a run completes
// unhindered. Every run must end cleanly: either the full document (the
// failure hit only the thread's copies), or a failure that says it ran out
// of memory with the status of the layer that ran out: MIVO_E_CONFIG while
// the settings are copied, MIVO_E_NETWORK when the request layer cannot copy
// an answer, MIVO_E_PROTOCOL everywhere else. The caller's buffer holds the
// error object, or is untouched when even that could not be built.
template <class F, class G>
int oom_sweep_if(F op, G accept, size_t cap) {
  alloc_disarm d;
  return alloc_sweep(
      [&] {
        std::string buf(cap, 'x');
        int rc = op(&buf[0], static_cast<int>(buf.size()));
        std::string out = buf.c_str();
        if (rc == MIVO_OK) {
          EXPECT_TRUE(accept(out)) << out;
        } else if (buf[0] != 'x') {
          EXPECT_TRUE(json_valid(out)) << out;
          std::string e = error_of(out);
          if (rc == MIVO_E_CONFIG) {
            EXPECT_NE(e, "(not an error object)");
          } else {
            EXPECT_TRUE(rc == MIVO_E_PROTOCOL || rc == MIVO_E_NETWORK) << rc << " " << e;
            EXPECT_TRUE(e == "out of memory" || e == "out of memory serialising the torrent") << e;
          }
        }
        return rc;
      },
      [](int, int) {});
}
template <class F>
int oom_sweep(F op, const std::string &full) {
  return oom_sweep_if(
      op, [&](const std::string &out) { return out == full; }, full.size() + 4096);
}

// A page of n list rows with ids "<prefix>0", "<prefix>1", ...
inline std::string page_of(int n, const std::string &prefix, int first = 0) {
  std::string s = "[";
  s.reserve(static_cast<size_t>(n) * 64 + 2);
  for (int i = first; i < first + n; ++i) {
    if (i > first) s += ",";
    std::string id = prefix + std::to_string(i);
    s += "{\"id\":\"" + id + "\",\"filename\":\"f" + id + "\",\"bytes\":" + std::to_string(i) +
         ",\"download\":\"dl/" + id + "\"}";
  }
  return s + "]";
}

}  // namespace qt

#endif  // QUOR_TEST_OPS_SUPPORT_H
