#pragma once

#include <string>
#include <string_view>

// UTF-8 and UTF-16, for systems whose calls take text as UTF-16 (Windows'
// W calls): a Text holds UTF-8 there, and no byte of a character can be
// mistaken for a path separator as in an ANSI code page.

// `utf8` as UTF-16. Bytes that are no valid UTF-8 (a stray continuation
// byte, an overlong form, a surrogate, a value past U+10FFFF, a sequence cut
// short) become U+FFFD, one or more, as with the system's own conversion; the
// valid text around them stays.
std::u16string Utf16FromUtf8(std::string_view utf8);

// `utf16` as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromUtf16(std::u16string_view utf16);
