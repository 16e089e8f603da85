#include "engine/facade/sink_log_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "base/engine_log.h"
#include "support/temp_folder.h"
#include "support/wait.h"
#include "test_sink.h"

namespace plax {
namespace {

using namespace std::chrono_literals;

// Formats what it is given twice, which fails if the list was handed on used up.
class FormattingSink : public test::QuietSink {
 public:
  [[gnu::format(printf, 5, 0)]] void onEngineLogCallback(uint32_t, const char*, uint32_t,
                                                         const char* format,
                                                         va_list arguments) override {
    va_list again;
    va_copy(again, arguments);
    char first[256];
    char second[256];
    std::vsnprintf(first, sizeof first, format, arguments);
    std::vsnprintf(second, sizeof second, format, again);
    va_end(again);
    const std::lock_guard lock(mutex);
    lines.push_back(std::string(first) + "|" + second);
  }

  std::mutex mutex;
  std::vector<std::string> lines;
};

// Stays inside the sink until told to leave.
class BlockingSink : public test::QuietSink {
 public:
  void onEngineLogCallback(uint32_t, const char*, uint32_t, const char*, va_list) override {
    entered = true;
    while (!leave) std::this_thread::sleep_for(1ms);
    ++calls;
  }

  std::atomic<bool> entered = false;
  std::atomic<bool> leave = false;
  std::atomic<int> calls = 0;
};

class SinkLogGateTest : public testing::Test {
 protected:
  ~SinkLogGateTest() override { engine_logger().close(); }

  void install(const std::shared_ptr<SinkLogGate>& gate) {
    engine_logger().open({.level = 8,
                          .directory = folder_.path(),
                          .name = "engine",
                          .sink = [gate](unsigned level, const char* file, unsigned line,
                                         const char* format, va_list arguments) {
                            gate->forward(level, file, line, format, arguments);
                          }});
  }

  test::TempFolder folder_;
};

TEST_F(SinkLogGateTest, SinkGetsEveryArgumentOfARecord) {
  FormattingSink sink;
  auto gate = std::make_shared<SinkLogGate>(&sink);
  install(gate);
  ELOG_SINK(kInfo, "[VOIP]uid %" PRIu64 " at %s, %d%%", uint64_t{1} << 40, "relay", 7);
  gate->close();
  ELOG_SINK(kInfo, "after the close");
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0],
            "[VOIP]uid 1099511627776 at relay, 7%|[VOIP]uid 1099511627776 at relay, 7%");
}

TEST_F(SinkLogGateTest, CloseWaitsForARecordInFlight) {
  BlockingSink sink;
  auto gate = std::make_shared<SinkLogGate>(&sink);
  install(gate);
  std::thread logger([] { ELOG_SINK(kInfo, "slow"); });
  ASSERT_TRUE(test::wait_until([&] { return sink.entered.load(); }));

  auto closed = std::async(std::launch::async, [&] { gate->close(); });
  EXPECT_EQ(closed.wait_for(50ms), std::future_status::timeout);
  sink.leave = true;
  closed.get();
  EXPECT_EQ(sink.calls, 1);
  logger.join();

  ELOG_SINK(kInfo, "after the close");
  EXPECT_EQ(sink.calls, 1);
}

// A sink that ends the engine from within a record must not wait for itself.
TEST_F(SinkLogGateTest, CloseFromInsideTheSinkReturns) {
  struct ClosingSink : test::QuietSink {
    void onEngineLogCallback(uint32_t, const char*, uint32_t, const char*, va_list) override {
      ++calls;
      gate->close();
    }
    std::shared_ptr<SinkLogGate> gate;
    int calls = 0;
  } sink;
  sink.gate = std::make_shared<SinkLogGate>(&sink);
  install(sink.gate);
  ELOG_SINK(kInfo, "one");
  ELOG_SINK(kInfo, "two");
  EXPECT_EQ(sink.calls, 1);
}

}  // namespace
}  // namespace plax
