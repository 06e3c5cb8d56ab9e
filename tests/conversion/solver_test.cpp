// yt-dlp's own challenge solver, from the current yt-dlp's tree, run with
// the runtime, arguments and environment the service gives a job, on a
// made-up player script. Local pages never reach the solver (the generic
// extractor has no challenges), so solve_challenge.py asks the site
// extractor's challenge director directly. The npm packages that the solver
// script of a yt-dlp without bundled solver scripts imports come from a
// local registry over HTTPS: the real fetch path, with no internet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/conversion/conversion_harness.h"
#include "tests/support/cannot_run.h"
#include "tests/support/test_files.h"
#include "tests/support/test_http_server.h"

namespace {

using namespace conversion;
using testfiles::ReadFile;
using testfiles::ScratchDir;
namespace fs = std::filesystem;

const std::string TOOLS = YT_TEST_TOOLS_DIR;
const std::string TREE = YT_CURRENT_YTDLP_TREE;
const std::string DENO = TOOLS + "/deno/deno";
const std::string NODE22 = TOOLS + "/node22/bin/node";
const std::string SOLVER_LIB = TREE + "/yt_dlp/extractor/youtube/jsc/_builtin/vendor/yt.solver.deno.lib.js";
const std::string PLAYER_PATH = "/s/player/0123abcd/player_ias.vflset/en_US/base.js";

// The registry paths deno asks for when it fetches what the solver script
// imports ("npm:NAME@VERSION"): each package's metadata and its tarball.
std::set<std::string> NpmFetchesOfSolverScript() {
  const std::string script = ReadFile(SOLVER_LIB);
  const std::regex import(R"re(from "npm:([^"@]+)@([^"]+)")re");
  std::set<std::string> paths;
  for (std::sregex_iterator it(script.begin(), script.end(), import), end; it != end; ++it) {
    const std::string name = (*it)[1], version = (*it)[2];
    paths.insert("/" + name);
    paths.insert("/" + name + "/-/" + name + "-" + version + ".tgz");
  }
  return paths;
}

// The driver's answers: its last line (yt-dlp's own notes come before).
std::string LastLine(const std::string& text) {
  const auto end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  const auto start = text.find_last_of('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end + 1 - (start == std::string::npos ? 0 : start + 1));
}

std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::string::size_type start = 0, end;
  while ((end = text.find('\n', start)) != std::string::npos) {
    lines.insert(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class Solver : public testing::Test {
 protected:
  void SetUp() override {
    for (const auto& needed : {TREE + "/yt_dlp/__main__.py", DENO, SOLVER_LIB})
      if (!fs::exists(needed)) CANNOT_RUN_HERE(needed << " is missing: run scripts/install-deps.sh");
    npmFetches_ = NpmFetchesOfSolverScript();
    if (npmFetches_.empty()) GTEST_SKIP() << SOLVER_LIB << " imports no npm package";
    for (const auto& path : npmFetches_) {
      const auto cut = path.find("/-/");
      if (cut != std::string::npos && !fs::exists(TOOLS + "/npm-ejs/" + path.substr(cut + 3)))
        CANNOT_RUN_HERE(TOOLS << "/npm-ejs lacks " << path.substr(cut + 3) << ": run scripts/install-deps.sh");
    }
    MakeCertificate();
    registry_ = std::make_unique<ChildServer>(
        std::vector<std::string>{"/usr/bin/python3", YTLS_NPM_REGISTRY, TOOLS + "/npm-ejs", File("server.pem"),
                                 File("server.key"), registryLog()},
        dir(), "registry");
    ASSERT_GT(registry_->Port(), 0) << registry_->Errors();
    player_.Route(PLAYER_PATH, testserver::answers::Reply(200, ReadFile(YTLS_SOLVER_PLAYER)));
  }

  std::string dir() const { return scratch_.path().string(); }
  std::string File(const std::string& name) const { return scratch_.File(name); }
  std::string registryLog() const { return File("registry.log"); }

  // A throwaway CA and the registry's certificate for 127.0.0.1.
  void MakeCertificate() {
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", File("ca.key"), "-out", File("ca.pem"),
         "-days", "2", "-subj", "/CN=solver test CA", "-addext", "basicConstraints=critical,CA:true", "-addext",
         "keyUsage=critical,keyCertSign"},
        {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", File("server.key"), "-out", File("server.csr"),
         "-subj", "/CN=127.0.0.1"},
        {"openssl", "x509", "-req", "-in", File("server.csr"), "-CA", File("ca.pem"), "-CAkey", File("ca.key"),
         "-CAcreateserial", "-out", File("server.pem"), "-days", "2", "-extfile", File("server.ext")},
    };
    testfiles::WriteFile(File("server.ext"),
                         "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:false\nextendedKeyUsage=serverAuth\n");
    for (const auto& step : steps) {
      const Finished made = RunToEnd(step, dir(), "openssl");
      ASSERT_EQ(made.code, 0) << made.err;
    }
  }

  // The driver with the service's arguments for this yt-dlp and deno, and
  // the job's environment. `readOnly`: DENO_DIR cannot be written (a
  // read-only bind mount for root, whom modes do not stop).
  Finished Solve(const std::string& denoDir, bool remoteComponents, bool readOnly = false,
                 const std::string& runtime = "deno:" + DENO) {
    std::vector<std::string> argv;
    if (readOnly && geteuid() == 0) {
      argv = {
          "unshare", "--mount", "--propagation", "private", "sh", "-c", R"(mount --bind -o ro "$0" "$0" && exec "$@")",
          denoDir};
    } else if (readOnly) {
      fs::permissions(denoDir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    }
    const std::vector<std::string> driver = {"/usr/bin/python3",
                                             YTLS_SOLVE_CHALLENGE,
                                             player_.Url(PLAYER_PATH),
                                             "abcXYZ123",
                                             "=Sig+/value",
                                             "--",
                                             "--ignore-config",
                                             "--no-update",
                                             "--no-js-runtimes",
                                             "--js-runtimes",
                                             runtime,
                                             "--cache-dir",
                                             File("cache/yt-dlp")};
    argv.insert(argv.end(), driver.begin(), driver.end());
    if (remoteComponents) {
      argv.push_back("--remote-components");
      argv.push_back("ejs:npm");
    }
    return RunToEnd(argv, dir(), "solve",
                    {{"PYTHONPATH", TREE},
                     {"DENO_DIR", denoDir},
                     {"DENO_TLS_CA_STORE", "system"},
                     // The system's store plus the throwaway CA of the registry.
                     {"DENO_CERT", File("ca.pem")},
                     {"NPM_CONFIG_REGISTRY", "https://127.0.0.1:" + std::to_string(registry_->Port()) + "/"},
                     {"XDG_CACHE_HOME", File("xdg-cache")},
                     {"HOME", File("home")},
                     {"http_proxy", ""},
                     {"https_proxy", ""},
                     {"HTTP_PROXY", ""},
                     {"HTTPS_PROXY", ""}},
                    std::chrono::seconds(90));
  }

  ScratchDir scratch_;
  // What the solver script imports from npm, read once.
  std::set<std::string> npmFetches_;
  testserver::TestHttpServer player_;
  std::unique_ptr<ChildServer> registry_;
};

constexpr const char* SOLVED = R"({"n": {"abcXYZ123": "321ZYXcba-9"}, "sig": {"=Sig+/value": "eulav/+giS"}})";

struct SolverCase {
  const char* what;
  const char* denoDir;    // under the scratch folder; "jobs" is shared by the rows, in order
  bool remoteComponents;  // --remote-components ejs:npm (not under --update=off)
  bool readOnly;
  bool solves;
  bool fetches;           // the registry serves what the solver script imports
  const char* stderrHas;  // yt-dlp's word on a failure
};

TEST_F(Solver, DenoSolvesWithTheJobsArgumentsAndFetchesItsPackagesOnlyIntoAWritableDenoDir) {
  const SolverCase cases[] = {
      {"first job: empty DENO_DIR, packages fetched", "cache/tools/deno-dir", true, false, true, true, ""},
      {"--update=off, DENO_DIR filled by the first job", "cache/tools/deno-dir", false, false, true, false, ""},
      {"--update=off, empty DENO_DIR", "empty-deno-dir", false, false, false, false, "NPM package (deno) were skipped"},
      {"read-only empty DENO_DIR", "read-only-deno-dir", true, true, false, true,
       "Error solving 2 challenge requests using \"deno\" provider"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.readOnly && geteuid() == 0 && RunToEnd({"unshare", "--mount", "true"}, dir(), "unshare").code != 0)
      GTEST_SKIP() << "root cannot be kept from writing DENO_DIR here: no mount namespace (unshare --mount)";
    fs::create_directories(File(c.denoDir));
    testfiles::WriteFile(registryLog(), "");
    const Finished run = Solve(File(c.denoDir), c.remoteComponents, c.readOnly);
    if (c.solves) {
      EXPECT_EQ(run.code, 0) << run.err;
      EXPECT_EQ(LastLine(run.out), SOLVED) << run.err;
    } else {
      EXPECT_EQ(run.code, 1) << run.err;
      EXPECT_EQ(LastLine(run.out), "{}");
      EXPECT_NE(run.err.find(c.stderrHas), std::string::npos) << run.err;
    }
    const auto fetched = Lines(ReadFile(registryLog()));
    if (c.readOnly) {
      // deno asks for the packages side by side and gives up at the first
      // one it cannot store: how far the others got varies.
      EXPECT_FALSE(fetched.empty()) << run.err;
      for (const auto& path : fetched) EXPECT_TRUE(npmFetches_.count(path)) << path;
      EXPECT_TRUE(fs::is_empty(File(c.denoDir)));
    } else {
      EXPECT_EQ(fetched, c.fetches ? npmFetches_ : std::set<std::string>{}) << run.err;
    }
  }
  // The player was fetched by yt-dlp itself, once per run.
  EXPECT_EQ(player_.RequestsFor(PLAYER_PATH).size(), std::size(cases));
}

// node 22 is a runtime this yt-dlp supports, but with no solver scripts
// bundled it has nothing to run: npm imports are deno's alone, so even
// ejs:npm fetches nothing. This is why such a yt-dlp is given deno.
TEST_F(Solver, Node22CannotSolveForAYtDlpWithoutBundledSolverScripts) {
  if (!fs::exists(NODE22)) CANNOT_RUN_HERE(NODE22 << " is missing: run scripts/install-deps.sh");
  fs::create_directories(File("deno-dir"));
  const Finished run = Solve(File("deno-dir"), true, false, "node:" + NODE22);
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(LastLine(run.out), "{}");
  EXPECT_NE(run.err.find("challenge solver script (node) was skipped"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(registryLog()), "");
}

}  // namespace
