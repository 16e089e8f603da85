// A meeting of a victim, an honest member and a hostile one, through a local plax-service. The
// victim and the honest member are plax-call; the hostile member floods them with well-formed
// datagrams that no honest client sends. Each flood must leave the victim's memory bounded and the
// call between the honest two going, and must not hold up their leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/resident_memory.h"
#include "support/sanitizer.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax {
namespace {

using test::ChildProcess;
using test::kSanitized;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint64_t kVictim = 1;
constexpr uint64_t kHonest = 2;
constexpr uint64_t kHostile = 3;

// The ids of the member flood: far more than a meeting of the library keeps, and fewer than the
// stand-in relay can serve without falling behind itself (about 8,000).
constexpr int kFloodIds = 6000;
// The relay's own limit, which would otherwise stop the flood at 1,024 members in all.
constexpr int kRelayMembers = kFloodIds + 100;

constexpr auto kSamplePeriod = 100ms;
// plax-call pushes a picture every 66 ms.
constexpr double kPicturesPerSecond = 1000.0 / 66;
constexpr double kLeastShareWhileFlooded = 0.8;
constexpr int64_t kMostLeaveMs = 1000;
// What the victim may still grow over the flood's second half: allocator noise, well below what
// any of the floods adds in six seconds when nothing bounds it.
constexpr int64_t kSecondHalfNoiseDivisor = 8;

struct FloodCase {
  const char* name;
  int64_t most_growth_mb;  // Of the victim's resident memory, over the whole flood.
  // Long enough for a growth without end to show over the second half, short enough for CI.
  std::chrono::seconds flood_time;
};

// A member costs far more than anything else a flood makes, so its flood has the widest bound.
// The victim takes several seconds to set up the thousand members that it keeps, which must be
// over before the second half begins.
constexpr FloodCase kFloods[] = {
    {"members", 256, 20s},
    {"nacks", 64, 12s},
    {"frames", 64, 12s},
    {"streams", 64, 12s},
};

void PrintTo(const FloodCase& flood, std::ostream* out) {
  *out << flood.name;
}

struct Sample {
  Clock::time_point at;
  int64_t resident_kb;
};

// Numbered pictures of `sender` that arrived within [from_s, to_s) of the steady clock.
int pictures_between(const Json::Value& report, uint64_t sender, int64_t from_s, int64_t to_s) {
  int pictures = 0;
  for (const Json::Value& second :
       report["pictures"][std::to_string(sender)]["numbered_by_second"]) {
    const int64_t at = second[0].asInt64();
    if (at >= from_s && at < to_s) pictures += second[1].asInt();
  }
  return pictures;
}

class HostileMeeting {
 public:
  HostileMeeting() {
    service_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        test::built_program("plax-service").string(), "--settings-out", settings().string(),
        "--max-members", std::to_string(kRelayMembers)});
    EXPECT_TRUE(test::wait_until([&] { return std::filesystem::exists(settings()); }))
        << service_->output();
  }

  std::filesystem::path settings() const { return folder_ / "server.json"; }
  std::filesystem::path report(uint64_t uid) const {
    return folder_ / ("report-" + std::to_string(uid) + ".json");
  }

  // A plax-call member of the meeting that stays until it is interrupted.
  std::unique_ptr<ChildProcess> join(uint64_t uid) {
    const std::string id = std::to_string(uid);
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        test::built_program("plax-call").string(), "--settings", settings().string(), "--channel",
        "e2e", "--uid", id, "--meeting", "--duration", "0", "--report", report(uid).string(),
        "--data", (folder_ / ("data-" + id)).string(), "--quiet"});
  }

  std::unique_ptr<ChildProcess> flood(const std::string& name) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        test::built_program("hostile-member").string(), "--settings", settings().string(),
        "--channel", "e2e", "--uid", std::to_string(kHostile), "--victim", std::to_string(kVictim),
        "--honest", std::to_string(kHonest), "--flood", name, "--ids-at-once",
        std::to_string(kFloodIds)});
  }

  Json::Value read_report(uint64_t uid) const {
    return json::parse_object(test::read_file(report(uid))).value_or(Json::Value());
  }

 private:
  test::TempFolder folder_;
  std::unique_ptr<ChildProcess> service_;
};

// When the hostile member says that its flood is on, on the steady clock.
std::optional<int64_t> flood_start_ms(const ChildProcess& hostile) {
  const std::string output = hostile.output();
  const std::string mark = "flood on at ";
  const size_t at = output.find(mark);
  if (at == std::string::npos) return std::nullopt;
  return std::stoll(output.substr(at + mark.size()));
}

class HostileFlood : public testing::TestWithParam<FloodCase> {};

TEST_P(HostileFlood, LeavesTheCallGoingAndTheVictimBounded) {
  const FloodCase flood = GetParam();
  HostileMeeting meeting;
  const auto victim = meeting.join(kVictim);
  const auto honest = meeting.join(kHonest);
  const auto hostile = meeting.flood(flood.name);
  ASSERT_TRUE(test::wait_until([&] { return flood_start_ms(*hostile).has_value(); }, 90s))
      << hostile->output() << victim->output();
  const int64_t flood_on_ms = *flood_start_ms(*hostile);

  std::vector<Sample> samples;
  for (const auto end = Clock::now() + flood.flood_time; Clock::now() < end;) {
    if (const auto kb = test::resident_kb(victim->pid())) samples.push_back({Clock::now(), *kb});
    std::this_thread::sleep_for(kSamplePeriod);
  }
  // The victim leaves with the flood still on; the honest member stays until it has gone.
  victim->send_signal(SIGINT);
  EXPECT_EQ(victim->wait(60s).value_or(-1), 0) << victim->output();
  honest->send_signal(SIGINT);
  EXPECT_EQ(honest->wait(60s).value_or(-1), 0) << honest->output();
  hostile->send_signal(SIGINT);
  EXPECT_EQ(hostile->wait(10s).value_or(-1), 0) << hostile->output();

  const Json::Value victim_report = meeting.read_report(kVictim);
  const Json::Value honest_report = meeting.read_report(kHonest);
  // Whole seconds of the flood, but those in its first second, in which it gets up to speed.
  const int64_t from_s = flood_on_ms / 1000 + 2;
  const int64_t to_s = (flood_on_ms + flood.flood_time / 1ms) / 1000;
  const double pushed = double(to_s - from_s) * kPicturesPerSecond;
  const int victim_saw = pictures_between(victim_report, kHonest, from_s, to_s);
  const int honest_saw = pictures_between(honest_report, kVictim, from_s, to_s);

  ASSERT_GE(samples.size(), 2u);
  const Sample& first = samples.front();
  const auto half = first.at + flood.flood_time / 2;
  const auto middle = std::ranges::find_if(samples, [&](const Sample& s) { return s.at >= half; });
  ASSERT_NE(middle, samples.end()) << "the victim was gone before the flood's second half";
  int64_t most_kb = first.resident_kb;
  int64_t most_late_kb = middle->resident_kb;
  for (auto sample = samples.begin(); sample != samples.end(); ++sample) {
    most_kb = std::max(most_kb, sample->resident_kb);
    if (sample >= middle) most_late_kb = std::max(most_late_kb, sample->resident_kb);
  }
  const int64_t growth_mb = (most_kb - first.resident_kb) / 1024;
  const int64_t late_growth_mb = (most_late_kb - middle->resident_kb) / 1024;
  const int64_t leave_ms = json::get<int64_t>(victim_report, "leave_ms", -1);
  const int64_t cleanup_ms = json::get<int64_t>(victim_report, "cleanup_ms", -1);
  std::cout << flood.name << ": the victim grew " << growth_mb << " MB from "
            << first.resident_kb / 1024 << " MB, " << late_growth_mb
            << " MB of it in the second half; of about " << int(pushed)
            << " pictures each, the victim saw " << victim_saw << " and the honest member "
            << honest_saw << "; leave " << leave_ms << " ms, clean-up " << cleanup_ms << " ms\n";

  if (kSanitized) {
    // Slower by far, and with memory of its own: only that the call goes on.
    EXPECT_GT(victim_saw, 0);
    EXPECT_GT(honest_saw, 0);
    return;
  }
  EXPECT_LE(growth_mb, flood.most_growth_mb);
  EXPECT_LE(late_growth_mb, flood.most_growth_mb / kSecondHalfNoiseDivisor);
  EXPECT_GE(victim_saw, kLeastShareWhileFlooded * pushed);
  EXPECT_GE(honest_saw, kLeastShareWhileFlooded * pushed);
  EXPECT_GE(leave_ms, 0);
  EXPECT_LE(leave_ms, kMostLeaveMs);
  EXPECT_GE(cleanup_ms, 0);
  EXPECT_LE(cleanup_ms, kMostLeaveMs);
}

INSTANTIATE_TEST_SUITE_P(Floods, HostileFlood, testing::ValuesIn(kFloods),
                         [](const testing::TestParamInfo<FloodCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace plax
