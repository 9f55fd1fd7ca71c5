// The flat exports: transport selection, the four operations over the
// handler table, the size probe, the thread's last result and error.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ops_support.h"

namespace {

using qt::outcome;
const char *k_good = "{\"APIKey\":\"SECRETKEY\"}";

// NothingSelected makes its first call without choosing a transport, so the base has to clear
// whatever an earlier test selected.
class Flat : public qt::clean_state {};

constexpr qt::op validate = qt::op::validate, list = qt::op::list, stream = qt::op::stream,
                 download = qt::op::download;
// arg is the folder for list and a JSON text for stream and download; the validate rows leave it
// null.
struct op_call {
  qt::op op;
  const char *settings;  // may be null
  const char *arg;
};

// What a call leaves, read through the flat readers.
outcome flat_call(const op_call &c, int cap) {
  return qt::call([&](char *out, int n) { return qt::run_flat(c.op, c.settings, c.arg, out, n); },
                  cap);
}
// Takes the transport as an argument, where flat_call uses the one selected beforehand, so both
// outcomes of a row can be compared.
outcome table_call(const brenvik_io *io, const op_call &c, int cap) {
  return qt::call(
      [&](char *out, int n) { return qt::run_table(c.op, io, c.settings, c.arg, out, n); }, cap);
}

const op_call k_calls[] = {
    {validate, k_good, nullptr},
    {validate, nullptr, nullptr},
    {validate, "[]", nullptr},
    {validate, "{\"RuntimeType\":\"other\"}", nullptr},
    {list, k_good, ""},
    {list, k_good, nullptr},
    {list, k_good, "torrents"},
    {list, k_good, "downloads"},
    {list, k_good, "TABC"},
    {list, k_good, "nowhere"},
    {list, "{}", ""},
    {stream, k_good, "{\"id\":\"x\"}"},
    {stream, k_good, nullptr},
    {download, k_good, "{\"link\":\"magnet:?xt=urn:btih:abc\"}"},
    {download, k_good, nullptr},
};

// The expected values come from the handler table, not from literals: 3 transports, 15 calls and 3
// caps give 135 comparisons.
TEST_F(Flat, SameAnswersAsTheHandlerTable) {
  qt::host_io h;
  struct sel {
    const char *name;
    const brenvik_io *io;
    // Makes the transport in io the selected one. The lambdas must stay without captures, or they
    // no longer convert to a function pointer.
    void (*select)(const brenvik_io *);
  } sels[] = {
      {"none", nullptr, [](const brenvik_io *) { quor_set_io(nullptr); }},
      {"fake", quor_io_fake(), [](const brenvik_io *) { quor_use_fake(); }},
      {"host", h.io(), [](const brenvik_io *io) { quor_set_io(io); }},
  };
  for (const sel &s : sels) {
    s.select(s.io);
    for (const op_call &c : k_calls) {
      // 4096 is the roomy case; 3 and 1 leave two characters and none beside the terminator, so
      // cut-off answers are compared too.
      for (int cap : {4096, 3, 1}) {
        size_t before = h.requests().size();
        outcome via_table = table_call(s.io, c, cap);
        size_t mid = h.requests().size();
        outcome via_flat = flat_call(c, cap);
        EXPECT_EQ(via_flat, via_table)
            << s.name << " op " << static_cast<int>(c.op) << " cap " << cap;
        // With the host selected, the flat call must send as many requests as the table call did.
        // With none or the fake, h is not in use and both differences are 0.
        EXPECT_EQ(h.requests().size() - mid, mid - before) << s.name;
        // A failure may leave no text, for instance when the cap is 1. A success is checked even
        // if its text is empty.
        if (via_flat.rc == MIVO_OK || !via_flat.out.empty()) {
          EXPECT_TRUE(qt::json_valid(via_flat.out)) << via_flat.out;
        }
      }
    }
  }
}

TEST_F(Flat, NothingSelected) {
  outcome o = flat_call({validate, k_good, nullptr}, 256);
  EXPECT_EQ(o.rc, MIVO_E_NETWORK);
  EXPECT_EQ(o.out, "{\"error\":\"no transport\"}");
  EXPECT_EQ(o.error, "no transport");
  EXPECT_EQ(o.result, "");
  // The transport is judged before the folder is chosen.
  o = flat_call({list, k_good, ""}, 0);
  // Listing the root needs no request, yet it is refused all the same, even as a size probe with
  // cap 0.
  EXPECT_EQ(o.rc, MIVO_E_NETWORK);
  EXPECT_EQ(o.error, "no transport");
  // Bad settings win over a missing transport.
  EXPECT_EQ(flat_call({list, "[]", ""}, 256).rc, MIVO_E_CONFIG);
}

// A host table without context or free_buf: every answer is HTTP 404.
int bare_get(void *ctx, const char *, char **body, long *status, char **) {
  EXPECT_EQ(ctx, nullptr);
  *body = static_cast<char *>(calloc(1, 1));
  *status = 404;
  // 0 says that the exchange itself worked, so the 404 counts as an answer and not as a transport
  // failure.
  return 0;
}
int bare_post(void *ctx, const char *url, const char *, const char *, char **body, long *status,
              char **err) {
  return bare_get(ctx, url, body, status, err);
}

TEST_F(Flat, Selection) {
  // The selection is inferred from the error of a validate call. Any outcome other than "no
  // transport" counts as selected, including a failed request.
  auto has_transport = [] {
    outcome o = flat_call({validate, k_good, nullptr}, 256);
    return o.error != "no transport";
  };
  EXPECT_FALSE(has_transport());
  EXPECT_EQ(quor_use_fake(), 0);
  EXPECT_TRUE(has_transport());
  EXPECT_EQ(quor_use_curl(), MIVO_E_NOTSUPPORTED);
  EXPECT_TRUE(has_transport());  // the fake stays selected

  qt::host_io h;
  brenvik_io no_post = *h.io();
  no_post.http_post = nullptr;
  brenvik_io no_get = *h.io();
  no_get.http_get = nullptr;
  EXPECT_EQ(quor_set_io(&no_post), MIVO_E_CONFIG);
  EXPECT_EQ(quor_set_io(&no_get), MIVO_E_CONFIG);
  EXPECT_TRUE(has_transport());
  // Clears the selection so that the same refusals are tried from the empty state as well; above,
  // they had to leave the fake in place.
  EXPECT_EQ(quor_set_io(nullptr), 0);
  EXPECT_FALSE(has_transport());
  EXPECT_EQ(quor_set_io(&no_post), MIVO_E_CONFIG);
  EXPECT_FALSE(has_transport());  // nothing was selected by the refusal
  EXPECT_EQ(quor_use_curl(), MIVO_E_NOTSUPPORTED);
  EXPECT_FALSE(has_transport());

  // A null ctx and a null free_buf are accepted; the table is copied, so
  // the host's own may change or go away right after the call.
  brenvik_io t = *h.io_plain_free();
  t.ctx = h.io()->ctx;
  EXPECT_EQ(quor_set_io(&t), 0);
  // Had quor_set_io kept the pointer, the next call would find null callbacks here.
  memset(&t, 0, sizeof t);
  EXPECT_TRUE(has_transport());
  const brenvik_io bare = {nullptr, bare_get, bare_post, nullptr};
  EXPECT_EQ(quor_set_io(&bare), 0);
  EXPECT_TRUE(has_transport());
  EXPECT_EQ(quor_use_fake(), 0);
  EXPECT_EQ(quor_set_io(nullptr), 0);
  EXPECT_FALSE(has_transport());
}

TEST_F(Flat, SizeProbe) {
  ASSERT_EQ(quor_use_fake(), 0);
  const mivo_handler *h = mivo_get();
  char full[4096];
  ASSERT_EQ(h->list(quor_io_fake(), k_good, "", full, sizeof full), MIVO_OK);

  // A probe returns MIVO_OK although nothing fits in a cap of 0; the caller reads the answer, and
  // so its size, from quor_result_json().
  EXPECT_EQ(quor_list(k_good, "", nullptr, 0), MIVO_OK);
  EXPECT_STREQ(quor_result_json(), full);
  // Without this, two empty texts would pass the comparison above.
  EXPECT_STRNE(quor_result_json(), "");
  EXPECT_TRUE(qt::json_valid(quor_result_json()));
  EXPECT_STREQ(quor_last_error(), "");
  EXPECT_EQ(quor_fake_calls(nullptr, nullptr), 0);  // the root needs no request

  // A buffer with a non-positive cap is a probe too, and is not written.
  char out[8];
  memset(out, 'x', sizeof out);
  EXPECT_EQ(quor_list(k_good, "", out, 0), MIVO_OK);
  EXPECT_EQ(quor_list(k_good, "", out, -4), MIVO_OK);
  EXPECT_EQ(out[0], 'x');

  // A failing probe reports the failure.
  EXPECT_EQ(quor_validate(nullptr, nullptr, 0), MIVO_E_CONFIG);
  EXPECT_STREQ(quor_last_error(), "settings are NULL");
  // The text kept by the successful probes before must be gone, or a caller would take it for this
  // call's answer.
  EXPECT_STREQ(quor_result_json(), "");

  // A positive cap that is too small is no probe.
  EXPECT_EQ(quor_list(k_good, "", out, 1), MIVO_E_BUFFER);
  EXPECT_EQ(out[0], '\0');
  // Here the result and an error are set together: the whole answer is kept, so a caller can size
  // a larger buffer from it without repeating the call.
  EXPECT_STREQ(quor_result_json(), full);
  EXPECT_STREQ(quor_last_error(), "output buffer too small");
}

TEST_F(Flat, SizeProbeShortOfMemory) {
  ASSERT_EQ(quor_use_fake(), 0);
  qt::alloc_disarm d;
  int runs = qt::alloc_sweep([] { return quor_list(k_good, "", nullptr, 0); },
                             [](int rc, int n) {
                               // A lost allocation need not fail the probe, but MIVO_OK promises a
                               // text; with an empty one the caller would size its buffer for
                               // nothing.
                               if (rc == MIVO_OK) {
                                 EXPECT_STRNE(quor_result_json(), "") << n;
                               } else if (rc == MIVO_E_BUFFER) {
                                 // The answer could not be kept.
                                 EXPECT_STREQ(quor_result_json(), "") << n;
                               } else {
                                 EXPECT_TRUE(rc == MIVO_E_CONFIG || rc == MIVO_E_PROTOCOL) << n;
                               }
                             });
  // With no failed allocation the checks above would never run and the test would pass without
  // testing anything.
  EXPECT_GE(runs, 1);
}

TEST_F(Flat, Identity) {
  EXPECT_STREQ(quor_version(), "1.0.0");
  EXPECT_STREQ(quor_runtime_type(), "REALDEBRID");
  // The literal and the table are compared separately, so changing the value in both places still
  // fails. The caps below are checked the same way.
  EXPECT_STREQ(quor_runtime_type(), mivo_get()->runtime_type);
  EXPECT_EQ(quor_caps(), 47);
  EXPECT_EQ(static_cast<unsigned>(quor_caps()), mivo_get()->caps);
  EXPECT_STREQ(quor_base_url(), "https://api.real-debrid.com/rest/1.0");
  // Compares the pointers, not the texts: repeated calls must return the same address.
  EXPECT_EQ(quor_base_url(), quor_base_url());
}

TEST_F(Flat, LastResultAndErrorArePerThread) {
  ASSERT_EQ(quor_use_fake(), 0);
  struct job {
    op_call call;
    const char *error;  // null: a success
  } jobs[] = {
      {{validate, nullptr, nullptr}, "settings are NULL"},
      {{validate, "[]", nullptr}, "settings are not a JSON object"},
      {{list, k_good, ""}, nullptr},
      {{list, k_good, "torrents"}, nullptr},
  };
  std::vector<std::thread> ts;
  for (const job &j : jobs)
    ts.emplace_back([j] {
      for (int i = 0; i < 200; ++i) {
        outcome o = flat_call(j.call, 4096);
        if (j.error) {
          EXPECT_EQ(o.error, j.error);
          EXPECT_EQ(o.result, "");
        } else if (o.rc == MIVO_OK) {
          EXPECT_EQ(o.result, o.out);
          EXPECT_EQ(o.error, "");
        } else {
          // A failure where no error was named is held to itself: the answer must wrap the message
          // that this thread reads back, not one left by another thread.
          EXPECT_EQ(o.out, "{\"error\":\"" + o.error + "\"}");
        }
      }
    });
  for (auto &t : ts) t.join();
}

// Replacing the selection while operations run on other threads: each
// operation works on its own copy of the table. ThreadSanitizer judges it.
TEST_F(Flat, SelectionChangesWhileOperationsRun) {
  qt::host_io a, b;
  std::atomic<bool> stop{false};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      while (!stop.load()) {
        outcome o =
            flat_call({t % 2 ? validate : list, k_good, t % 2 ? nullptr : "torrents"}, 4096);
        if (o.rc == MIVO_OK) {
          EXPECT_EQ(o.result, o.out);
        }
        // The transport may change or vanish between two calls, so no return code is expected, but
        // each outcome must still leave valid JSON.
        EXPECT_TRUE(qt::json_valid(o.out)) << o.out;
      }
    });
  // The last round is i = 1999, and 1999 % 4 is 3, so the loop ends with the selection cleared and
  // neither a nor b selected when they go out of scope.
  for (int i = 0; i < 2000; ++i) {
    switch (i % 4) {
      case 0:
        quor_set_io(a.io());
        break;
      case 1:
        quor_set_io(b.io());
        break;
      case 2:
        quor_use_fake();
        break;
      case 3:
        quor_set_io(nullptr);
        break;
    }
  }
  stop.store(true);
  // The threads use stop by reference and may still be calling into a or b, so they must end
  // before those are destroyed.
  for (auto &t : ts) t.join();
}

}  // namespace
