// The page fetch built for Windows (WinINet), under Wine, against the same
// answers as the Linux page fetch's tests, served natively by
// answer_server from the Linux build (with_answer_server.sh names it in
// YT_PAGE_SERVER and checks the headers of every request afterwards).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "base/text.h"
#include "base/utf16.h"
#include "platform/os/url_service.h"
#include "tests/support/answer_server.h"

namespace {

using testsupport::AnswerPattern;
using testsupport::AnswerServerUrl;

struct FetchCase {
  const char* name;
  const char* path;
  std::string expected;
};

class WindowsPageFetch : public testing::TestWithParam<FetchCase> {};

TEST_P(WindowsPageFetch, GivesWhatTheLinuxFetchGives) {
  ASSERT_NE(std::getenv("YT_PAGE_SERVER"), nullptr) << "run through with_answer_server.sh";
  EXPECT_EQ(FetchPageText(AnswerServerUrl(GetParam().path)).str(), GetParam().expected);
}

std::string ZeroCut() {
  // Reads take at most 2048 bytes, so the first read ends where the first
  // piece does; the zero byte cuts the rest of that read only.
  return AnswerPattern(2048).substr(0, 99) + "after the first read";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WindowsPageFetch,
    testing::Values(FetchCase{"NothingToRead", "/empty", ""},
                    FetchCase{"TheAnswerTwice", "/vd/vd.php?vid=abc&vformat=mp4", "http://files.example/v.mp4"},
                    FetchCase{"TheAnswerAgain", "/vd/vd.php?vid=abc&vformat=mp4", "http://files.example/v.mp4"},
                    FetchCase{"LongBodyInOddPieces", "/long", AnswerPattern(9001)},
                    FetchCase{"CloseDelimitedBody", "/close-delimited", AnswerPattern(9001)},
                    FetchCase{"ZeroByteEndsOnlyItsRead", "/zero", ZeroCut()},
                    FetchCase{"ErrorStatusGivesItsBody", "/missing", "<h1>no such video</h1>"},
                    FetchCase{"RedirectFollowed", "/moved", "http://files.example/moved.mp4"},
                    FetchCase{"NoPathAtAll", "", "root"},
                    FetchCase{"DroppedConnectionGivesTheBytesBefore", "/drop", AnswerPattern(3000)}),
    [](const testing::TestParamInfo<FetchCase>& info) { return std::string(info.param.name); });

TEST(WindowsPageFetchLimits, StopsReadingAt64KiB) {
  ASSERT_NE(std::getenv("YT_PAGE_SERVER"), nullptr);
  const Text text = FetchPageText(AnswerServerUrl("/endless"));
  EXPECT_EQ(text.size(), 65536u);
  EXPECT_EQ(text.str().substr(0, 20), "0123456789abcdef0123");
}

TEST(WindowsPageFetchLimits, OnlyHttpAndHttpsAddresses) {
  // WinINet itself would also read ftp:// and file:// addresses.
  EXPECT_EQ(FetchPageText("file:///C:/windows/win.ini"), Text());
  EXPECT_EQ(FetchPageText("ftp://127.0.0.1/x"), Text());
  EXPECT_EQ(FetchPageText(""), Text());
}

TEST(WindowsPageFetchLimits, FetchesOnTwoThreadsAtOnceGetTheirOwnAnswers) {
  ASSERT_NE(std::getenv("YT_PAGE_SERVER"), nullptr);
  std::string gotLong, gotMoved;
  std::thread first([&] { gotLong = FetchPageText(AnswerServerUrl("/long")).str(); });
  std::thread second([&] { gotMoved = FetchPageText(AnswerServerUrl("/moved")).str(); });
  first.join();
  second.join();
  EXPECT_EQ(gotLong, AnswerPattern(9001));
  EXPECT_EQ(gotMoved, "http://files.example/moved.mp4");
}

// Files under `folder` and its subfolders.
int CountFiles(const std::wstring& folder) {
  int count = 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      count += CountFiles(folder + L"\\" + name);
    } else {
      ++count;
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return count;
}

// The program keeps no state: WinINet writes nothing into its cache (with
// INTERNET_FLAG_RELOAD alone, Wine's WinINet stored every answer there).
TEST(WindowsPageFetchLimits, LeavesNothingInTheCache) {
  ASSERT_NE(std::getenv("YT_PAGE_SERVER"), nullptr);
  wchar_t local[MAX_PATH] = L"";
  ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
  const std::wstring cache = std::wstring(local) + L"\\Microsoft\\Windows\\INetCache";
  const int before = CountFiles(cache);
  for (const char* path : {"/vd/vd.php?vid=cache&vformat=mp4", "/long", "/answer"})
    EXPECT_FALSE(FetchPageText(AnswerServerUrl(path)).empty()) << path;
  EXPECT_EQ(CountFiles(cache), before) << Utf8FromUtf16(std::u16string(cache.begin(), cache.end()));
}

}  // namespace
