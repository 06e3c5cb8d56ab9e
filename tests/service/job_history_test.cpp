// The kept history of finished conversions, in a real folder on disk.
#include "service/report/job_history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/test_files.h"

namespace {

using testfiles::ReadFile;
using testfiles::ScratchDir;
using testfiles::WriteFile;

// Failed carries a tools string and Done carries none, so both forms of the last field are tested.
JobRecord Failed(std::string id, std::string line, FailureKind kind) {
  return JobRecord{std::move(id), 1765550000, false, 12.5, kind, std::move(line), "", "yt-dlp 2023.03.04 (system)"};
}

JobRecord Done(std::string id, std::int64_t startedAt = 1765550100) {
  return JobRecord{std::move(id), startedAt, true, 3.25, FailureKind::kOther, "", "", ""};
}

// Every field is compared, so a field the file drops or mangles fails here.
void ExpectSame(const JobRecord& a, const JobRecord& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.startedAt, b.startedAt);
  EXPECT_EQ(a.succeeded, b.succeeded);
  EXPECT_DOUBLE_EQ(a.seconds, b.seconds);
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.errorLine, b.errorLine);
  EXPECT_EQ(a.warningLine, b.warningLine);
  EXPECT_EQ(a.tools, b.tools);
}

TEST(JobHistory, SurvivesARestartWithEveryByteOfTheErrorLine) {
  ScratchDir scratch;
  // The history file separates fields with tabs and records with newlines. This line holds a tab,
  // a literal backslash-n, a real newline and a carriage return, and all must come back byte for
  // byte.
  JobRecord odd = Failed("dQw4w9WgXcQ",
                         "ERROR: [youtube] x:\tSign in to confirm you\u2019re not a bot\\n<script>alert(1)"
                         "</script>\nsecond line\r",
                         FailureKind::kPrivate);
  odd.warningLine = "WARNING: [youtube] x:\tn challenge solving failed";
  {
    // The scope ends the first JobHistory before a second one reads the same folder.
    JobHistory history(scratch.path());
    EXPECT_TRUE(history.Records().empty());
    ASSERT_TRUE(history.Add(Done("aaaaaaaaaaa")));
    ASSERT_TRUE(history.Add(odd));
  }
  // The second object has only the file to go by. Records come back in the order they were added.
  const JobHistory again(scratch.path());
  ASSERT_EQ(again.Records().size(), 2u);
  ExpectSame(again.Records()[0], Done("aaaaaaaaaaa"));
  ExpectSame(again.Records()[1], odd);
}

TEST(JobHistory, KeepsTheLastTwentyAcrossRestarts) {
  ScratchDir scratch;
  {
    JobHistory history(scratch.path());
    // 25 adds with KEPT at 20 drop job0 to job4, so the oldest left is job5 (24 − 20 + 1).
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(history.Add(Done("job" + std::to_string(i), 1765550000 + i)));
    ASSERT_EQ(history.Records().size(), JobHistory::KEPT);
    EXPECT_EQ(history.Records().front().id, "job5");
    EXPECT_EQ(history.Records().back().id, "job24");
  }
  JobHistory again(scratch.path());
  ASSERT_EQ(again.Records().size(), JobHistory::KEPT);
  EXPECT_EQ(again.Records().front().id, "job5");
  // One more add after reloading drops job5, and the front becomes job6.
  ASSERT_TRUE(again.Add(Done("job25")));
  EXPECT_EQ(again.Records().front().id, "job6");
  EXPECT_EQ(again.Records().back().id, "job25");
}

// A file cut short by a full disk, edited by hand or from elsewhere: what
// reads as a record is kept, the rest is dropped, and the next Add writes a
// whole file again.
TEST(JobHistory, ReadsWhatItCanOfADamagedFile) {
  ScratchDir scratch;
  const auto file = scratch.path() / JobHistory::FILE_NAME;
  // After the header, the bad lines fail one rule each: outcome is not done or failed, unknown
  // kind name, non-numeric start time, a trailing backslash, fewer than six fields, an empty ID,
  // or a last line cut off without its fields.
  WriteFile(file,
            "yt-local-service job history 1\n"
            "good1\t1765550000\tdone\t3.5\tother\t\n"
            "bad-outcome\t1765550000\tmaybe\t3.5\tother\t\n"
            "bad-kind\t1765550000\tfailed\t3.5\tno-such-kind\tx\n"
            "bad-number\t17655x0000\tdone\t3.5\tother\t\n"
            "bad-escape\t1765550000\tfailed\t1\tother\tends in \\\n"
            "too\tfew\tfields\n"
            "\t1765550000\tdone\t1\tother\t\n"
            "good2\t1765550001\tfailed\t2\tunavailable\tERROR: [youtube] good2: Video unavailable\n"
            "cut-off\t17655");
  JobHistory history(scratch.path());
  ASSERT_EQ(history.Records().size(), 2u);
  EXPECT_EQ(history.Records()[0].id, "good1");
  EXPECT_EQ(history.Records()[1].id, "good2");
  EXPECT_EQ(history.Records()[1].kind, FailureKind::kUnavailable);
  // Lines of the older six-field format read with no warning and no tools.
  EXPECT_EQ(history.Records()[1].tools, "");

  // Add writes the whole file from memory, so the dropped lines disappear from disk, as the
  // missing "bad" shows.
  ASSERT_TRUE(history.Add(Done("good3")));
  EXPECT_EQ(JobHistory(scratch.path()).Records().size(), 3u);
  EXPECT_EQ(ReadFile(file).find("bad"), std::string::npos);
}

TEST(JobHistory, AFileOfAnotherFormatOrNoneReadsAsEmpty) {
  // The first line must be the exact header. After any other first line, even a well-formed record
  // is ignored.
  for (const std::string content :
       {"", "\x89PNG\r\n\x1a\ngarbage", "some other format\ngood1\t1\tdone\t1\tother\t\n"}) {
    ScratchDir scratch;
    WriteFile(scratch.path() / JobHistory::FILE_NAME, content);
    EXPECT_TRUE(JobHistory(scratch.path()).Records().empty()) << content;
  }
  ScratchDir scratch;
  // A folder that does not exist reads as no history.
  EXPECT_TRUE(JobHistory(scratch.path() / "not" / "made" / "yet").Records().empty());
}

// The file is replaced whole, never written in place: a reader that opened
// the old file still reads the old records whole, no temporary file is left
// beside it, and a folder made on the way is fine.
TEST(JobHistory, ReplacesTheFileWholeAndMakesTheFolder) {
  ScratchDir scratch;
  // Neither folder exists yet, so Add must make both.
  const auto dir = scratch.path() / "cache" / "yt-local-service";
  const auto file = dir / JobHistory::FILE_NAME;
  JobHistory history(dir);
  ASSERT_TRUE(history.Add(Failed("a", "ERROR: x", FailureKind::kOther)));
  const std::string before = ReadFile(file);
  // The reader is opened before the second Add and read only after it.
  std::ifstream oldReader(file, std::ios::binary);
  ASSERT_TRUE(oldReader);

  ASSERT_TRUE(history.Add(Done("b")));
  const std::string seenByOldReader(std::istreambuf_iterator<char>(oldReader), {});
  EXPECT_EQ(seenByOldReader, before);
  EXPECT_NE(ReadFile(file), before);
  EXPECT_EQ(JobHistory(dir).Records().size(), 2u);
  // Only the history file may remain, so no other file written on the way is left in the folder.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename(), JobHistory::FILE_NAME);
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(JobHistory, AnUnwritableFolderKeepsTheRecordInMemoryAndSaysSo) {
  ScratchDir scratch;
  // A regular file sits where the history expects its folder, so writing must fail. Add still
  // keeps the record in memory and returns false.
  WriteFile(scratch.path() / "file", "in the way");
  JobHistory history(scratch.path() / "file");
  EXPECT_FALSE(history.Add(Done("a")));
  ASSERT_EQ(history.Records().size(), 1u);
  EXPECT_EQ(history.Records()[0].id, "a");
}

}  // namespace
