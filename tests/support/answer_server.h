#pragma once

// What answer_server and the Windows tests that read its answers share:
// the bytes of its patterned bodies, and its address, which
// with_answer_server.sh hands the tests in YT_PAGE_SERVER. Standard C++
// only: the Windows tests build it with mingw-w64.

#include <cstddef>
#include <cstdlib>
#include <string>

namespace testsupport {

// "0,1,2,..." cut to `size` bytes: no two places of a body look alike, so
// a piece out of place shows.
inline std::string AnswerPattern(std::size_t size) {
  std::string s;
  for (std::size_t i = 0; s.size() < size; ++i) s += std::to_string(i) + ",";
  s.resize(size);
  return s;
}

// `path` on answer_server; without YT_PAGE_SERVER a port nothing listens on.
inline std::string AnswerServerUrl(const std::string& path) {
  const char* server = std::getenv("YT_PAGE_SERVER");
  return std::string("http://") + (server ? server : "127.0.0.1:1") + path;
}

}  // namespace testsupport
