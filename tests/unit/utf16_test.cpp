#include "base/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Utf16Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

// Paths reach Windows' W calls through this conversion: a character of a
// multi-byte code page that holds a backslash byte (0x5C) in the ANSI form
// must arrive whole.
TEST(Utf16FromUtf8, ValidTextRoundTrips) {
  const Utf16Case cases[] = {
      {"ascii", "C:\\Users\\a\\v.mp4", u"C:\\Users\\a\\v.mp4"},
      {"two bytes", "caf\xc3\xa9", u"caf\u00e9"},
      {"cp932 backslash byte", "\xe8\xa1\xa8\\x.mp4", u"\u8868\\x.mp4"},  // U+8868 is 0x95 0x5C in cp932
      {"outside the BMP", "\xf0\x9f\x8e\xac", u"\U0001F3AC"},
      {"largest", "\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
      {"empty", "", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16) << c.name;
    EXPECT_EQ(Utf8FromUtf16(c.utf16), c.utf8) << c.name;
  }
}

TEST(Utf16FromUtf8, InvalidBytesBecomeReplacementCharacters) {
  const Utf16Case cases[] = {
      {"stray continuation", "a\x80z", u"a\uFFFDz"},
      {"lead then ascii", "a\xe2z", u"a\uFFFDz"},
      {"broken third byte", "\xe2\x82z", u"\uFFFDz"},
      {"overlong slash", "\xc0\xaf", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xed\xa0\x80", u"\uFFFD"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", u"\uFFFD"},
      {"cut short at the end", "ok\xf0\x9f", u"ok\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16) << c.name;
}

TEST(Utf8FromUtf16, UnpairedSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(Utf8FromUtf16(std::u16string(1, char16_t(0xD800)) + u"x"), "\xef\xbf\xbdx");
  EXPECT_EQ(Utf8FromUtf16(u"x" + std::u16string(1, char16_t(0xDC00))), "x\xef\xbf\xbd");
}

}  // namespace
