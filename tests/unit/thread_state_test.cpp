// The per-thread block: made on a thread's first operation, and when it cannot
// be made the call does nothing and says so.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>

#include "host_io.h"
#include "support.h"

namespace {

constexpr char k_settings[] = "{\"APIKey\":\"THREADKEY1234\"}";

struct outcome {
  int rc;
  std::string out, result, error;
  int requests;
};

// Runs validate on a new thread after arm() (which sets up the failure).
template <class Arm>
outcome fresh_thread_validate(Arm arm) {
  outcome o = {};
  std::thread th([&] {
    qt::alloc_disarm d;
    quor_fake_reset();
    char out[256];
    memset(out, 'x', sizeof out);
    arm();
    o.rc = mivo_get()->validate(quor_io_fake(), k_settings, out, sizeof out);
    quor_test_fail_alloc(0);
    o.out = out;
    o.result = quor_result_json();
    o.error = quor_last_error();
    o.requests = quor_fake_calls(nullptr, nullptr);
  });
  th.join();
  return o;
}

// Without its block the call sends nothing. The thread is then marked, so
// that its last error still says why the call failed; only when even the mark
// cannot be attached (the key itself refuses) does it read "".
TEST(ThreadState, NoBlockMeansNoCallAndSaysWhy) {
  struct Case {
    const char *name;
    void (*arm)();
    const char *error;
  } const k_cases[] = {
      {"block allocation fails", [] { quor_test_fail_alloc(1); }, "out of memory"},
      {"setspecific fails", [] { quor_test_fail_thread_attach(); }, ""},
  };
  for (const Case &c : k_cases) {
    outcome o = fresh_thread_validate(c.arm);
    EXPECT_EQ(o.rc, MIVO_E_PROTOCOL) << c.name;
    EXPECT_EQ(o.out, "{\"error\":\"out of memory\"}") << c.name;
    EXPECT_EQ(o.result, "") << c.name;
    EXPECT_EQ(o.error, c.error) << c.name;
    EXPECT_EQ(o.requests, 0) << c.name;
  }
}

// A marked thread makes its block on its next call, and then reads as any.
TEST(ThreadState, AMarkedThreadRecoversOnItsNextCall) {
  std::string first, second, result;
  int rc = 0;
  std::thread th([&] {
    qt::alloc_disarm d;
    char out[256];
    quor_test_fail_alloc(1);
    mivo_get()->list(quor_io_fake(), k_settings, "", out, sizeof out);
    quor_test_fail_alloc(0);
    first = quor_last_error();
    rc = mivo_get()->list(quor_io_fake(), k_settings, "", out, sizeof out);
    second = quor_last_error();
    result = quor_result_json();
  });
  th.join();
  EXPECT_EQ(first, "out of memory");
  EXPECT_EQ(rc, MIVO_OK);
  EXPECT_EQ(second, "");
  EXPECT_EQ(result.rfind("[{\"name\":\"downloads\"", 0), 0u) << result;
}

TEST(ThreadState, ReadersOnAThreadThatNeverCalledAllocateNothing) {
  bool tripped = true;
  std::string r = "x", e = "x";
  std::thread th([&] {
    qt::alloc_disarm d;
    quor_test_fail_alloc(1);
    r = quor_result_json();
    e = quor_last_error();
    tripped = quor_test_alloc_tripped();
  });
  th.join();
  EXPECT_FALSE(tripped);
  EXPECT_EQ(r, "");
  EXPECT_EQ(e, "");
}

TEST(ThreadState, AnErrorThatCannotBeCopiedStillReadsOutOfMemory) {
  std::string e;
  std::thread th([&] {
    qt::alloc_disarm d;
    quor_set_thread_error("first");  // makes the block
    quor_test_fail_alloc(1);
    quor_set_thread_error("the service refused the request");
    quor_test_fail_alloc(0);
    e = quor_last_error();
  });
  th.join();
  EXPECT_EQ(e, "out of memory");
}

TEST(ThreadState, RedactArrayThatCannotBeMadeGivesEmpty) {
  std::string first, second;
  std::thread th([&] {
    qt::alloc_disarm d;
    quor_set_thread_error("");  // the block, without the redaction array
    quor_test_fail_alloc(1);
    first = quor_redact("https://h/x?auth_token=SECRET");
    quor_test_fail_alloc(0);
    second = quor_redact("https://h/x?auth_token=SECRET");
  });
  th.join();
  EXPECT_EQ(first, "");
  EXPECT_EQ(second.find("SECRET"), std::string::npos);
  EXPECT_NE(second, "");
}

}  // namespace
