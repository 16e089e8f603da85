// A host that floods a meeting with requests from several threads, faster than the call can carry
// them out: what the library queues for it must stay bounded, so that neither the next join nor the
// clean-up waits behind a backlog, and memory does not grow with the flood.
#include <gtest/gtest.h>
#include <plax/plax.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "service/service.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far more requests than the call's thread carries out meanwhile, so that without a bound the
// backlog takes seconds to work off.
constexpr int kFloodThreads = 4;
constexpr int kRoundsPerThread = 25'000;
// Well above what a join or a clean-up takes on a busy machine, well below the seconds that a
// flood's backlog holds them up.
constexpr auto kPromptly = 2s;
// How long each kind of the table is asked for without pause.
constexpr auto kFloodTime = 3s;
constexpr auto kCleanupLimit = 1s;
constexpr long kMaxGrowthKb = 8 * 1024;
// A sanitizer's runtime keeps shadow memory and histories of its own that grow with every access,
// so that resident memory then says nothing of the library's queues.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryIsOurs = false;
#elif defined(__has_feature)
constexpr bool kMemoryIsOurs =
    !__has_feature(thread_sanitizer) && !__has_feature(address_sanitizer);
#else
constexpr bool kMemoryIsOurs = true;
#endif

struct Counts {
  std::atomic<int> logins = 0;
  std::atomic<long> answers = 0;
};

void on_event(const char* json, const void* user_data) {
  auto& counts = *static_cast<Counts*>(const_cast<void*>(user_data));
  if (std::string(json).starts_with(R"({"login")")) ++counts.logins;
}

void on_answer(bool, int, const char*, const void* user_data) {
  ++static_cast<Counts*>(const_cast<void*>(user_data))->answers;
}

// The process's resident memory, from the kernel's own account.
long resident_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

class FloodTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plax_reset_info("key", plax::json::compact(service_.settings()).c_str()));
    ASSERT_TRUE(plax_init("key", (folder_.path().string() + "/").c_str(), false, "{}"));
    // So that the requests are carried out, rather than answered as automatic.
    ASSERT_TRUE(plax_chat_set_auto_publish(false, false));
  }
  void TearDown() override { plax_cleanup(); }

  // Returns once the login has come.
  void join(std::chrono::milliseconds limit = plax::test::kPatience) {
    const int before = counts_.logins;
    ASSERT_TRUE(plax_chat_join_channel(PLAX_CHAT_VIDEO, "", "flood", 7, R"({"meeting_mode":1})",
                                       on_event, &counts_));
    ASSERT_TRUE(plax::test::wait_until([&] { return counts_.logins > before; }, limit))
        << "no login within " << limit.count() << " ms";
  }

  // Subscriptions and frame rates from kFloodThreads threads, as fast as they can ask. Returns the
  // requests that were asked for.
  long flood() {
    const long answered_before = counts_.answers;
    std::vector<std::jthread> threads;
    for (int t = 0; t < kFloodThreads; ++t) {
      threads.emplace_back([this] {
        for (int i = 0; i < kRoundsPerThread; ++i) {
          plax_chat_subscribe_video(8, i % 3, "", on_answer, &counts_);
          plax_chat_set_frame_rate(i % 7, "", on_answer, &counts_);
        }
      });
    }
    threads.clear();
    const long asked = 2L * kFloodThreads * kRoundsPerThread;
    std::cout << "after " << asked << " requests, " << asked - (counts_.answers - answered_before)
              << " were not answered yet\n";
    return asked;
  }

  plax::test::TempFolder folder_;
  plax::service::Service service_;
  Counts counts_;  // Answers may come until plax_cleanup has returned.
};

TEST_F(FloodTest, NeitherTheNextJoinNorTheCleanupWaitsForTheBacklog) {
  ASSERT_NO_FATAL_FAILURE(join());
  long asked = flood();
  plax_chat_leave_channel();
  EXPECT_NO_FATAL_FAILURE(join(kPromptly));

  asked += flood();
  const auto cleanup = Clock::now();
  plax_cleanup();
  EXPECT_LT(Clock::now() - cleanup, kPromptly);
  std::cout << counts_.answers << " of " << asked << " requests were answered\n";
}

// One kind of request that a host may flood the library with.
struct FloodKind {
  const char* name;
  // Asks once; `round` counts the asking thread's requests, so that a setting can alternate.
  // Returns how many answers the request is owed, which are to come to `counts` once each.
  int (*ask)(int round, Counts& counts);
};

std::ostream& operator<<(std::ostream& out, const FloodKind& kind) {
  return out << kind.name;
}

const FloodKind kFloodKinds[] = {
    {"relogin",
     [](int, Counts& counts) {
       plax_chat_relogin_channel("", on_answer, &counts);
       return 1;
     }},
    {"mute",
     [](int round, Counts&) {
       plax_chat_set_audio_mute(round % 2 == 0);
       return 0;
     }},
    {"trace_log",
     [](int round, Counts&) {
       plax_chat_enable_trace_log(round % 2 == 0);
       return 0;
     }},
};

class FloodKindTest : public FloodTest, public testing::WithParamInterface<FloodKind> {};

TEST_P(FloodKindTest, AFloodLeavesTheJoinTheCleanupAndMemoryAsTheyWere) {
  ASSERT_NO_FATAL_FAILURE(join());
  const long resident_before_kb = resident_kb();
  const long answered_before = counts_.answers;
  std::atomic<long> asked = 0;
  std::atomic<long> owed = 0;
  {
    const auto end = Clock::now() + kFloodTime;
    std::vector<std::jthread> threads;
    for (int t = 0; t < kFloodThreads; ++t) {
      threads.emplace_back([&] {
        long mine = 0;
        long mine_owed = 0;
        for (int round = 0; Clock::now() < end; ++round, ++mine) {
          mine_owed += GetParam().ask(round, counts_);
        }
        asked += mine;
        owed += mine_owed;
      });
    }
  }
  const long grown_kb = resident_kb() - resident_before_kb;
  // Each caller is answered once, and soon, since at most a bounded number wait.
  EXPECT_TRUE(
      plax::test::wait_until([&] { return counts_.answers - answered_before >= owed; }, kPromptly))
      << counts_.answers - answered_before << " of " << owed << " answers came";
  EXPECT_EQ(counts_.answers - answered_before, owed);

  plax_chat_leave_channel();
  EXPECT_NO_FATAL_FAILURE(join(kPromptly));
  const auto cleanup = Clock::now();
  plax_cleanup();
  const auto cleanup_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cleanup);
  EXPECT_LT(cleanup_ms, kCleanupLimit);
  if (kMemoryIsOurs) {
    EXPECT_LE(grown_kb, kMaxGrowthKb);
  }
  std::cout << GetParam().name << ": " << asked << " requests, clean-up " << cleanup_ms.count()
            << " ms, resident memory grew " << grown_kb << " kB\n";
}

INSTANTIATE_TEST_SUITE_P(EachKind, FloodKindTest, testing::ValuesIn(kFloodKinds),
                         [](const testing::TestParamInfo<FloodKind>& kind) {
                           return std::string(kind.param.name);
                         });

}  // namespace
