// Helpers of the end-to-end tests of the service operations.
#ifndef QUOR_TEST_OPS_SUPPORT_H
#define QUOR_TEST_OPS_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include <yyjson.h>

#include "host_io.h"
#include "support.h"

namespace qt {

constexpr const char *k_key = "KEY123";
const std::string k_base = "https://api.real-debrid.com/rest/1.0";

inline std::string settings(const std::string &extra = "") {
  return std::string("{\"APIKey\":\"") + k_key + "\"" + extra + "}";
}

// What one operation leaves: its status, the caller's buffer and the thread's
// last result and last error.
struct outcome {
  int rc;
  std::string out, result, error;
};

inline std::string thread_result() { return quor_thread_result() ? quor_thread_result() : ""; }
inline std::string thread_error() { return quor_thread_error() ? quor_thread_error() : ""; }

// Runs op(out, cap) with a buffer of cap characters (0: no buffer, which a
// successful operation answers with MIVO_E_BUFFER and its full result).
template <class F>
outcome call(F op, int cap = 1 << 16) {
  std::string buf(cap > 0 ? static_cast<size_t>(cap) : 1, 'x');
  int rc = op(cap > 0 ? &buf[0] : nullptr, cap);
  return {rc, cap > 0 ? std::string(buf.c_str()) : "", thread_result(), thread_error()};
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
            EXPECT_TRUE(e == "out of memory" || e == "out of memory serialising the torrent")
                << e;
          }
        }
        return rc;
      },
      [](int, int) {});
}
template <class F>
int oom_sweep(F op, const std::string &full) {
  return oom_sweep_if(op, [&](const std::string &out) { return out == full; },
                      full.size() + 4096);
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
