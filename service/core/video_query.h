#pragma once

#include <optional>
#include <string>
#include <string_view>

// The program joins what the user typed into its query unescaped, so the
// text of `vid` is read from the raw query: from "vid=" to the last
// "&vformat=mp4", or to the end when a "#" in a pasted address cut that off.
// Nothing when the query does not start with "vid=".
std::optional<std::string_view> RawVidText(std::string_view rawQuery);

// The video ID in what a user types or pastes, given still escaped as it
// came on the wire: an ID alone, a watch address (www., m., music., with or
// without scheme, v= anywhere in its query), a short link, a /shorts/ or
// /embed/ address, spaces around it. Nothing when no ID of the site's exact
// shape comes out (^[A-Za-z0-9_-]{11}$), or when the text holds an invalid
// escape or an escaped zero byte.
std::optional<std::string> VideoIdFromInput(std::string_view escapedText);

// A letter, digit, "_" or "-": what both rules below are made of, none of
// which a path could use to leave a folder.
bool IsIdCharacter(char c);

// The site's video ID: exactly 11 such characters. Only these are looked
// up, converted and kept in the cache.
bool IsSiteVideoId(std::string_view text);

// A name the media folder serves as NAME.mp4: 1 to 64 such characters, so
// that a file put there by hand need not have the site's shape.
bool IsMediaName(std::string_view text);

// True when a Host header names the loopback address (with any port): the
// only names under which the service answers, so that a page whose name was
// rebound to 127.0.0.1 cannot use it.
bool IsLoopbackHost(std::string_view host);

// The page address for an ID: every "{id}" in the template replaced.
std::string VideoPageFor(std::string_view pageTemplate, std::string_view id);
