// Writes the banner picture for one line to a file: yt-banner-file LINE FILE.
#include <cstdio>
#include <fstream>
#include <string>

#include "service/report/banner_picture.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: yt-banner-file LINE FILE\n");
    // Exit code 2 marks a wrong call, and 1 marks a drawing or writing failure.
    return 2;
  }
  std::string error;
  // DrawBanner gives nothing on failure and leaves its reason in error.
  const auto png = DrawBanner(argv[1], error);
  if (!png) {
    std::fprintf(stderr, "yt-banner-file: %s\n", error.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(png->data(), static_cast<std::streamsize>(png->size()));
  // The stream is closed before the check, so a write that fails only when flushing still sets the
  // stream's failure state.
  out.close();
  if (!out) {
    std::fprintf(stderr, "yt-banner-file: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
