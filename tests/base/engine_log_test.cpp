#include "base/engine_log.h"

#include <fcntl.h>
#include <gmock/gmock.h>

#include <clocale>
#include <filesystem>
#include <thread>

#include "base/clock.h"
#include "base/refusal_log.h"
#include "support/simulated_clock.h"
#include "support/temp_folder.h"

namespace plax {
namespace {

using testing::ElementsAre;
using testing::MatchesRegex;

class EngineLogTest : public testing::Test {
 protected:
  ~EngineLogTest() override { engine_logger().close(); }

  void open(EngineLogger::Config config) {
    config.directory = folder_.path();
    config.name = "engine";
    ASSERT_TRUE(engine_logger().open(std::move(config)));
  }
  std::string file() const { return test::read_file(folder_ / "engine.log"); }

  test::TempFolder folder_;
};

TEST_F(EngineLogTest, WritesAdmittedRecordsAndLeavesTheLocaleAlone) {
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  open({.level = 6});
  int evaluated = 0;
  ELOG(kInfo, "kept %d", ++evaluated);
  ELOG(kDebug, "dropped %d", ++evaluated);
  EXPECT_EQ(evaluated, 1);
  EXPECT_THAT(file(), MatchesRegex("[0-9]{4}(-[0-9]{2}){2} ([0-9]{2}:){3}[0-9]{3} kept 1\r\n"));
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C.UTF-8");
  std::setlocale(LC_ALL, "C");
}

TEST_F(EngineLogTest, HeadFollowsItsFlags) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0x03, "[0-9-]{10} [0-9:]{8} text\r\n"},
      {0x02, "[0-9:]{8} text\r\n"},
      {0x18, " file.cpp:7   text\r\n"},
      {0x20, " \\{2\\}\n text\r\n"},
      {0x60, " \\{2:No such file or directory\\}\n text\r\n"},
  };
  for (const auto& [flags, pattern] : cases) {
    folder_.write("engine.log", "");
    open({.head_flags = flags});
    errno = ENOENT;
    engine_log({EngineLogLevel::kFatal, "src/file.cpp", 7}, "text");
    EXPECT_THAT(file(), MatchesRegex(pattern));
  }
}

TEST_F(EngineLogTest, CutsLongMessagesAndCanUseADescriptor) {
  const int descriptor = ::open(folder_.write("other", "").c_str(), O_WRONLY);
  open({.head_flags = 0, .descriptor = descriptor});
  ELOG(kFatal, "%s", std::string(5000, 'x').c_str());
  close(descriptor);
  EXPECT_EQ(test::read_file(folder_ / "other"), ' ' + std::string(2047, 'x') + '\n');
  EXPECT_EQ(file(), "");
}

TEST_F(EngineLogTest, TrimsALargeFileOnlyBelowTheDebugLevel) {
  const std::string tail(1'572'864, 'b');
  folder_.write("engine.log", std::string(tail.size(), 'a') + tail);
  open({.level = 7});
  EXPECT_EQ(file().size(), 2 * tail.size());
  open({.level = 6});
  EXPECT_TRUE(file() == tail);
  EXPECT_FALSE(engine_logger().open({.directory = folder_ / "missing", .name = "engine"}));
}

// A peer's flood once grew the file by hundreds of megabytes while it ran; it was cut only at the
// next open. At any level, the record that takes it to 64 MB cuts it as an open would.
TEST_F(EngineLogTest, CutsAFileThatGrowsTooLargeWhileRunning) {
  constexpr int64_t kBound = 64 * 1024 * 1024;
  const std::string message(97, 'm');  // A record of 100 bytes, with its head and end of line.
  for (const int64_t before : {kBound - 101, kBound - 100}) {
    for (const uint32_t level : {6U, 8U}) {
      folder_.write("engine.log", "");
      open({.level = level, .head_flags = 0});
      std::filesystem::resize_file(folder_ / "engine.log", before);
      ELOG(kError, "%s", message.c_str());
      const auto size = static_cast<int64_t>(std::filesystem::file_size(folder_ / "engine.log"));
      if (before + 100 < kBound) {
        EXPECT_EQ(size, before + 100);
      } else {
        EXPECT_EQ(size, 1'572'864);
        EXPECT_TRUE(file().ends_with(" " + message + "\r\n"));
      }
    }
  }
}

TEST_F(EngineLogTest, RoutesRecordsBetweenFileAndSink) {
  std::vector<std::string> sunk;
  const auto sink = [&](unsigned, const char*, unsigned, const char*, va_list arguments) {
    sunk.emplace_back(va_arg(arguments, const char*));
  };
  open({.level = 6, .head_flags = 0, .sink = sink});
  ELOG_SINK(kInfo, "%s", "sink");
  ELOG_BOTH(kInfo, "%s", "both");
  ELOG_DETAIL(kInfo, "%s", "detail");
  engine_logger().set_enabled(false);
  ELOG_SINK(kInfo, "%s", "nowhere");
  ELOG_DETAIL(kInfo, "%s", "nowhere");
  ELOG_BOTH(kInfo, "%s", "file");
  open({.level = 6, .head_flags = 0});
  ELOG_SINK(kInfo, "%s", "no sink");
  EXPECT_THAT(sunk, ElementsAre("sink", "both"));
  EXPECT_EQ(file(), " both\r\n detail\r\n file\r\n no sink\r\n");
}

TEST_F(EngineLogTest, RecordsOfSeveralThreadsStayWhole) {
  open({.head_flags = 0});
  {
    std::vector<std::jthread> threads;
    threads.reserve(4);
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([] {
        for (int n = 0; n < 200; ++n) ELOG(kFatal, "one %s", "record");
      });
  }
  std::string expected;
  for (int n = 0; n < 800; ++n) expected += " one record\r\n";
  EXPECT_TRUE(file() == expected);
}

TEST(EngineClock, StartsAtTheWallClockAndCanBeReplaced) {
  const int64_t real_us = now_us();
  const int64_t real_s = real_us / 1'000'000;
  EXPECT_NEAR(real_s, std::time(nullptr), 60);
  {
    test::SimulatedClock clock(5);
    clock.advance_us(1999);
    EXPECT_EQ(now_us(), 6999);
    EXPECT_EQ(now_ms(), 6);
  }
  EXPECT_GE(now_us(), real_us);
}

// A flood of refusals costs a line at the first and then one a period, each with its count.
TEST(RefusalLog, LogsTheFirstThenOnceAPeriodWithTheCountSince) {
  RefusalLog log;
  const int64_t start_ms = 5'000;
  EXPECT_EQ(log.refuse(start_ms), 1u);
  for (int64_t ms = start_ms; ms < start_ms + RefusalLog::kPeriodMs; ms += 100) {
    EXPECT_EQ(log.refuse(ms), std::nullopt) << ms;
  }
  EXPECT_EQ(log.refuse(start_ms + RefusalLog::kPeriodMs), 101u);
  EXPECT_EQ(log.refuse(start_ms + RefusalLog::kPeriodMs + 1), std::nullopt);
}

}  // namespace
}  // namespace plax
