/*
 * Checks how log lines are composed, how numbered slots map to files, and how a file is kept
 * within its size. A line passes from its format and arguments through a record into text, and
 * from there to a slot's file if that slot is open and the level is let through. The slots live
 * only as long as the exit manager in scope, so the file is read after that scope has ended.
 */
#include "base/sdk_log.h"

#include <gmock/gmock.h>

#include <filesystem>

#include "base/file_util.h"
#include "support/temp_folder.h"

namespace plax {
namespace {

using test::read_file;
using testing::EndsWith;
using testing::MatchesRegex;

template <typename... Args>
std::string compose(std::string_view format, Args... arguments) {
  // The fold streams the arguments from left to right, and their order alone decides which
  // placeholder each one gets.
  LogRecord record(SdkLogLevel::kInfo, format);
  return (record << ... << arguments).Compose();
}

TEST(SdkLog, PlaceholdersAreFilledStrictlyInOrder) {
  EXPECT_THAT(compose("a{0}b{1}c", 1), EndsWith("]a1b{1}c\r\n"));
  // "A" fills {0}, which stands last. {1} lies before that point, so it stays as it is and "B" is
  // dropped.
  EXPECT_THAT(compose("{1} {0}", "A", "B"), EndsWith("]{1} A\r\n"));
  // Text that was filled in is not searched again: the "{1}" that comes from the first argument
  // stays, and "B" goes into the format's own {1}.
  EXPECT_THAT(compose("{0}{1}", "{1}", "B"), EndsWith("]{1}B\r\n"));
  EXPECT_THAT(compose("{0} {1} {2} {3} {4}", true, static_cast<const char*>(nullptr), UINT64_MAX,
                      0.5, uint8_t{7}),
              EndsWith("]true null 18446744073709551615 0.500000 7\r\n"));
}

TEST(SdkLog, SlotFilesHaveAHeaderALevelAndEndWithTheManager) {
  const test::TempFolder folder;
  {
    const ubrik::AtExitManager at_exit;
    const auto logs = LogPlaxMng::GetInstance();
    EXPECT_FALSE(logs->GetLog(15, "", "", false) || logs->GetLog(-1, "", "", false));
    const auto file = logs->GetLog(6, (folder / "").native(), "live", false);
    // An open slot keeps its first file; the other name given here has no effect, as the header
    // below still says "live".
    EXPECT_EQ(logs->GetLog(6, "", "other", true), file);
    // The result is "5 {0}": Printf output is not searched for placeholders.
    LogLine(6, SdkLogLevel::kError).Printf("%d {0}", 5);
    log_to(6, SdkLogLevel::kDetail, "too detailed");
    log_to(7, SdkLogLevel::kError, "never opened");
  }
  log_to(6, SdkLogLevel::kError, "closed");
  const std::string text = read_file(folder / "live.log");
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  // Stops short of the closing bracket, because the header closes it at once while a line puts its
  // level first.
  const std::string head = R"(\[[0-9]{2}-[0-9]{2} [0-9:]{8}\.[0-9]{3} [0-9]+-[0-9]+)";
  EXPECT_THAT(text.substr(3), MatchesRegex(head + "]-{16}qlive start 1.0.0 live id:6-{16}\r\n" +
                                           head + " LV_ERR]5 \\{0}\r\n"));
}

TEST(SdkLog, TrimmingKeepsTheLastTwoMegabytes) {
  const test::TempFolder folder;
  // One 'x' and 2,097,151 'y' make exactly 2 MiB. The 'x' in front shows that a cut falls on the
  // exact byte: a file of that size stays whole, and 1,000 bytes more lose just those 1,000.
  const std::string kept = "x" + std::string(2097151, 'y');
  for (const std::string& before : {std::string(), std::string(1000, 'o')}) {
    LogFile file;
    folder.write("a.log", before + kept);
    file.Configure(folder.path(), "a.log", SdkLogLevel::kInfo);
    file.Init();
    EXPECT_TRUE(read_file(folder / "a.log") == kept);
    EXPECT_EQ(ubrik::GetFileSize(folder / "a.log.old"), -1);
  }
}

// A flood of lines once grew the file without end until the next start.
TEST(SdkLog, AFileIsCutWhileLinesAreWritten) {
  const test::TempFolder folder;
  constexpr int64_t kBound = 64 * 1024 * 1024;
  const std::string line(100, 'z');
  // The line adds 100 bytes. The first size ends one byte below the bound and the file just grows;
  // the second reaches the bound exactly and is cut to its last 2 MiB, the new line included.
  for (const int64_t before : {kBound - 101, kBound - 100}) {
    folder.write("a.log", "\xEF\xBB\xBF");
    // Growing the file this way fills it with zero bytes, without writing 64 MiB through the
    // logger.
    std::filesystem::resize_file(folder / "a.log", before);
    LogFile file;
    file.Configure(folder.path(), "a.log", SdkLogLevel::kInfo);
    file.Write(SdkLogLevel::kInfo, line);
    const int64_t size = ubrik::GetFileSize(folder / "a.log");
    if (before + 100 < kBound) {
      EXPECT_EQ(size, before + 100);
    } else {
      EXPECT_EQ(size, 2 * 1024 * 1024);
      EXPECT_TRUE(read_file(folder / "a.log").ends_with(line));
    }
  }
}

}  // namespace
}  // namespace plax
