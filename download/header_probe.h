#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/text.h"

// The size probe: a HEAD request's header block, and the two fields the
// worker reads from it.

// The header block of the single answer to a HEAD request for `address`
// (redirects are not followed), status line first, each line with its own
// line end, up to the empty line that closes the block. Whatever the HTTP
// status; the empty text on any failure. Blocking, no time limit of its own.
Text ProbeHeaders(const Text& address);

// Both read a header block line by line, as ProbeHeaders delivers it: the
// status line, then "Name: value" lines ended by CR LF or LF alone. Names
// match without regard to case (HTTP/2 sends them in lower case) and in any
// order; spaces and tabs around a value are not part of it. The first line of
// a name counts.

// The value of the "Location" header, or the empty text.
Text ExtractRedirectTarget(const Text& headerText);

// The value of the "Content-Length" header; 0 when it is missing or is not a
// decimal number, with or without a leading "+", that fits in 63 bits (the
// size is then unknown).
int64_t ExtractContentLength(const Text& headerText);

// Public only for the header-collection fuzzer: the header bytes of one
// probe as they arrive, and libcurl's header callback, called once per header
// line (the status line and the closing empty line included), which appends
// the line to the HeaderBuffer behind `userdata`. Returning less than it was
// given ends the request with a write error.
struct HeaderBuffer {
  std::string bytes;
};
size_t CollectHeaderBytes(char* data, size_t size, size_t count, void* userdata);
