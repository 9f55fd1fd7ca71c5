// The thread's last result is handed over without a copy and released when
// the next operation starts; a caller that passes it back in as an argument
// still gets a sound call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops_support.h"

namespace {

const std::string k_settings = "{\"APIKey\":\"SLOTKEY99\"}";

class ResultSlot : public qt::fake_selected {};

TEST_F(ResultSlot, PreviousResultPassedBackAsArgument) {
  const std::string url = qt::api{"SLOTKEY99", qt::k_base}.unrestrict("downloads");
  ASSERT_EQ(quor_fake_set("POST", url.c_str(), 200,
                          "{\"download\":\"https://cdn/x\",\"filename\":\"x\",\"filesize\":1}"),
            0);
  std::vector<char> out(4096);
  // The root listing's items name "downloads" as their path: the listing
  // result itself is not an entry object, so the stream call fails on it,
  // having read it while it was still the thread's result.
  ASSERT_EQ(quor_list(k_settings.c_str(), "", out.data(), 4096), MIVO_OK);
  EXPECT_EQ(quor_stream_url(k_settings.c_str(), quor_result_json(), out.data(), 4096),
            MIVO_E_CONFIG);
  EXPECT_STREQ(quor_last_error(), "entry is not a JSON object");
  // The settings, too, may be the previous result's text.
  ASSERT_EQ(quor_stream_url(k_settings.c_str(), "{\"path\":\"downloads\"}", out.data(), 4096),
            MIVO_OK);
  std::string doc = quor_result_json();
  EXPECT_EQ(doc, out.data());
  EXPECT_EQ(quor_list(quor_result_json(), "", out.data(), 4096), MIVO_E_CONFIG);
  EXPECT_STREQ(quor_last_error(), "APIKey is empty and the OAuth tuple is incomplete");
  EXPECT_STREQ(quor_result_json(), "");
}

TEST_F(ResultSlot, EachResultReplacesTheLast) {
  std::vector<char> out(4096);
  ASSERT_EQ(quor_list(k_settings.c_str(), "", out.data(), 4096), MIVO_OK);
  std::string first = quor_result_json();
  EXPECT_EQ(first, out.data());
  EXPECT_EQ(quor_list(k_settings.c_str(), "nope", out.data(), 4096), MIVO_E_NOTFOUND);
  EXPECT_STREQ(quor_result_json(), "");
  EXPECT_STREQ(quor_last_error(), "no such folder: nope");
  EXPECT_EQ(quor_list(k_settings.c_str(), "", out.data(), 10), MIVO_E_BUFFER);
  EXPECT_EQ(first, quor_result_json());
  EXPECT_STREQ(quor_last_error(), "output buffer too small");
}

}  // namespace
