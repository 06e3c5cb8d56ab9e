#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>

#include "service/report/failure_reason.h"

// One finished conversion, as the status page lists it.
struct JobRecord {
  std::string id;                          // the video ID
  std::int64_t startedAt = 0;              // seconds since the epoch (UTC)
  bool succeeded = false;                  // false: see kind and errorLine
  double seconds = 0;                      // from start to end
  FailureKind kind = FailureKind::kOther;  // meaningful for a failure only
  std::string errorLine;                   // yt-dlp's own last error line, as it printed it
  std::string warningLine;                 // yt-dlp's warning that the site's challenges went unsolved, if any
  std::string tools;  // the yt-dlp and runtime the job ran ("yt-dlp 2026.12.06 (managed), deno 2.9.6")
};

// The last finished conversions, oldest first, kept in a file of the
// service's cache folder so that they survive a restart or an idle exit.
// Every Add rewrites the file by an atomic replace; a missing or damaged file
// reads as an empty (or shorter) history, never as an error. Not thread-safe:
// the service touches it from its main loop only.
class JobHistory {
 public:
  static constexpr std::size_t KEPT = 20;
  static constexpr const char* FILE_NAME = "job-history.tsv";

  // Reads cacheDir/FILE_NAME when there is one.
  explicit JobHistory(std::filesystem::path cacheDir);

  // Appends the record, drops the oldest beyond KEPT, and writes the file.
  // False when the file could not be written (the record is kept in memory).
  bool Add(JobRecord record);
  // The same in two steps, the second anywhere: the file's new text, and
  // the write of it (replaced atomically, synced).
  std::string Append(JobRecord record);
  static bool Write(const std::filesystem::path& file, const std::string& text);

  const std::deque<JobRecord>& Records() const { return records_; }
  const std::filesystem::path& File() const { return file_; }

 private:
  std::filesystem::path file_;
  std::deque<JobRecord> records_;
};
