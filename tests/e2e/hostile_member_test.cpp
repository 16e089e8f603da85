// A meeting of a victim, an honest member and a hostile one, through a local plax-service. The
// victim and the honest member are plax-call; the hostile member floods them with well-formed
// datagrams that no honest client sends. Each flood must leave the victim's memory bounded and the
// call between the honest two going, pictures and sound both ways, and must not hold up their
// leave. Some must also leave the victim's CPU within reach of what it uses without the flood.
// Claims and acts of a hostile member that sends media of its own must leave every owner's
// pictures and sound with those who take them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "call_report.h"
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
// Of what each honest member hears, the other's tone, as in an undisturbed meeting of three.
constexpr double kLeastToneShare = 0.4;
// Points of one core that a flood may add to the victim's CPU. What the list floods cost differs
// from one machine of the same kind to another by half again and more: 16 to 17 points on one, 25
// to 31 on another with the same tree, where the calm call costs 30 on both. The bound leaves room
// for the slower of them.
constexpr double kMostAddedCpuPoints = 40;
// The stretch of the settled call without the flood that the victim's CPU is judged against.
constexpr auto kCalmTime = std::chrono::seconds(6);
constexpr int64_t kMostLeaveMs = 1000;
// What the victim may still grow over the flood's second half: allocator noise, well below what
// any of the floods adds in six seconds when nothing bounds it.
constexpr int64_t kSecondHalfNoiseDivisor = 8;

struct FloodCase {
  const char* name;
  int64_t most_growth_mb;  // Of the victim's resident memory, over the whole flood.
  // Long enough for a growth without end to show over the second half, short enough for CI.
  std::chrono::seconds flood_time;
  // Beside the pictures, the sound, the memory and the leave: the victim's CPU under the flood
  // against a calm stretch before it.
  bool judges_cpu = false;
};

// A member costs far more than anything else a flood makes, so its flood has the widest bound.
// The victim takes several seconds to set up the thousand members that it keeps, which must be
// over before the second half begins.
constexpr FloodCase kFloods[] = {
    {"members", 256, 20s},
    {"nacks", 64, 12s},
    {"frames", 64, 12s},
    {"streams", 64, 12s},
    {"takeover-honest", 64, 12s},
    {"takeover-victim", 64, 12s},
    {"subscriptions", 64, 12s, true},
    {"publications", 64, 12s, true},
};

void PrintTo(const FloodCase& flood, std::ostream* out) {
  *out << flood.name;
}

struct Sample {
  Clock::time_point at;
  int64_t resident_kb;
};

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

  // A plax-call member of the meeting that stays until it is interrupted; `flags` go after the
  // usual ones.
  std::unique_ptr<ChildProcess> join(uint64_t uid, std::vector<std::string> flags = {}) {
    const std::string id = std::to_string(uid);
    flags.insert(flags.begin(),
                 {test::built_program("plax-call").string(), "--settings", settings().string(),
                  "--channel", "e2e", "--uid", id, "--meeting", "--duration", "0", "--report",
                  report(uid).string(), "--data", (folder_ / ("data-" + id)).string(), "--quiet"});
    return std::make_unique<ChildProcess>(std::move(flags));
  }

  std::unique_ptr<ChildProcess> flood(const std::string& name, std::chrono::seconds calm) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        test::built_program("hostile-member").string(), "--settings", settings().string(),
        "--channel", "e2e", "--uid", std::to_string(kHostile), "--victim", std::to_string(kVictim),
        "--honest", std::to_string(kHonest), "--flood", name, "--ids-at-once",
        std::to_string(kFloodIds), "--calm", std::to_string(calm.count())});
  }

  // The hostile member with a claim flood, as the member `kHostile` of a meeting with `honest`.
  std::unique_ptr<ChildProcess> claim(const std::string& name, int claims, uint64_t honest) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        test::built_program("hostile-member").string(), "--settings", settings().string(),
        "--channel", "e2e", "--uid", std::to_string(kHostile), "--victim", std::to_string(kVictim),
        "--honest", std::to_string(honest), "--flood", name, "--claims", std::to_string(claims)});
  }

  // hostile-member as the member `uid`, with `flags` after the usual ones.
  std::unique_ptr<ChildProcess> hostile(uint64_t uid, std::vector<std::string> flags) {
    flags.insert(flags.begin(),
                 {test::built_program("hostile-member").string(), "--settings", settings().string(),
                  "--channel", "e2e", "--uid", std::to_string(uid), "--victim",
                  std::to_string(kVictim), "--honest", std::to_string(kHonest)});
    return std::make_unique<ChildProcess>(std::move(flags));
  }

  Json::Value read_report(uint64_t uid) const {
    return json::parse_object(test::read_file(report(uid))).value_or(Json::Value());
  }

 private:
  test::TempFolder folder_;
  std::unique_ptr<ChildProcess> service_;
};

// When the hostile member says that `mark` ("flood on at ", "calm on at "), on the steady clock.
std::optional<int64_t> said_at_ms(const ChildProcess& hostile, const std::string& mark) {
  const std::string output = hostile.output();
  const size_t at = output.find(mark);
  if (at == std::string::npos) return std::nullopt;
  return std::stoll(output.substr(at + mark.size()));
}

std::optional<int64_t> flood_start_ms(const ChildProcess& hostile) {
  return said_at_ms(hostile, "flood on at ");
}

class HostileFlood : public testing::TestWithParam<FloodCase> {};

TEST_P(HostileFlood, LeavesTheCallGoingAndTheVictimBounded) {
  const FloodCase flood = GetParam();
  HostileMeeting meeting;
  const auto victim = meeting.join(kVictim);
  const auto honest = meeting.join(kHonest);
  const auto hostile = meeting.flood(flood.name, flood.judges_cpu ? kCalmTime : 0s);
  std::optional<CpuReading> calm_cpu;
  if (flood.judges_cpu) {
    ASSERT_TRUE(
        test::wait_until([&] { return said_at_ms(*hostile, "calm on at ").has_value(); }, 90s))
        << hostile->output() << victim->output();
    calm_cpu = read_cpu(victim->pid());
  }
  ASSERT_TRUE(test::wait_until([&] { return flood_start_ms(*hostile).has_value(); }, 90s))
      << hostile->output() << victim->output();
  const int64_t flood_on_ms = *flood_start_ms(*hostile);
  const std::optional<CpuReading> flood_cpu = read_cpu(victim->pid());

  std::vector<Sample> samples;
  for (const auto end = Clock::now() + flood.flood_time; Clock::now() < end;) {
    if (const auto kb = test::resident_kb(victim->pid())) samples.push_back({Clock::now(), *kb});
    std::this_thread::sleep_for(kSamplePeriod);
  }
  const std::optional<CpuReading> end_cpu = read_cpu(victim->pid());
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
  const double victim_heard = tone_share(victim_report, kHonest);
  const double honest_heard = tone_share(honest_report, kVictim);
  const int64_t flooded_ms = (to_s - from_s) * 1000;
  const int64_t victim_heard_ms = tone_ms_between(victim_report, kHonest, from_s, to_s);
  const int64_t honest_heard_ms = tone_ms_between(honest_report, kVictim, from_s, to_s);
  std::cout << flood.name << ": of " << flooded_ms << " ms, the victim heard the honest tone for "
            << victim_heard_ms << " and the honest member the victim's for " << honest_heard_ms
            << "; of all they heard, the victim's share of the honest tone was " << victim_heard
            << " and the honest member's of the victim's " << honest_heard << "\n";
  std::optional<double> calm_points, flooded_points;
  if (flood.judges_cpu && calm_cpu && flood_cpu && end_cpu) {
    calm_points = cpu_points(*calm_cpu, *flood_cpu);
    flooded_points = cpu_points(*flood_cpu, *end_cpu);
    std::cout << flood.name << ": the victim's CPU was " << *calm_points
              << " points of a core before the flood and " << *flooded_points << " under it\n";
  }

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
  EXPECT_GE(victim_heard, kLeastToneShare);
  EXPECT_GE(honest_heard, kLeastToneShare);
  EXPECT_GE(victim_heard_ms, kLeastShareWhileFlooded * double(flooded_ms));
  EXPECT_GE(honest_heard_ms, kLeastShareWhileFlooded * double(flooded_ms));
  if (flood.judges_cpu) {
    ASSERT_TRUE(calm_points && flooded_points) << "the victim was gone before the flood ended";
    EXPECT_LE(*flooded_points, *calm_points + kMostAddedCpuPoints);
  }
}

INSTANTIATE_TEST_SUITE_P(Floods, HostileFlood, testing::ValuesIn(kFloods),
                         [](const testing::TestParamInfo<FloodCase>& info) {
                           // A test's name has no dashes.
                           std::string name = info.param.name;
                           std::ranges::replace(name, '-', '_');
                           return name;
                         });

// Claims: the hostile member publishes as its own the streams that others will have, before they
// come. The relay numbers server uids in login order, so the streams of the next logins are easy
// to guess, and a lower uid's list is applied first. The relay still routes each stream's media
// from its owner only, and that owner must be seen and heard.

// A member that joins once the meeting of the other two is under way.
constexpr uint64_t kLateMember = 5;
// From the last join until the pictures are judged: subscriptions and the first key frames.
constexpr auto kClaimSettling = 3s;
constexpr auto kClaimJudged = 8s;
// plax-call's relogin, so many seconds into its call, stops its video for a while.
constexpr int kReloginAfterS = 1;
constexpr auto kReloginSettling = 6s;

enum class Afterwards { kNothing, kLateMemberJoins, kHonestRelogsIn, kHonestRejoins };

struct ClaimCase {
  const char* name;
  const char* flood;  // hostile-member's claim flood
  int claims;         // Of claim-next: the next logins whose streams it publishes.
  uint64_t honest;    // The uid of the honest member; a copy is made by a lower one.
  bool honest_first;  // Whose login follows the hostile member's.
  Afterwards afterwards = Afterwards::kNothing;
};

// The late member's and the rejoining member's server uids are among the eight claimed; the copy
// is made by the hostile member's uid 3 of the honest member's 4.
constexpr ClaimCase kClaims[] = {
    {"next-four-victim-first", "claim-next", 4, kHonest, false},
    {"next-four-honest-first", "claim-next", 4, kHonest, true},
    {"copy-before-the-victim", "copy-honest", 0, 4, true},
    {"next-eight-then-a-late-member", "claim-next", 8, kHonest, false,
     Afterwards::kLateMemberJoins},
    {"next-four-and-a-relogin", "claim-next", 4, kHonest, false, Afterwards::kHonestRelogsIn},
    {"next-eight-and-a-rejoin", "claim-next", 8, kHonest, false, Afterwards::kHonestRejoins},
};

void PrintTo(const ClaimCase& claim, std::ostream* out) {
  *out << claim.name;
}

// How often the hostile member has said `mark` ("member 2 publishes at ").
int times_said(const ChildProcess& hostile, const std::string& mark) {
  const std::string output = hostile.output();
  int times = 0;
  for (size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1)) {
    ++times;
  }
  return times;
}

std::string publishes(uint64_t uid) {
  return "member " + std::to_string(uid) + " publishes at ";
}

// What the members of one meeting reported, and the whole seconds of the steady clock over which
// they are judged.
struct ClaimedMeeting {
  int64_t from_s = 0;
  int64_t to_s = 0;
  Json::Value victim;
  Json::Value honest;
};

// Plays the row's meeting, with the hostile member's claim or, for a measure without it, with
// none. Fails the test where the meeting does not come about.
void play(const ClaimCase& row, bool claiming, ClaimedMeeting& played) {
  HostileMeeting meeting;
  const auto hostile =
      meeting.claim(claiming ? row.flood : "claim-next", claiming ? row.claims : 0, row.honest);
  const auto said = [&](const std::string& mark, int times) {
    return test::wait_until([&] { return times_said(*hostile, mark) >= times; }, 60s);
  };
  const auto joined = [&](uint64_t uid, const std::vector<std::string>& flags = {}) {
    const int before = times_said(*hostile, publishes(uid));
    auto member = meeting.join(uid, flags);
    EXPECT_TRUE(said(publishes(uid), before + 1)) << hostile->output() << member->output();
    return member;
  };
  const std::vector<std::string> honest_flags =
      row.afterwards == Afterwards::kHonestRelogsIn
          ? std::vector<std::string>{"--relogin", std::to_string(kReloginAfterS)}
          : std::vector<std::string>{};

  // A claim of the next logins' streams stands before anyone comes; a copy is made of the honest
  // member's list once it publishes, and before the victim comes.
  if (!claiming || row.flood == std::string("claim-next")) {
    ASSERT_TRUE(said("flood on at ", 1)) << hostile->output();
  }
  std::unique_ptr<ChildProcess> victim, honest, late;
  if (row.honest_first) {
    honest = joined(row.honest, honest_flags);
    ASSERT_TRUE(said("flood on at ", 1)) << hostile->output();
    victim = joined(kVictim);
  } else {
    victim = joined(kVictim);
    honest = joined(row.honest, honest_flags);
  }
  auto judged_from = Clock::now() + kClaimSettling;
  if (row.afterwards == Afterwards::kLateMemberJoins) {
    std::this_thread::sleep_until(judged_from);
    late = joined(kLateMember);
    judged_from = Clock::now() + kClaimSettling;
  } else if (row.afterwards == Afterwards::kHonestRelogsIn) {
    judged_from = Clock::now() + kReloginSettling;
  } else if (row.afterwards == Afterwards::kHonestRejoins) {
    std::this_thread::sleep_until(judged_from);
    honest->send_signal(SIGINT);
    EXPECT_EQ(honest->wait(60s).value_or(-1), 0) << honest->output();
    EXPECT_TRUE(said("member " + std::to_string(row.honest) + " withdraws at ", 1))
        << hostile->output();
    honest = joined(row.honest);
    judged_from = Clock::now() + kClaimSettling;
  }
  std::this_thread::sleep_until(judged_from + kClaimJudged);

  for (ChildProcess* member : {late.get(), honest.get(), victim.get()}) {
    if (!member) continue;
    member->send_signal(SIGINT);
    EXPECT_EQ(member->wait(60s).value_or(-1), 0) << member->output();
  }
  hostile->send_signal(SIGINT);
  EXPECT_EQ(hostile->wait(10s).value_or(-1), 0) << hostile->output();

  const int64_t judged_from_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(judged_from.time_since_epoch()).count();
  played.from_s = judged_from_ms / 1000 + 1;
  played.to_s = (judged_from_ms + kClaimJudged / 1ms) / 1000;
  played.victim = meeting.read_report(kVictim);
  played.honest = meeting.read_report(row.honest);
}

class HostileClaim : public testing::TestWithParam<ClaimCase> {};

TEST_P(HostileClaim, LeavesEveryOwnerSeenAndHeard) {
  const ClaimCase row = GetParam();
  // What the victim gets of a late member without the claim, as the measure of what it must get
  // with it.
  std::optional<int> late_unclaimed;
  if (row.afterwards == Afterwards::kLateMemberJoins && !kSanitized) {
    ClaimedMeeting unclaimed;
    ASSERT_NO_FATAL_FAILURE(play(row, false, unclaimed));
    late_unclaimed =
        pictures_between(unclaimed.victim, kLateMember, unclaimed.from_s, unclaimed.to_s);
  }
  ClaimedMeeting played;
  ASSERT_NO_FATAL_FAILURE(play(row, true, played));

  const double pushed = double(played.to_s - played.from_s) * kPicturesPerSecond;
  const int64_t judged_ms = (played.to_s - played.from_s) * 1000;
  const int victim_saw = pictures_between(played.victim, row.honest, played.from_s, played.to_s);
  const int honest_saw = pictures_between(played.honest, kVictim, played.from_s, played.to_s);
  const int64_t victim_heard_ms =
      tone_ms_between(played.victim, row.honest, played.from_s, played.to_s);
  const int64_t honest_heard_ms =
      tone_ms_between(played.honest, kVictim, played.from_s, played.to_s);
  std::cout << row.name << ": of about " << int(pushed) << " pictures each, the victim saw "
            << victim_saw << " and the honest member " << honest_saw << "; of " << judged_ms
            << " ms, the victim heard the honest tone for " << victim_heard_ms
            << " and the honest member the victim's for " << honest_heard_ms << "\n";
  std::optional<int> late_saw;
  if (row.afterwards == Afterwards::kLateMemberJoins) {
    late_saw = pictures_between(played.victim, kLateMember, played.from_s, played.to_s);
    std::cout << row.name << ": the victim saw " << *late_saw << " pictures of the late member";
    if (late_unclaimed) std::cout << ", against " << *late_unclaimed << " without the claim";
    std::cout << "\n";
  }
  if (row.afterwards == Afterwards::kHonestRelogsIn) {
    EXPECT_EQ(json::get<int>(played.honest, "logins"), 2);
  }

  if (kSanitized) {
    EXPECT_GT(victim_saw, 0);
    EXPECT_GT(honest_saw, 0);
    if (late_saw) {
      EXPECT_GT(*late_saw, 0);
    }
    return;
  }
  EXPECT_GE(victim_saw, kLeastShareWhileFlooded * pushed);
  EXPECT_GE(honest_saw, kLeastShareWhileFlooded * pushed);
  EXPECT_GE(victim_heard_ms, kLeastShareWhileFlooded * double(judged_ms));
  EXPECT_GE(honest_heard_ms, kLeastShareWhileFlooded * double(judged_ms));
  if (late_saw && late_unclaimed) {
    EXPECT_GE(*late_saw, kLeastShareWhileFlooded * *late_unclaimed);
  }
}

INSTANTIATE_TEST_SUITE_P(Claims, HostileClaim, testing::ValuesIn(kClaims),
                         [](const testing::TestParamInfo<ClaimCase>& info) {
                           std::string name = info.param.name;
                           std::ranges::replace(name, '-', '_');
                           return name;
                         });

// Media: the hostile member sends real media of its own, well-formed, a picture and a tone of about
// 15 KB/s, under streams published as its own, and beside them names the victim's streams: in
// retransmissions that carry copies of its own packets, or in its lists while its media comes; in
// some rows a second login of it helps. Each row plays its meeting twice, once with a member that
// only watches in place of the hostile one; of what the honest member got of the victim then, it
// must still get most, pictures of the layer it takes and sound, and leave within a second.

// Watches who publishes in both meetings of a row; it publishes nothing itself and sends no media.
constexpr uint64_t kWatcher = 9;
// A second login of the hostile member, which announces a stream in the hostile member's range, so
// that the relay sends the hostile member's media on it to whoever subscribes to it.
constexpr uint64_t kSecondLogin = 4;
// A third login, which announces the second login's own stream for a while.
constexpr uint64_t kThirdLogin = 5;
constexpr int kThirdLoginWithdrawsAfterS = 3;
constexpr auto kMediaSettling = 3s;
constexpr auto kMediaJudged = 6s;
// The victim's camera, in seconds into its call: off once the others are in, and on again.
constexpr int kCameraOffAtS = 4;
constexpr int kCameraOffForS = 2;
// plax-call's picture, and the height below which it is the smallest layer's.
constexpr int kFullHeight = 240;
// The PLAXChatVideoLayer of 180 lines.
constexpr int kSmallestLayer = 2;

enum class HostileJoins { kFirst, kLate };
enum class VictimDoes { kStays, kRejoins, kPausesItsCamera };

struct MediaCase {
  const char* name;
  const char* act;  // hostile-member's flood
  double pictures_per_second = 15;
  HostileJoins joins = HostileJoins::kFirst;
  VictimDoes victim_does = VictimDoes::kStays;
  // The victim sends two layers, and the honest member takes its smallest only.
  bool smallest_layer = false;
  // The hostile member's second login takes part too.
  bool second_login = false;
  // The second login names the victim's list beside its stream.
  bool second_login_copies = false;
  // The second login sends media of its own, which a third login's stream brings for a while; the
  // meeting is judged once the third login has withdrawn it.
  bool third_login = false;
  int camera_off_at_s = kCameraOffAtS;
  int camera_off_for_s = kCameraOffForS;
  // The copy of the victim's list comes so long after the victim publishes.
  int copy_after_s = 0;
  // Small video datagrams a second beside the hostile member's pictures.
  int small_video_per_second = 0;
};

constexpr MediaCase kMediaActs[] = {
    {"rtx-with-a-claim-before-the-victim", "rtx-claim"},
    {"rtx-without-a-claim", "rtx"},
    {"rtx-across-the-victims-rejoin", "rtx", 15, HostileJoins::kFirst, VictimDoes::kRejoins},
    {"rtx-joining-late-with-numbers-ahead", "rtx-ahead", 15, HostileJoins::kLate},
    {"copy-of-the-victims-list-at-30-fps", "copy-victim", 30},
    {"named-low-stream-with-low-as-high", "low-as-high", 15, HostileJoins::kFirst,
     VictimDoes::kStays, true},
    {"camera-off-and-on-under-a-named-list", "name-victim", 15, HostileJoins::kFirst,
     VictimDoes::kPausesItsCamera, true},
    {"copy-at-once-beside-a-second-login", "copy-victim-at-once", 30, HostileJoins::kFirst,
     VictimDoes::kStays, false, true},
    {"copy-after-settling-beside-a-second-login", "withdraw-then-copy-victim", 30,
     HostileJoins::kFirst, VictimDoes::kStays, false, true},
    {.name = "copy-at-once-across-a-camera-pause-beside-a-second-login",
     .act = "copy-victim-at-once",
     .pictures_per_second = 30,
     .victim_does = VictimDoes::kPausesItsCamera,
     .second_login = true,
     .second_login_copies = true,
     .camera_off_at_s = 6,
     .camera_off_for_s = 4},
    {.name = "copy-later-across-a-camera-pause-beside-a-second-login",
     .act = "copy-victim-at-once",
     .pictures_per_second = 30,
     .victim_does = VictimDoes::kPausesItsCamera,
     .second_login = true,
     .second_login_copies = true,
     .camera_off_at_s = 6,
     .camera_off_for_s = 4,
     .copy_after_s = 2},
    {.name = "copy-during-a-camera-pause-beside-a-second-login",
     .act = "copy-victim-at-once",
     .pictures_per_second = 30,
     .victim_does = VictimDoes::kPausesItsCamera,
     .second_login = true,
     .camera_off_at_s = 6,
     .camera_off_for_s = 4,
     .copy_after_s = 7},
    {.name = "copy-at-once-beside-three-logins-and-small-video",
     .act = "copy-victim-at-once",
     .pictures_per_second = 5,
     .second_login = true,
     .third_login = true,
     .small_video_per_second = 200},
};

void PrintTo(const MediaCase& row, std::ostream* out) {
  *out << row.name;
}

// What the honest member got of the victim in one meeting's judged seconds.
struct Received {
  int pictures = 0;
  int64_t tone_ms = 0;
  int64_t judged_ms = 0;
  int most_height = 0;  // Of the victim's pictures over the whole call.
  int64_t leave_ms = -1;
};

std::vector<std::string> victim_flags(const MediaCase& row) {
  std::vector<std::string> flags;
  if (row.smallest_layer) flags.push_back("--simulcast");
  if (row.victim_does == VictimDoes::kPausesItsCamera) {
    flags.insert(flags.end(), {"--camera-off", std::to_string(row.camera_off_at_s) + ":" +
                                                   std::to_string(row.camera_off_for_s)});
  }
  return flags;
}

std::vector<std::string> honest_flags(const MediaCase& row) {
  if (!row.smallest_layer) return {};
  return {"--layer", std::to_string(kVictim) + ":" + std::to_string(kSmallestLayer)};
}

// Plays the row's meeting, with the hostile member or without it. Fails the test where the
// meeting does not come about.
void play(const MediaCase& row, bool hostile_too, Received& received) {
  HostileMeeting meeting;
  const auto watcher = meeting.hostile(kWatcher, {"--flood", "claim-next", "--claims", "0"});
  const auto said = [](const ChildProcess& process, const std::string& mark, int times) {
    return test::wait_until([&] { return times_said(process, mark) >= times; }, 60s);
  };
  ASSERT_TRUE(said(*watcher, "flood on at ", 1)) << watcher->output();
  const auto joined = [&](uint64_t uid, const std::vector<std::string>& flags) {
    const int before = times_said(*watcher, publishes(uid));
    auto member = meeting.join(uid, flags);
    EXPECT_TRUE(said(*watcher, publishes(uid), before + 1))
        << watcher->output() << member->output();
    return member;
  };
  std::unique_ptr<ChildProcess> hostile, second_login, third_login;
  const auto hostile_joins = [&] {
    hostile = meeting.hostile(kHostile,
                              {"--flood", row.act, "--fps", std::to_string(row.pictures_per_second),
                               "--copy-after", std::to_string(row.copy_after_s), "--small-video",
                               std::to_string(row.small_video_per_second)});
    EXPECT_TRUE(said(*hostile, "media on at ", 1)) << hostile->output();
    if (!row.second_login) return;
    second_login = meeting.hostile(
        kSecondLogin,
        {"--flood", "second-login", "--partner", std::to_string(kHostile), "--copies",
         row.second_login_copies ? "1" : "0", "--own-media", row.third_login ? "1" : "0"});
    EXPECT_TRUE(said(*second_login, "flood on at ", 1)) << second_login->output();
    if (!row.third_login) return;
    third_login = meeting.hostile(
        kThirdLogin, {"--flood", "third-login", "--partner", std::to_string(kSecondLogin),
                      "--withdraw-after", std::to_string(kThirdLoginWithdrawsAfterS)});
    EXPECT_TRUE(said(*third_login, "flood on at ", 1)) << third_login->output();
  };

  if (hostile_too && row.joins == HostileJoins::kFirst) hostile_joins();
  auto victim = joined(kVictim, victim_flags(row));
  const auto victim_in = Clock::now();
  auto honest = joined(kHonest, honest_flags(row));
  if (hostile_too && row.joins == HostileJoins::kLate) {
    std::this_thread::sleep_for(kMediaSettling);
    hostile_joins();
  }
  if (hostile) {
    EXPECT_TRUE(said(*hostile, "flood on at ", 1)) << hostile->output();
  }
  auto judged_from = Clock::now() + kMediaSettling;
  if (row.victim_does == VictimDoes::kRejoins) {
    std::this_thread::sleep_until(judged_from);
    victim->send_signal(SIGINT);
    EXPECT_EQ(victim->wait(60s).value_or(-1), 0) << victim->output();
    EXPECT_TRUE(said(*watcher, "member " + std::to_string(kVictim) + " withdraws at ", 1))
        << watcher->output();
    victim = joined(kVictim, victim_flags(row));
    judged_from = Clock::now() + kMediaSettling;
  } else if (row.victim_does == VictimDoes::kPausesItsCamera) {
    // Its call counts from its login, which its publication follows.
    judged_from =
        std::max(judged_from, victim_in + std::chrono::seconds(row.camera_off_at_s) +
                                  std::chrono::seconds(row.camera_off_for_s) + kMediaSettling);
  }
  if (third_login) {
    EXPECT_TRUE(said(*third_login, "withdrawn at ", 1)) << third_login->output();
    judged_from = std::max(judged_from, Clock::now() + kMediaSettling);
  }
  std::this_thread::sleep_until(judged_from + kMediaJudged);

  for (ChildProcess* member : {honest.get(), victim.get()}) {
    member->send_signal(SIGINT);
    EXPECT_EQ(member->wait(60s).value_or(-1), 0) << member->output();
  }
  for (ChildProcess* other :
       {hostile.get(), second_login.get(), third_login.get(), watcher.get()}) {
    if (!other) continue;
    other->send_signal(SIGINT);
    EXPECT_EQ(other->wait(10s).value_or(-1), 0) << other->output();
  }

  const int64_t judged_from_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(judged_from.time_since_epoch()).count();
  const int64_t from_s = judged_from_ms / 1000 + 1;
  const int64_t to_s = (judged_from_ms + kMediaJudged / 1ms) / 1000;
  const Json::Value report = meeting.read_report(kHonest);
  received.pictures = pictures_between(report, kVictim, from_s, to_s);
  received.tone_ms = tone_ms_between(report, kVictim, from_s, to_s);
  received.judged_ms = (to_s - from_s) * 1000;
  received.most_height = report["pictures"][std::to_string(kVictim)]["most_height"].asInt();
  received.leave_ms = json::get<int64_t>(report, "leave_ms", -1);
}

class HostileMedia : public testing::TestWithParam<MediaCase> {};

TEST_P(HostileMedia, LeavesTheVictimSeenAndHeard) {
  const MediaCase row = GetParam();
  // Under a sanitizer the meeting without the hostile member is not measured, for time.
  std::optional<Received> calm;
  if (!kSanitized) {
    ASSERT_NO_FATAL_FAILURE(play(row, false, calm.emplace()));
  }
  Received acted;
  ASSERT_NO_FATAL_FAILURE(play(row, true, acted));

  std::cout << row.name << ": of " << acted.judged_ms << " ms, the honest member got "
            << acted.pictures << " pictures of the victim up to " << acted.most_height
            << " lines high, and its tone for " << acted.tone_ms << " ms";
  if (calm) {
    std::cout << ", against " << calm->pictures << " pictures up to " << calm->most_height
              << " lines and " << calm->tone_ms << " ms without the hostile member";
  }
  std::cout << "; leave " << acted.leave_ms << " ms\n";

  if (kSanitized) {
    EXPECT_GT(acted.pictures, 0);
    EXPECT_GT(acted.tone_ms, 0);
    return;
  }
  ASSERT_GT(calm->pictures, 0);
  ASSERT_GT(calm->tone_ms, 0);
  // Of the layer that the honest member takes, in both meetings.
  if (row.smallest_layer) {
    EXPECT_LT(calm->most_height, kFullHeight);
    EXPECT_LT(acted.most_height, kFullHeight);
  }
  EXPECT_GE(acted.pictures, kLeastShareWhileFlooded * calm->pictures);
  EXPECT_GE(acted.tone_ms, kLeastShareWhileFlooded * double(calm->tone_ms));
  EXPECT_GE(acted.leave_ms, 0);
  EXPECT_LE(acted.leave_ms, kMostLeaveMs);
}

INSTANTIATE_TEST_SUITE_P(Media, HostileMedia, testing::ValuesIn(kMediaActs),
                         [](const testing::TestParamInfo<MediaCase>& info) {
                           std::string name = info.param.name;
                           std::ranges::replace(name, '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace plax
