// Which yt-dlp and runtime a job runs with, and what it is told: the
// choice between given, kept and system tools.
#include "service/toolchain/tool_choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A found tool at /usr/bin/<name>; the third argument sets the report's final flag, which marks it
// too old.
ToolReport Tool(std::string name, std::string version, bool tooOld = false) {
  return ToolReport{true, name, std::move(version), "/usr/bin/" + name, tooOld};
}

// A release kept under /cache/tools/<tool>/<version>. deno runs as its binary, and yt-dlp runs as
// python3 in isolated mode (-I) over the release's app directory.
ManagedRelease Kept(std::string tool, std::string version) {
  ManagedRelease release;
  release.tool = tool;
  release.version = version;
  release.dir = "/cache/tools/" + tool + "/" + version;
  // The later test compares ChooseTools' yt-dlp command with this vector, so the command must pass
  // through unchanged.
  release.command = tool == "deno" ? std::vector<std::string>{release.dir + "/deno"}
                                   : std::vector<std::string>{"/usr/bin/python3", "-I", release.dir + "/app"};
  return release;
}

// Debian 12 as shipped: yt-dlp 2023.03.04, node 20, no deno.
FoundTools Bookworm() {
  // Both tools are flagged too old, and there is no deno.
  FoundTools system;
  system.ytDlp = Tool("yt-dlp", "2023.03.04", true);
  system.node = Tool("node", "20.19.2", true);
  return system;
}

TEST(ToolChoice, GivenThenNewerOfKeptAndSystemThenTheRuntimeThatCanSolve) {
  const ManagedRelease ytDlp = Kept("yt-dlp", "2026.12.06");
  const ManagedRelease deno = Kept("deno", "2.9.6");
  // In each case, chosen is DescribeChoice's exact text, needsDeno is what NeedsManagedDeno must
  // return, and fit is FitForSite with updates on.
  struct Case {
    std::string what;
    FoundTools system;
    ManagedTools managed;
    std::string chosen;  // DescribeChoice
    bool needsDeno;
    bool fit;  // with updates on
  };
  std::vector<Case> cases;
  cases.push_back(
      {"a fresh Debian 12", Bookworm(), {}, "yt-dlp 2023.03.04 (system), no JavaScript runtime", true, false});
  // ManagedTools is the kept yt-dlp, a flag, and the kept deno. With the flag true and no runtime,
  // the kept yt-dlp alone is not fit.
  cases.push_back({"the kept yt-dlp with its scripts, no runtime yet",
                   Bookworm(),
                   {&ytDlp, true, nullptr},
                   "yt-dlp 2026.12.06 (managed), no JavaScript runtime",
                   true,
                   false});
  // Even with the kept deno chosen, NeedsManagedDeno stays true, because the system offers no
  // usable deno.
  cases.push_back({"kept yt-dlp and deno",
                   Bookworm(),
                   {&ytDlp, true, &deno},
                   "yt-dlp 2026.12.06 (managed), deno 2.9.6 (managed)",
                   true,
                   true});
  {
    FoundTools system = Bookworm();
    system.node = Tool("node", "22.23.5");
    // A node 22 that is not flagged too old, with the flag true, is chosen over needing deno at
    // all.
    cases.push_back({"node 22 solves with the bundled scripts",
                     system,
                     {&ytDlp, true, nullptr},
                     "yt-dlp 2026.12.06 (managed), node 22.23.5 (system)",
                     false,
                     true});
    // With the flag false, node 22 is passed over for the kept deno.
    cases.push_back({"node cannot solve without them: the kept deno",
                     system,
                     {&ytDlp, false, &deno},
                     "yt-dlp 2026.12.06 (managed), deno 2.9.6 (managed)",
                     true,
                     true});
    // A deno flagged too old is skipped, and node stays the runtime.
    system.deno = Tool("deno", "2.2.0", true);
    cases.push_back({"deno below 2.3 does not count",
                     system,
                     {&ytDlp, true, nullptr},
                     "yt-dlp 2026.12.06 (managed), node 22.23.5 (system)",
                     false,
                     true});
    // A usable system deno is chosen before the kept one even though it is older, and the kept
    // deno is then not needed.
    system.deno = Tool("deno", "2.5.0");
    cases.push_back({"the system's deno first",
                     system,
                     {&ytDlp, false, &deno},
                     "yt-dlp 2026.12.06 (managed), deno 2.5.0 (system)",
                     false,
                     true});
  }
  {
    FoundTools system = Bookworm();
    system.ytDlp = Tool("yt-dlp", "2026.12.06");
    system.deno = Tool("deno", "2.9.6");
    // On equal yt-dlp versions the kept release wins, while the system deno is still preferred.
    cases.push_back({"equal versions: the kept one",
                     system,
                     {&ytDlp, true, nullptr},
                     "yt-dlp 2026.12.06 (managed), deno 2.9.6 (system)",
                     false,
                     true});
    // A strictly newer system yt-dlp beats the kept release.
    system.ytDlp = Tool("yt-dlp", "2027.01.02");
    cases.push_back({"a newer system yt-dlp wins; Debian's bundles no scripts, deno fetches them",
                     system,
                     {&ytDlp, true, nullptr},
                     "yt-dlp 2027.01.02 (system), deno 2.9.6 (system)",
                     false,
                     true});
  }
  {
    FoundTools system = Bookworm();
    system.ytDlp = Tool("yt-dlp", "2023.03.04", true);
    // Given tools are described as "(option)". Because the given node 20 is flagged too old, no
    // runtime is used, yet no deno is asked for either.
    system.ytDlpGiven = true;
    system.runtimeGiven = Tool("node", "20.19.2", true);
    cases.push_back({"given tools are never replaced, even old ones",
                     system,
                     {&ytDlp, true, &deno},
                     "yt-dlp 2023.03.04 (option), no JavaScript runtime",
                     false,
                     false});
  }
  {
    FoundTools system;
    // Empty system and empty managed tools.
    cases.push_back({"nothing at all", system, {}, "no yt-dlp, no JavaScript runtime", true, false});
  }
  for (const auto& c : cases) {
    const ToolChoice choice = ChooseTools(c.system, c.managed);
    // Streaming c.what into each expectation labels a failure with its case.
    EXPECT_EQ(DescribeChoice(choice), c.chosen) << c.what;
    EXPECT_EQ(NeedsManagedDeno(c.system, choice), c.needsDeno) << c.what;
    EXPECT_EQ(FitForSite(choice, true), c.fit) << c.what;
  }
}

TEST(ToolChoice, AJobIsToldItsRuntimeByPathAndTheSolverSourceByWhatYtDlpLacks) {
  const ManagedRelease ytDlp = Kept("yt-dlp", "2026.12.06");
  const ManagedRelease deno = Kept("deno", "2.9.6");
  const auto contains = [](const std::vector<std::string>& args, const std::string& word) {
    return std::find(args.begin(), args.end(), word) != args.end();
  };

  // Debian's current yt-dlp with the kept deno: the scripts' packages come
  // from the npm registry, but only while updates are on.
  FoundTools system = Bookworm();
  system.ytDlp = Tool("yt-dlp", "2027.01.02");
  // Nothing kept but deno, so the newer system yt-dlp is chosen with the kept deno.
  ToolChoice choice = ChooseTools(system, {nullptr, false, &deno});
  // The second argument is whether updates are on; the third becomes DENO_DIR in the job's
  // environment.
  JobToolSetup setup = JobToolSetupFor(choice, true, "/cache/tools/deno-dir");
  // The runtime is passed by its full path after "deno:".
  EXPECT_TRUE(contains(setup.runtimeArguments, "deno:/cache/tools/deno/2.9.6/deno"));
  // Fetching the scripts' packages from npm is asked for only with updates on, and without it the
  // choice is not fit.
  EXPECT_TRUE(contains(setup.runtimeArguments, "ejs:npm"));
  EXPECT_TRUE(FitForSite(choice, true));
  EXPECT_FALSE(FitForSite(choice, false));
  EXPECT_FALSE(contains(JobToolSetupFor(choice, false, "/d").runtimeArguments, "ejs:npm"));
  EXPECT_EQ(setup.environment, (std::vector<std::pair<std::string, std::string>>{{"DENO_DIR", "/cache/tools/deno-dir"},
                                                                                 {"DENO_TLS_CA_STORE", "system"}}));

  // The release file bundles them: nothing remote.
  choice = ChooseTools(Bookworm(), {&ytDlp, true, &deno});
  // With the kept yt-dlp and the flag true, the runtime is still named, but no remote components
  // are requested.
  setup = JobToolSetupFor(choice, true, "/d");
  EXPECT_TRUE(contains(setup.runtimeArguments, "--js-runtimes"));
  EXPECT_FALSE(contains(setup.runtimeArguments, "--remote-components"));
  EXPECT_EQ(choice.ytDlpCommand, ytDlp.command);

  // The 2023 yt-dlp knows no runtime flags at all.
  system = Bookworm();
  system.deno = Tool("deno", "2.9.6");
  // With the 2023 yt-dlp, no runtime arguments are passed even though a usable deno exists.
  EXPECT_TRUE(JobToolSetupFor(ChooseTools(system, {}), true, "/d").runtimeArguments.empty());
}

}  // namespace
