/*
 * Decides which yt-dlp and JavaScript runtime a job runs, from what the system offers and what the
 * service keeps. From that choice it derives the status text, fitness for the site, whether to
 * fetch a managed deno, and the job's extra arguments and environment. Works is the common test:
 * found and not too old.
 */
#include "service/toolchain/tool_choice.h"

#include "service/core/ytdlp_output.h"

namespace {

bool Works(const ToolReport& tool) { return tool.found && !tool.tooOld; }

}  // namespace

const char* ToolOriginName(ToolOrigin origin) {
  switch (origin) {
    case ToolOrigin::kNone:
      return "none";
    case ToolOrigin::kOption:
      return "option";
    case ToolOrigin::kManaged:
      return "managed";
    case ToolOrigin::kSystem:
      return "system";
  }
  return "?";
}

ToolChoice ChooseTools(const FoundTools& system, const ManagedTools& managed) {
  ToolChoice choice;
  // The managed yt-dlp wins unless yt-dlp was given by option. It wins when the system has none,
  // when its version is at least the system's (so ties go to it), or when the system version does
  // not compare as at least 0.0.0.
  const bool managedWins = !system.ytDlpGiven && managed.ytDlp &&
                           (!system.ytDlp.found || VersionAtLeast(managed.ytDlp->version, system.ytDlp.version) ||
                            !VersionAtLeast(system.ytDlp.version, "0.0.0"));
  if (managedWins) {
    // tooOld marks a managed release older than JS_RUNTIME_FLAGS_SINCE, the same test Works
    // applies later.
    choice.ytDlp = ToolReport{true, "yt-dlp", managed.ytDlp->version, managed.ytDlp->dir,
                              !VersionAtLeast(managed.ytDlp->version, JS_RUNTIME_FLAGS_SINCE)};
    choice.ytDlpOrigin = ToolOrigin::kManaged;
    choice.ytDlpCommand = managed.ytDlp->command;
    choice.bundlesSolver = managed.ytDlpBundlesSolver;
  } else if (system.ytDlp.found) {
    choice.ytDlp = system.ytDlp;
    choice.ytDlpOrigin = system.ytDlpGiven ? ToolOrigin::kOption : ToolOrigin::kSystem;
    choice.ytDlpCommand = {system.ytDlp.path};
    choice.bundlesSolver = system.ytDlpBundlesSolver;
  }

  const auto take = [&choice](const ToolReport& tool, ToolOrigin origin) {
    choice.runtime = tool;
    choice.runtimeOrigin = origin;
  };
  // A runtime given by option is taken even if it does not work. After that the order is: working
  // system deno, working node only when yt-dlp bundles the solver, managed deno, then any working
  // node.
  if (!system.runtimeGiven.path.empty()) {
    take(system.runtimeGiven, ToolOrigin::kOption);
  } else if (Works(system.deno)) {
    take(system.deno, ToolOrigin::kSystem);
  } else if (choice.bundlesSolver && Works(system.node)) {
    take(system.node, ToolOrigin::kSystem);
  } else if (managed.deno) {
    take(ToolReport{true, "deno", managed.deno->version, managed.deno->command.front(), false}, ToolOrigin::kManaged);
  } else if (Works(system.node)) {
    take(system.node, ToolOrigin::kSystem);
  } else if (system.deno.found || system.node.found) {
    // Too old to be used, but named on the status page.
    take(system.deno.found ? system.deno : system.node, ToolOrigin::kSystem);
  }
  return choice;
}

// False when a runtime is given or the system deno works. Otherwise true when node does not work
// or yt-dlp lacks the solver scripts.
bool NeedsManagedDeno(const FoundTools& system, const ToolChoice& choice) {
  if (!system.runtimeGiven.path.empty() || Works(system.deno)) return false;
  return !Works(system.node) || !choice.bundlesSolver;
}

bool FitForSite(const ToolChoice& choice, bool remoteSolver) {
  if (!Works(choice.ytDlp) || !Works(choice.runtime)) return false;
  // Without bundled scripts only deno qualifies, and only when remoteSolver is on.
  return choice.bundlesSolver || (remoteSolver && choice.runtime.name == "deno");
}

std::string DescribeChoice(const ToolChoice& choice) {
  std::string text = choice.ytDlp.found
                         ? "yt-dlp " + choice.ytDlp.version + " (" + ToolOriginName(choice.ytDlpOrigin) + ")"
                         : "no yt-dlp";
  if (Works(choice.runtime))
    text +=
        ", " + choice.runtime.name + " " + choice.runtime.version + " (" + ToolOriginName(choice.runtimeOrigin) + ")";
  else
    text += ", no JavaScript runtime";
  return text;
}

JobToolSetup JobToolSetupFor(const ToolChoice& choice, bool remoteSolver, const std::string& denoDir) {
  JobToolSetup setup;
  // A runtime given by option gets its arguments even when reported not working. The last argument
  // asks for remote components only when allowed and yt-dlp lacks bundled scripts.
  if (Works(choice.runtime) || choice.runtimeOrigin == ToolOrigin::kOption)
    setup.runtimeArguments = JsRuntimeArguments(choice.ytDlp.version, choice.runtime.name, choice.runtime.path,
                                                remoteSolver && !choice.bundlesSolver);
  // deno keeps its module cache in DENO_DIR, else under the home folder,
  // which the packaged service does not have; and it trusts its own CA list
  // unless told to use the system's.
  setup.environment = {{"DENO_DIR", denoDir}, {"DENO_TLS_CA_STORE", "system"}};
  return setup;
}
