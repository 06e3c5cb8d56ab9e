#pragma once

#include <string>
#include <utility>
#include <vector>

#include "service/core/found_tools.h"
#include "service/toolchain/managed_release.h"

// Where a tool in use came from.
enum class ToolOrigin {
  kNone,
  kOption,   // --yt-dlp or --js-runtime: used as given, never replaced
  kManaged,  // a release the service fetched and verified itself
  kSystem,   // found on PATH
};
const char* ToolOriginName(ToolOrigin origin);

// What the service keeps of its own, for the choice.
struct ManagedTools {
  const ManagedRelease* ytDlp = nullptr;  // the newest verified release, or none
  bool ytDlpBundlesSolver = false;
  const ManagedRelease* deno = nullptr;
};

// The yt-dlp and JavaScript runtime a job starts with.
struct ToolChoice {
  ToolReport ytDlp;  // found == false: none at all
  ToolOrigin ytDlpOrigin = ToolOrigin::kNone;
  std::vector<std::string> ytDlpCommand;
  bool bundlesSolver = false;
  ToolReport runtime;  // found == false: none that works; else deno or node
  ToolOrigin runtimeOrigin = ToolOrigin::kNone;
};

// Options first, then the newer of the managed and the system yt-dlp (the
// managed one on equal versions); deno from the system, else node 22+ where
// yt-dlp bundles the solver scripts (node cannot solve without them), else
// the managed deno, else node 22+.
ToolChoice ChooseTools(const FoundTools& system, const ManagedTools& managed);

// Whether the service should fetch a deno of its own: no runtime given, no
// deno 2.3+ on the system, and no node 22+ or a yt-dlp without the solver
// scripts.
bool NeedsManagedDeno(const FoundTools& system, const ToolChoice& choice);

// Whether the choice can solve the site's challenges: a current yt-dlp, a
// supported runtime, and the solver scripts bundled or (for deno, with
// `remoteSolver`) fetched from the npm registry.
bool FitForSite(const ToolChoice& choice, bool remoteSolver);

// "yt-dlp 2026.12.06 (managed), deno 2.9.6 (system)"
std::string DescribeChoice(const ToolChoice& choice);

// What a job adds to yt-dlp's arguments and environment for the choice:
// the runtime by path (by version), the npm components for a yt-dlp without
// bundled scripts when `remoteSolver`, and deno's folder and CA store.
struct JobToolSetup {
  std::vector<std::string> runtimeArguments;
  std::vector<std::pair<std::string, std::string>> environment;
};
JobToolSetup JobToolSetupFor(const ToolChoice& choice, bool remoteSolver, const std::string& denoDir);
