/*
 * Maps a media name to an existing MP4 path in the media folder, checking the name before it
 * touches the file system.
 */
#include "service/server/media_library.h"

#include <sys/stat.h>

#include "service/core/video_query.h"

std::optional<std::string> MediaFileFor(const std::string& mediaDir, std::string_view name) {
  if (!IsMediaName(name)) return std::nullopt;
  std::string path = mediaDir + "/" + std::string(name) + ".mp4";
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return path;
}
