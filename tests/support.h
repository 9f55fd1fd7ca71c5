// Shared helpers of the unit tests.
#ifndef QUOR_TEST_SUPPORT_H
#define QUOR_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include <yyjson.h>

#include "quor.h"
#include "quor_dialect.h"
#include "quor_handler.h"
#include "quor_internal.h"
#include "quor_io_fake.h"
#include "quor_json.h"
#include "quor_season.h"
#include "quor_thread.h"
#include "quor_util.h"
#include "quor_wire.h"

namespace qt {

// True when text is one strict JSON document.
inline bool json_valid(const std::string &text) {
  yyjson_doc *d = yyjson_read(text.data(), text.size(), 0);
  bool ok = d != nullptr;
  yyjson_doc_free(d);
  return ok;
}

// Runs f with the n-th allocation failing, n = 1, 2, ... until a run reaches
// no armed allocation; check(rc, n) judges every run that hit its failure.
// Returns the number of runs that failed an allocation.
template <class F, class C>
int alloc_sweep(F f, C check, int limit = 100000) {
  int n = 1;
  for (; n <= limit; ++n) {
    quor_test_fail_alloc(n);
    int rc = f();
    bool tripped = quor_test_alloc_tripped();
    quor_test_fail_alloc(0);
    if (!tripped) break;
    check(rc, n);
  }
  return n - 1;
}

// The name of a row of a parameterised test, its `name` with every character
// outside [A-Za-z0-9_] made '_': INSTANTIATE_TEST_SUITE_P(..., qt::row_name()).
inline std::string sanitised(const std::string &name) {
  std::string n = name.empty() ? "unnamed" : name;
  for (char &c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}
struct row_name {
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P> &i) const {
    return sanitised(i.param.name);
  }
};

// Disarms the allocation hook when a test ends, whatever happens.
struct alloc_disarm {
  ~alloc_disarm() { quor_test_fail_alloc(0); }
};

}  // namespace qt

#endif  // QUOR_TEST_SUPPORT_H
