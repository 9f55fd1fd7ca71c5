// The list page parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

// Keeps a missing text apart from an empty one: a null pointer shows as "(null)", while "" leaves
// nothing between the bars, as the link does in "a|N|-1||(null)".
std::string opt(const char *s) { return s ? s : "(null)"; }

// One row as "id|name|size|link|status".
std::string show(const quor_row &r) {
  return opt(r.id) + "|" + opt(r.name) + "|" + std::to_string(r.size) + "|" + opt(r.link) + "|" +
         opt(r.status);
}

// Frees the list on scope exit, also when an ASSERT leaves the test early. The list starts zeroed
// because the parser appends to what it is given.
struct rows_guard {
  quor_rows list = {};
  ~rows_guard() { quor_rows_free(&list); }
  std::vector<std::string> shown() const {
    std::vector<std::string> v;
    for (size_t i = 0; i < list.n; ++i) v.push_back(show(list.v[i]));
    return v;
  }
};

TEST(ParseRows, Fields) {
  // A size must be a JSON integer. A text or real "bytes" falls through to "filesize", so "12"
  // then 5 gives 5, while 1.5 then 2e3 leaves -1, the mark for no size. A negative integer still
  // counts, and -7 hides the 5.
  struct {
    const char *element;
    // An empty text can't clash with a real row, since a shown row holds four bars even when its
    // fields are empty.
    const char *row;  // "" when the element is skipped
  } cases[] = {
      {R"({"id":"ABC","filename":"Show.S01","bytes":1073741824,"status":"downloaded"})",
       "ABC|Show.S01|1073741824|(null)|downloaded"},
      {R"({"id":77,"name":"n"})", "77|n|-1|(null)|(null)"},
      {R"({"id":-3,"name":"n"})", "-3|n|-1|(null)|(null)"},
      {R"({"id":18446744073709551615,"name":"n"})", "-1|n|-1|(null)|(null)"},
      {R"({"id":"","filename":""})", "||-1|(null)|(null)"},
      // "filename" wins over "name", even when empty; a mistyped one falls through.
      {R"({"id":"a","filename":"","name":"N"})", "a||-1|(null)|(null)"},
      {R"({"id":"a","filename":5,"name":"N"})", "a|N|-1|(null)|(null)"},
      {R"({"id":"a","filename":5,"filename":"F","name":"N"})", "a|N|-1|(null)|(null)"},
      {R"({"id":"a","name":"N","bytes":"12","filesize":5})", "a|N|5|(null)|(null)"},
      {R"({"id":"a","name":"N","bytes":"12"})", "a|N|-1|(null)|(null)"},
      {R"({"id":"a","name":"N","bytes":1.5,"filesize":2e3})", "a|N|-1|(null)|(null)"},
      {R"({"id":"a","name":"N","bytes":-7,"filesize":5})", "a|N|-7|(null)|(null)"},
      {R"({"id":"a","name":"N","download":"","downloadUrl":"U"})", "a|N|-1||(null)"},
      {R"({"id":"a","name":"N","download":null,"downloadUrl":"U"})", "a|N|-1|U|(null)"},
      {R"({"id":"a","name":"N","status":3})", "a|N|-1|(null)|(null)"},
      {R"({"ID":"a","name":"N"})", ""},
      {R"({"id":1.0,"name":"N"})", ""},
      {R"({"id":"1","name":null})", ""},
      {R"({"id":true,"filename":"N"})", ""},
      {R"("id")", ""},
      {R"(["id","name"])", ""},
      {R"(null)", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.element);
    // Each element gets an array of its own. An element that makes no row is skipped without
    // failing the page, so the call still returns MIVO_OK with no message.
    std::string body = std::string("[") + c.element + "]";
    rows_guard g;
    char msg[64] = {};
    EXPECT_EQ(quor_parse_rows(body.data(), body.size(), &g.list, msg, sizeof msg), MIVO_OK);
    EXPECT_STREQ(msg, "");
    if (*c.row) {
      EXPECT_EQ(g.list.n, 1u);
      // EXPECT lets the test go on after a wrong count, so the index needs its own guard against
      // an empty list.
      if (g.list.n == 1) {
        EXPECT_EQ(show(g.list.v[0]), c.row);
      }
    } else {
      EXPECT_EQ(g.list.n, 0u);
    }
  }
}

TEST(ParseRows, PagesAppendAndGrow) {
  rows_guard g;
  char msg[64] = {};
  // A null body and a zero length both count as an empty page, whatever the other argument says,
  // and neither allocates.
  EXPECT_EQ(quor_parse_rows(nullptr, 3, &g.list, msg, sizeof msg), MIVO_OK);
  EXPECT_EQ(quor_parse_rows("[]", 0, &g.list, msg, sizeof msg), MIVO_OK);
  EXPECT_EQ(g.list.v, nullptr);
  EXPECT_EQ(quor_parse_rows("[]", 2, &g.list, msg, sizeof msg), MIVO_OK);
  EXPECT_EQ(g.list.cap, 0u);
  std::string page = "[";
  // Seventeen rows end at capacity 32. The same page again makes 34, one step past that, and the
  // capacity doubles to 64.
  for (int i = 0; i < 17; ++i)
    page += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) + ",\"name\":\"n\"}";
  page += "]";
  EXPECT_EQ(quor_parse_rows(page.data(), page.size(), &g.list, msg, sizeof msg), MIVO_OK);
  EXPECT_EQ(g.list.n, 17u);
  EXPECT_EQ(g.list.cap, 32u);
  EXPECT_EQ(quor_parse_rows(page.data(), page.size(), &g.list, msg, sizeof msg), MIVO_OK);
  EXPECT_EQ(g.list.n, 34u);
  EXPECT_EQ(g.list.cap, 64u);
  // Index 33 is the last row of the second page: 17 rows before it, then ids 0 to 16. The numeric
  // id is kept as text.
  EXPECT_STREQ(g.list.v[33].id, "16");
  quor_rows_free(&g.list);
  EXPECT_EQ(g.list.v, nullptr);
  EXPECT_EQ(g.list.n, 0u);
  EXPECT_EQ(g.list.cap, 0u);
  // Freeing resets the pointer and both counts, which is what makes this second call, and the
  // guard's third, harmless.
  quor_rows_free(&g.list);
}

TEST(ParseRows, NotAnArrayLeavesTheListAlone) {
  for (const char *body : {"{\"id\":\"a\",\"name\":\"b\"}", "42", "not json", "[1,", "\"x\""}) {
    SCOPED_TRACE(body);
    rows_guard g;
    char msg[64] = {};
    const char *first = "[{\"id\":1,\"name\":\"x\"}]";
    // One good row goes in first, so that the failing page has something to damage. A parse
    // failure keeps earlier rows, unlike running out of memory, which empties the list.
    ASSERT_EQ(quor_parse_rows(first, strlen(first), &g.list, msg, sizeof msg), 0);
    EXPECT_EQ(quor_parse_rows(body, strlen(body), &g.list, msg, sizeof msg), MIVO_E_PROTOCOL);
    EXPECT_STREQ(msg, "the list is not a JSON array");
    EXPECT_EQ(g.list.n, 1u);
  }
}

TEST(ParseRows, OutOfMemoryReleasesTheList) {
  qt::alloc_disarm d;
  std::string page = "[";
  for (int i = 0; i < 20; ++i)
    page += (i ? "," : "") + std::string(R"({"id":"x","name":"n","download":"l","status":"s"})");
  page += "]";
  int runs = qt::alloc_sweep(
      [&] {
        // Each run needs a fresh list, because a successful parse would append to rows left by an
        // earlier run.
        quor_rows list = {};
        char msg[64] = {};
        int rc = quor_parse_rows(page.data(), page.size(), &list, msg, sizeof msg);
        if (rc != 0) {
          // The return code is the same as for a body that is no array; only the message tells the
          // two apart.
          EXPECT_STREQ(msg, "out of memory");
          EXPECT_EQ(list.v, nullptr);
          EXPECT_EQ(list.n, 0u);
        } else {
          EXPECT_EQ(list.n, 20u);
        }
        quor_rows_free(&list);
        return rc;
      },
      [](int rc, int n) { EXPECT_EQ(rc, MIVO_E_PROTOCOL) << n; });
  // Twenty rows with four texts each hold 80 texts, so this bound demands more failure points than
  // one per text.
  EXPECT_GT(runs, 80);
}

}  // namespace
