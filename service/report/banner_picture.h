#pragma once

#include <optional>
#include <string>
#include <string_view>

// The banner picture: 468x60 PNG, the line drawn in white on the blue
// gradient, and the very same text in the PNG's "Description" chunk (tEXt, or
// iTXt when the text is not Latin-1) so that tests and assistive tools read
// what is drawn. Text that is not valid UTF-8 or holds control characters is
// mended first; the mended text is both drawn and stored.
inline constexpr int BANNER_WIDTH = 468;
inline constexpr int BANNER_HEIGHT = 60;

// The PNG file's bytes, or nothing (with `error` set) when drawing or
// encoding failed.
std::optional<std::string> DrawBanner(std::string_view line, std::string& error);

// The text DrawBanner draws and stores for `line`.
std::string BannerText(std::string_view line);
