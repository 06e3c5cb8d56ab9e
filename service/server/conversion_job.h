#pragma once

// One conversion job as the manager keeps it: shared by the queue
// (conversion_manager.cpp) and one job's pipeline (conversion_job.cpp).

#include <chrono>

#include "service/server/conversion_manager.h"

struct ConversionManager::Job {
  ConversionManager* owner = nullptr;
  std::string id;
  std::uint64_t order = 0;  // of arrival
  std::chrono::system_clock::time_point startedWall = std::chrono::system_clock::now();
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  bool running = false;
  bool awaitingTools = false;  // holds a slot while the first yt-dlp is fetched
  bool ended = false;
  bool videoFound = false;
  bool timedOut = false;
  std::string dir;
  ChildProcess ytDlp;
  ChildProcess probe;
  std::vector<std::string> finalPaths;
  std::string lastError;
  std::string solverWarning;
  JobTools tools;
  int exitCode = -1;
  int signal = 0;  // the one that ended yt-dlp, if one did
  std::vector<FormatProgress> streams;
  std::string probeOutput;
  guint timeout = 0;
  std::map<Token, std::function<void(bool)>> answerWaiters;
  std::map<Token, std::function<void(FileState)>> fileWaiters;
};

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
