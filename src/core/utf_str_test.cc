// Tests of UTF-8 validation and the bounded name buffer.
#include "core/utf_str.h"

#include <gtest/gtest.h>

#include <string>

#include "core/mem_pool.h"

namespace orvel {
namespace {

// Worked case: C3 A9 is a two-byte lead with payload 0x03, giving (0x03 << 6) | 0x29 = 0xE9, at
// least 0x80, so valid; F4 90 80 80 builds 0x110000, above 0x10FFFF, so invalid. A zero byte
// counts as valid here; only the conversion refuses it.
TEST(Utf8Test, ValidationTable) {
  struct Case {
    const char* what;
    std::string text;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ascii", "readme.txt", true},
      {"two-byte", "caf\xC3\xA9", true},
      {"three-byte", "\xE4\xB8\xAD\xE6\x96\x87", true},
      {"four-byte", "\xF0\x9F\x98\x80", true},
      {"last code point U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"U+FFFF", "\xEF\xBF\xBF", true},
      {"before surrogates U+D7FF", "\xED\x9F\xBF", true},
      {"after surrogates U+E000", "\xEE\x80\x80", true},
      {"zero byte", std::string("a\0b", 3), true},
      {"lone continuation", "\x80", false},
      {"overlong slash C0 AF", "\xC0\xAF", false},
      {"overlong C1 BF", "\xC1\xBF", false},
      {"overlong three-byte E0 80 AF", "\xE0\x80\xAF", false},
      {"overlong four-byte F0 8F BF BF", "\xF0\x8F\xBF\xBF", false},
      {"surrogate U+D800", "\xED\xA0\x80", false},
      {"surrogate U+DFFF", "\xED\xBF\xBF", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"F5 lead", "\xF5\x80\x80\x80", false},
      {"FF byte", "\xFF", false},
      {"truncated two-byte at end", "ab\xC3", false},
      {"truncated four-byte", "\xF0\x9F\x98", false},
      {"ascii where continuation expected",
       "\xE4\xB8"
       "A",
       false},
      {"five-byte form", "\xF8\x88\x80\x80\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.what;
}

TEST(UtfStrTest, LimitsAndRefusals) {
  // One object serves every case, so a refusal must clear the view even after a successful long
  // conversion; 320 bytes still fit inline, 321 take the overflow buffer and 8193 pass kMaxBytes.
  WL_UtfStr conv;
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  } cases[] = {
      {"short", "folder/name", true},
      {"320 bytes inline", std::string(320, 'a'), true},
      {"321 bytes overflow", std::string(321, 'b'), true},
      {"8192 bytes", std::string(8192, 'c'), true},
      {"8193 bytes", std::string(8193, 'd'), false},
      {"invalid utf-8", "bad\xC0\xAF", false},
      {"zero byte", std::string("a\0b", 3), false},
      {"empty", "", true},
  };
  for (const Case& c : cases) {
    const char* out = conv.ToSystem(c.text);
    EXPECT_EQ(out != nullptr, c.ok) << c.what;
    if (out != nullptr) {
      // std::string(out) stops at the first zero byte, so equality also shows the copy ends
      // exactly at its size.
      EXPECT_EQ(std::string(out), c.text) << c.what;  // zero-terminated copy
      EXPECT_EQ(conv.view(), c.text) << c.what;
    } else {
      EXPECT_TRUE(conv.view().empty()) << c.what;
    }
  }
  EXPECT_NE(conv.FromSystem("\xE4\xB8\xAD"), nullptr);
  // 0xFF never starts a sequence, so FromSystem refuses it just as ToSystem would.
  EXPECT_EQ(conv.FromSystem("\xFF"), nullptr);
}

TEST(UtfStrTest, OverflowComesFromThePoolOnceAndGoesBack) {
  WL_MMemXPool pool;
  ASSERT_TRUE(pool.Init(0, 0, 0, 0));
  {
    WL_UtfStr conv(&pool);
    ASSERT_NE(conv.ToSystem(std::string(400, 'x')), nullptr);
    // The 8000-byte name reuses the buffer taken for the 400-byte one, and the short name goes
    // inline without giving it back, hence one pool allocation.
    ASSERT_NE(conv.ToSystem(std::string(8000, 'y')), nullptr);
    const char* small = conv.ToSystem("short");
    ASSERT_NE(small, nullptr);
    EXPECT_STREQ(small, "short");
    EXPECT_EQ(pool.pool_allocations(), 1u);
    EXPECT_EQ(pool.UsedBlocks(1), 1);  // 8193 bytes: the 12 KB class
  }
  // Leaving the scope runs the destructor, which returns the overflow block to the pool.
  EXPECT_EQ(pool.UsedBlocks(1), 0);
}

}  // namespace
}  // namespace orvel
