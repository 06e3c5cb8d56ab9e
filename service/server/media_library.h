#pragma once

#include <optional>
#include <string>
#include <string_view>

// mediaDir/NAME.mp4 when NAME follows the media folder's name rule
// (IsMediaName) and that is a regular file.
std::optional<std::string> MediaFileFor(const std::string& mediaDir, std::string_view name);
