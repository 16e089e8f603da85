// A host that floods a meeting with requests from several threads, faster than the call can carry
// them out: what the library queues for it must stay bounded, so that neither the next join nor the
// clean-up waits behind a backlog, and memory does not grow with the flood.
#include <gtest/gtest.h>
#include <plax/plax.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "service/service.h"
#include "support/resident_memory.h"
#include "support/sanitizer.h"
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
constexpr bool kMemoryIsOurs = !plax::test::kSanitized;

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

long resident_kb() {
  return plax::test::resident_kb().value_or(0);
}

// What a timed flood asked, and how many answers its calls are owed.
struct FloodTally {
  long asked = 0;
  long owed = 0;
};

// Calls `ask` from kFloodThreads threads without pause for kFloodTime. `ask` takes the asking
// thread's round, so that a setting can alternate, and returns the answers that its call is owed.
FloodTally flood_for_a_while(const std::function<long(int round)>& ask) {
  std::atomic<long> asked = 0;
  std::atomic<long> owed = 0;
  const auto end = Clock::now() + kFloodTime;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kFloodThreads; ++t) {
    threads.emplace_back([&] {
      long mine = 0;
      long mine_owed = 0;
      for (int round = 0; Clock::now() < end; ++round, ++mine) mine_owed += ask(round);
      asked += mine;
      owed += mine_owed;
    });
  }
  threads.clear();
  return {asked, owed};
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

// What a kind of flood asks with.
struct FloodTarget {
  Counts& counts;
  // Starts a call at the service's relay, with no event callback, so that no login of its own
  // counts for the join that follows.
  const std::string& start_json;
};

// One kind of request that a host may flood the library with.
struct FloodKind {
  const char* name;
  // Asks once; `round` counts the asking thread's requests, so that a setting can alternate.
  // Returns how many answers the request is owed, which are to come to the target's counts once
  // each.
  int (*ask)(int round, FloodTarget& target);
  bool during_meeting = true;  // Else without a call.
};

std::ostream& operator<<(std::ostream& out, const FloodKind& kind) {
  return out << kind.name;
}

const FloodKind kFloodKinds[] = {
    {"relogin",
     [](int, FloodTarget& target) {
       plax_chat_relogin_channel("", on_answer, &target.counts);
       return 1;
     }},
    {"mute",
     [](int round, FloodTarget&) {
       plax_chat_set_audio_mute(round % 2 == 0);
       return 0;
     }},
    {"trace_log",
     [](int round, FloodTarget&) {
       plax_chat_enable_trace_log(round % 2 == 0);
       return 0;
     }},
    {"leave",
     [](int, FloodTarget&) {
       plax_chat_leave_channel();
       return 0;
     }},
    {"start_client",
     [](int, FloodTarget& target) {
       plax_chat_start_client(PLAX_CHAT_VIDEO, false, target.start_json.c_str(), nullptr, nullptr);
       return 0;
     },
     false},
};

class FloodKindTest : public FloodTest, public testing::WithParamInterface<FloodKind> {
 protected:
  std::string start_json() {
    Json::Value start;
    start["cid"] = 77;
    start["id"] = 9;
    start["meeting_mode"] = 1;
    start["turn_ser"].append(service_.relay().addresses().at(0).to_string());
    return plax::json::compact(start);
  }
};

TEST_P(FloodKindTest, AFloodLeavesTheJoinTheCleanupAndMemoryAsTheyWere) {
  if (GetParam().during_meeting) {
    ASSERT_NO_FATAL_FAILURE(join());
  }
  const std::string start = start_json();
  FloodTarget target{counts_, start};
  const long resident_before_kb = resident_kb();
  const long answered_before = counts_.answers;
  const auto [asked, owed] =
      flood_for_a_while([&](int round) { return GetParam().ask(round, target); });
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

// The device and live exports, each flooded alone from four threads for three seconds, during a
// meeting and with a live session.
namespace device_and_live {

constexpr const char* kSession = "flood";
// A start and an end, twice.
constexpr int kWarmUpRounds = 4;

std::atomic<long>& answers_of(const void* user_data) {
  return *static_cast<std::atomic<long>*>(const_cast<void*>(user_data));
}
void on_device_start(int, bool, const char*, const void* user_data) {
  ++answers_of(user_data);
}
void on_effect(int, bool, int, const char*, const void* user_data) {
  ++answers_of(user_data);
}
void on_session(const char*, bool, const char*, void* user_data) {
  ++answers_of(user_data);
}
void on_sessions(bool, const char*, void* user_data) {
  ++answers_of(user_data);
}
void on_device(const char*, const char*, bool, const char*, void* user_data) {
  ++answers_of(user_data);
}
void on_source(int, const char*, bool, const char*, void* user_data) {
  ++answers_of(user_data);
}
void on_record(const char*, bool, int, const char*, int64_t, const char*, const void* user_data) {
  ++answers_of(user_data);
}
void on_status(int, int, const char*, const char*, const void*) {}
void on_mix(uint64_t, const char*, uint32_t, int, int, int, const char*, const void*) {}

// One call of an export; returns the answers that the call is owed.
using Call = int (*)(int i, std::atomic<long>* answers);

struct Row {
  const char* name;
  Call call;
};

const Row kRows[] = {
    {"start and end the microphone",
     [](int i, std::atomic<long>* a) {
       if (i % 2) return plax_dev_end_device(PLAX_DEVICE_MICROPHONE), 0;
       return plax_dev_start_device(PLAX_DEVICE_MICROPHONE, "", 0, "", on_device_start, a), 1;
     }},
    {"end the speaker",
     [](int, std::atomic<long>*) { return plax_dev_end_device(PLAX_DEVICE_SPEAKER), 0; }},
    {"start and end the camera",
     [](int i, std::atomic<long>* a) {
       if (i % 2) return plax_dev_end_device(PLAX_DEVICE_CAMERA), 0;
       return plax_dev_start_device(PLAX_DEVICE_CAMERA, "/nonexistent", 15, "", on_device_start, a),
              1;
     }},
    {"stop a further camera",
     [](int, std::atomic<long>*) { return plax_dev_stop_extend_camera("further"), 0; }},
    {"add and remove the camera's status callback",
     [](int i, std::atomic<long>*) {
       if (i % 2) return plax_dev_remove_device_status_cb(PLAX_DEVICE_CAMERA), 0;
       return plax_dev_add_device_status_cb(PLAX_DEVICE_CAMERA, on_status, nullptr), 0;
     }},
    {"add and remove the microphone's status callback",
     [](int i, std::atomic<long>*) {
       if (i % 2) return plax_dev_remove_device_status_cb(PLAX_DEVICE_MICROPHONE), 0;
       return plax_dev_add_device_status_cb(PLAX_DEVICE_MICROPHONE, on_status, nullptr), 0;
     }},
    {"set the local mix callback",
     [](int i, std::atomic<long>*) {
       return plax_dev_set_audio_data_cb_ex(PLAX_AUDIO_DATA_LOCAL_MIX, "", i % 2 ? on_mix : nullptr,
                                            nullptr),
              0;
     }},
    {"set the audio processing",
     [](int i, std::atomic<long>*) {
       return plax_dev_set_audio_process_info(i % 2, i % 3, i % 5), 0;
     }},
    {"play a sound effect",
     [](int i, std::atomic<long>* a) {
       return plax_dev_play_effect(i % 5, 1, "", on_effect, a), 1;
     }},
    {"create a live session",
     [](int, std::atomic<long>* a) { return plax_ls_create_session(kSession, on_session, a), 1; }},
    {"list the live sessions",
     [](int, std::atomic<long>* a) { return plax_ls_get_live_sessions(on_sessions, a), 1; }},
    {"pause and resume a live session",
     [](int i, std::atomic<long>*) {
       return (i % 2 ? plax_ls_resume(kSession) : plax_ls_pause(kSession)), 0;
     }},
    {"stop a live session", [](int, std::atomic<long>*) { return plax_ls_stop(kSession), 0; }},
    {"switch a live watermark",
     [](int i, std::atomic<long>*) { return plax_ls_switch_watermark(kSession, i % 2), 0; }},
    {"add a live audio source",
     [](int, std::atomic<long>* a) {
       return plax_ls_add_audio_source(PLAX_SOURCE_MICROPHONE, kSession, on_source, a), 1;
     }},
    {"add a live video device",
     [](int, std::atomic<long>* a) {
       return plax_ls_add_video_device(kSession, "", PLAXLsVideoLayout{0, 0, 320, 240}, on_device,
                                       a),
              1;
     }},
    {"stop a live recording",
     [](int, std::atomic<long>* a) { return plax_ls_stop_record(kSession, on_record, a), 1; }},
};

class DeviceAndLiveFlood : public FloodTest, public testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FloodTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(start_live());
  }
  void TearDown() override {
    plax_ls_clean_up();
    FloodTest::TearDown();
  }

  // Returns once the live part runs with its session.
  void start_live(std::chrono::milliseconds limit = plax::test::kPatience) {
    ASSERT_TRUE(plax_ls_init((folder_.path().string() + "/").c_str(), false));
    std::atomic<long> created = 0;
    plax_ls_create_session(kSession, on_session, &created);
    ASSERT_TRUE(plax::test::wait_until([&] { return created == 1; }, limit))
        << "no session within " << limit.count() << " ms";
  }

  // Asks a few times and waits for the answers: what the first use of a device or a session
  // allocates once (its buffers, its codec) is no queue, and is not to count as growth. Returns
  // the answers that the calls are owed.
  long warm_up(Call call) {
    long owed = 0;
    for (int i = 0; i < kWarmUpRounds; ++i) owed += call(i, &answers_);
    EXPECT_TRUE(plax::test::wait_until([&] { return answers_ >= owed; }, plax::test::kPatience))
        << answers_ << " of " << owed << " answers to the warm-up";
    return owed;
  }

  std::atomic<long> answers_ = 0;  // Answers may come until plax_cleanup has returned.
};

TEST_P(DeviceAndLiveFlood, NeitherTheNextStartNorTheCleanupWaitsAndMemoryStaysBounded) {
  ASSERT_NO_FATAL_FAILURE(join());
  long owed = warm_up(GetParam().call);
  const long resident_before_kb = resident_kb();
  owed += flood_for_a_while([this](int round) { return GetParam().call(round, &answers_); }).owed;
  const long grown_kb = resident_kb() - resident_before_kb;
  std::cout << GetParam().name << ": " << owed << " answers owed, " << owed - answers_
            << " not given yet, resident memory grew by " << grown_kb << " kB\n";
  if (kMemoryIsOurs) {
    EXPECT_LE(grown_kb, kMaxGrowthKb);
  }

  plax_chat_leave_channel();
  EXPECT_NO_FATAL_FAILURE(join(kPromptly));
  const auto live_cleanup = Clock::now();
  plax_ls_clean_up();
  EXPECT_LT(Clock::now() - live_cleanup, kCleanupLimit);
  EXPECT_NO_FATAL_FAILURE(start_live(kPromptly));

  // Each caller is answered once: the refused at once, the others by their thread, and those that
  // still wait behind a slow device when the clean-up comes as refused, without the clean-up
  // carrying them out. So the clean-up may meet a full backlog here.
  const long unanswered = owed - answers_;
  const auto cleanup = Clock::now();
  plax_ls_clean_up();
  plax_cleanup();
  const auto cleanup_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cleanup);
  EXPECT_LT(cleanup_ms, kCleanupLimit) << unanswered << " answers waited";
  std::cout << GetParam().name << ": clean-up " << cleanup_ms.count() << " ms with " << unanswered
            << " answers waiting\n";
  EXPECT_EQ(answers_, owed);
}

INSTANTIATE_TEST_SUITE_P(EachExport, DeviceAndLiveFlood, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace device_and_live

}  // namespace
