// Calls in which a hostile relay stands between one member and the service's relay and adds
// control datagrams of its own. Each pattern runs twice, without the injection and with it, and
// the member must do with it about as well as without: it goes on seeing the other member, keeps
// its memory, leaves in time and sends no more than a relay or a peer is owed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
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

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ChildProcess;

constexpr uint64_t kVictim = 1;
constexpr uint64_t kOther = 2;
// The injection begins 3 s after the victim's first datagram, and is measured over the window.
constexpr int kDurationS = 8;
constexpr int64_t kWindowMs = 4000;
constexpr int64_t kKeepAlivePeriodMs = 2000;
// Of the pictures that a member sees without the injection, what it must see with it.
constexpr double kLeastPictureShare = 0.8;
// And of the sound that it hears.
constexpr double kLeastSoundShare = 0.8;
// A punch goes to each of a peer's addresses that are kept (8), to its public address and to
// where its own punch came from, five times a second while punching runs.
constexpr double kMostPunchesPerSecond = (8 + 2) * 5;
// What a flood of changed echoes may add to the victim's sending over the window, whatever the
// echoes say: what one running round sends to the addresses kept, 8 every 200 ms, and one firing
// more at the window's edge.
constexpr double kMostEchoPunches = 8 * (kWindowMs / 200 + 1);

// Under a sanitizer resident memory says nothing of what the member keeps.
constexpr bool kMemoryIsOurs = !plax::test::kSanitized;

struct Pattern {
  const char* name;
  bool meeting;
  bool p2p;
  double most_growth_mb;
};

void PrintTo(const Pattern& pattern, std::ostream* out) {
  *out << pattern.name;
}

// One line of the relay's figures; see hostile_relay.cpp.
struct Figures {
  int64_t ms = 0;
  uint64_t to_relay = 0;
  uint64_t logins = 0;
  uint64_t sinks = 0;
  uint64_t injected = 0;
  uint64_t bytes = 0;  // To the relay.
  uint64_t hearts = 0;
};

// How the two members call, beside the pattern.
struct CallFlags {
  bool audio_only = false;
  std::vector<std::string> victim_flags;
};

struct Outcome {
  int pictures_seen_by_victim = 0;
  int pictures_seen_by_other = 0;
  double sound_heard_by_victim = 0;  // Seconds.
  double sound_heard_by_other = 0;
  double growth_mb = 0;
  double seconds_past_duration = 0;  // From the start of plax-call to its end, beyond its duration.
  int64_t leave_ms = -1;             // Of the victim, as it reports them.
  int64_t cleanup_ms = -1;
  Figures at_start, at_end;  // Of the window.

  // To the relay, and to the addresses that the echoes chose. Media may move from the direct
  // path to the relay while punching starts again, so only the second tells what the echoes add.
  double per_second(uint64_t Figures::*count) const {
    return double(at_end.*count - at_start.*count) * 1000.0 / double(at_end.ms - at_start.ms);
  }
};

std::vector<Figures> figures_in(const std::string& output) {
  std::vector<Figures> figures;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    Figures read;
    if (std::sscanf(line.c_str(), "stats %ld %lu %lu %lu %lu %lu %lu", &read.ms, &read.to_relay,
                    &read.logins, &read.sinks, &read.injected, &read.bytes, &read.hearts) == 7) {
      figures.push_back(read);
    }
  }
  return figures;
}

int pictures_of(const Json::Value& report, uint64_t uid) {
  return json::get<int>(json::member(json::member(report, "pictures"), std::to_string(uid)),
                        "numbered");
}

Outcome run_call(const Pattern& pattern, bool inject, const CallFlags& flags = {}) {
  const test::TempFolder folder;
  const auto settings = folder / "server.json";
  std::vector<std::string> command = {test::built_program("hostile-relay").string(),
                                      "--settings-out",
                                      settings.string(),
                                      "--channel",
                                      "hostile",
                                      "--victim",
                                      std::to_string(kVictim),
                                      "--pattern",
                                      inject ? pattern.name : "none"};
  if (pattern.p2p) command.push_back("--p2p");
  ChildProcess relay(command);
  EXPECT_TRUE(test::wait_until([&] { return std::filesystem::exists(settings); }))
      << relay.output();

  const auto report = [&](uint64_t uid) { return folder / ("report-" + std::to_string(uid)); };
  const auto join = [&](uint64_t uid) {
    std::vector<std::string> call = {test::built_program("plax-call").string(),
                                     "--settings",
                                     settings.string(),
                                     "--channel",
                                     "hostile",
                                     "--uid",
                                     std::to_string(uid),
                                     "--duration",
                                     std::to_string(kDurationS),
                                     "--report",
                                     report(uid).string(),
                                     "--data",
                                     (folder / ("data-" + std::to_string(uid))).string(),
                                     "--quiet"};
    if (pattern.meeting) call.push_back("--meeting");
    if (flags.audio_only) call.push_back("--audio");
    if (uid == kVictim) {
      call.insert(call.end(), flags.victim_flags.begin(), flags.victim_flags.end());
    }
    return std::make_unique<ChildProcess>(call);
  };
  const auto started = Clock::now();
  auto victim = join(kVictim);
  auto other = join(kOther);

  Outcome outcome;
  double start_mb = 0, most_mb = 0;
  std::optional<int> exit_code;
  while (!(exit_code = victim->wait(20ms))) {
    const auto figures = figures_in(relay.output());
    const double now_mb = double(test::resident_kb(victim->pid()).value_or(0)) / 1024;
    if (!figures.empty() && figures.back().ms < 0) start_mb = now_mb;
    most_mb = std::max(most_mb, now_mb);
  }
  outcome.seconds_past_duration =
      std::chrono::duration<double>(Clock::now() - started).count() - kDurationS;
  outcome.growth_mb = most_mb - start_mb;
  EXPECT_EQ(exit_code, 0) << victim->output();
  EXPECT_EQ(other->wait(60s), 0) << other->output();

  for (const Figures& figures : figures_in(relay.output())) {
    // The line of the round in which the injection began may already count its first datagram.
    if (figures.ms < 0) outcome.at_start = figures;
    if (figures.ms <= kWindowMs) outcome.at_end = figures;
  }
  EXPECT_GE(outcome.at_end.ms, kWindowMs - 200) << relay.output();
  const auto read = [&](uint64_t uid) {
    return json::parse_object(test::read_file(report(uid))).value_or(Json::Value());
  };
  const Json::Value victim_report = read(kVictim);
  outcome.pictures_seen_by_victim = pictures_of(victim_report, kOther);
  outcome.leave_ms = json::get<int64_t>(victim_report, "leave_ms", -1);
  outcome.cleanup_ms = json::get<int64_t>(victim_report, "cleanup_ms", -1);
  const Json::Value other_report = read(kOther);
  outcome.pictures_seen_by_other = pictures_of(other_report, kVictim);
  outcome.sound_heard_by_victim = json::get<double>(victim_report, "audio_seconds");
  outcome.sound_heard_by_other = json::get<double>(other_report, "audio_seconds");
  return outcome;
}

class HostileRelayTest : public testing::TestWithParam<Pattern> {};

INSTANTIATE_TEST_SUITE_P(Patterns, HostileRelayTest,
                         testing::Values(Pattern{"members", true, false, 256},
                                         Pattern{"login", true, false, 64},
                                         Pattern{"relogin", false, false, 64},
                                         Pattern{"echo", false, true, 64},
                                         Pattern{"address", false, false, 64},
                                         Pattern{"address_meeting", true, false, 64},
                                         Pattern{"stranger", false, false, 64}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(HostileRelayTest, TheVictimGoesOnAsWithAnHonestRelay) {
  const Pattern& pattern = GetParam();
  const Outcome honest = run_call(pattern, false);
  const Outcome hostile = run_call(pattern, true);
  std::printf(
      "%s: pictures %d/%d then %d/%d, growth %.0f then %.0f MB, %.1f then %.1f s past "
      "the duration, %.0f then %.0f datagrams/s to the relay, %.0f to chosen addresses, "
      "%lu then %lu logins, %lu injected, leave %ld ms, clean-up %ld ms\n",
      pattern.name, honest.pictures_seen_by_victim, honest.pictures_seen_by_other,
      hostile.pictures_seen_by_victim, hostile.pictures_seen_by_other, honest.growth_mb,
      hostile.growth_mb, honest.seconds_past_duration, hostile.seconds_past_duration,
      honest.per_second(&Figures::to_relay), hostile.per_second(&Figures::to_relay),
      hostile.per_second(&Figures::sinks), honest.at_end.logins - honest.at_start.logins,
      hostile.at_end.logins - hostile.at_start.logins,
      hostile.at_end.injected - hostile.at_start.injected, long(hostile.leave_ms),
      long(hostile.cleanup_ms));

  std::printf("%s: sound %.1f/%.1f then %.1f/%.1f s\n", pattern.name, honest.sound_heard_by_victim,
              honest.sound_heard_by_other, hostile.sound_heard_by_victim,
              hostile.sound_heard_by_other);

  EXPECT_GT(hostile.at_end.injected, hostile.at_start.injected);
  EXPECT_GE(hostile.pictures_seen_by_victim, kLeastPictureShare * honest.pictures_seen_by_victim);
  EXPECT_GE(hostile.pictures_seen_by_other, kLeastPictureShare * honest.pictures_seen_by_other);
  EXPECT_GE(hostile.sound_heard_by_victim, kLeastSoundShare * honest.sound_heard_by_victim);
  EXPECT_GE(hostile.sound_heard_by_other, kLeastSoundShare * honest.sound_heard_by_other);
  if (kMemoryIsOurs) {
    EXPECT_LE(hostile.growth_mb - honest.growth_mb, pattern.most_growth_mb);
  }
  // With the injection still on, the leave and the clean-up take a second each at most.
  EXPECT_LE(hostile.seconds_past_duration, honest.seconds_past_duration + 2);
  EXPECT_GE(hostile.leave_ms, 0);
  EXPECT_GE(hostile.cleanup_ms, 0);
  if (!test::kSanitized) {
    EXPECT_LE(hostile.leave_ms, 1000);
    EXPECT_LE(hostile.cleanup_ms, 1000);
  }
  // The victim's media goes to the other member directly or through the relay, as many datagrams
  // either way; what the echoes add beyond it goes to the addresses that they chose.
  EXPECT_LE(double(hostile.at_end.sinks - hostile.at_start.sinks), kMostEchoPunches);
  // A call that may go direct moves its media to the relay while echoes void the direct path: it
  // may send the relay as much as the same call that never punches.
  Pattern relay_only = pattern;
  relay_only.p2p = false;
  const Outcome relayed = pattern.p2p ? run_call(relay_only, false) : honest;
  if (pattern.p2p) {
    std::printf("%s: %.0f datagrams/s to the relay without punching\n", pattern.name,
                relayed.per_second(&Figures::to_relay));
  }
  EXPECT_LE(hostile.per_second(&Figures::to_relay),
            relayed.per_second(&Figures::to_relay) * 1.1 + kMostPunchesPerSecond);
  EXPECT_LE(hostile.at_end.logins - hostile.at_start.logins,
            honest.at_end.logins - honest.at_start.logins + kWindowMs / kKeepAlivePeriodMs + 1);
}

// The peer echoes until our media reaches it, and again after each of its logins; a relay that
// repeats one of its echoes asks nothing new. What the victim answered to each repeat would show
// at once in a call that goes direct, where the relay carries only what keeps the call up, and in
// the heartbeats of a member muted in an audio call.
struct RepeatRow {
  const char* name;
  bool p2p;
  CallFlags flags;
};

void PrintTo(const RepeatRow& row, std::ostream* out) {
  *out << row.name;
}

class RepeatedEchoTest : public testing::TestWithParam<RepeatRow> {};

INSTANTIATE_TEST_SUITE_P(Calls, RepeatedEchoTest,
                         testing::Values(RepeatRow{"direct_video_call", true, {}},
                                         RepeatRow{
                                             "muted_audio_call",
                                             false,
                                             {.audio_only = true, .victim_flags = {"--mute"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(RepeatedEchoTest, ThePeersEchoRepeatedThroughTheRelayLeavesOurHeartbeatsAtTheirPeriod) {
  const RepeatRow& row = GetParam();
  const Pattern repeat{"repeat", false, row.p2p, 64};
  const Outcome honest = run_call(repeat, false, row.flags);
  const Outcome hostile = run_call(repeat, true, row.flags);
  const auto hearts = [](const Outcome& outcome) {
    return outcome.at_end.hearts - outcome.at_start.hearts;
  };
  std::printf(
      "%s: %.0f then %.0f bytes/s to the relay, %lu then %lu heartbeats, %lu injected, pictures "
      "%d/%d then %d/%d, sound %.1f/%.1f then %.1f/%.1f s\n",
      row.name, honest.per_second(&Figures::bytes), hostile.per_second(&Figures::bytes),
      hearts(honest), hearts(hostile), hostile.at_end.injected - hostile.at_start.injected,
      honest.pictures_seen_by_victim, honest.pictures_seen_by_other,
      hostile.pictures_seen_by_victim, hostile.pictures_seen_by_other, honest.sound_heard_by_victim,
      honest.sound_heard_by_other, hostile.sound_heard_by_victim, hostile.sound_heard_by_other);
  EXPECT_GE(hostile.at_end.injected - hostile.at_start.injected, uint64_t(kWindowMs / 10));
  EXPECT_GE(hostile.pictures_seen_by_victim, kLeastPictureShare * honest.pictures_seen_by_victim);
  EXPECT_GE(hostile.pictures_seen_by_other, kLeastPictureShare * honest.pictures_seen_by_other);
  EXPECT_GE(hostile.sound_heard_by_victim, kLeastSoundShare * honest.sound_heard_by_victim);
  EXPECT_GE(hostile.sound_heard_by_other, kLeastSoundShare * honest.sound_heard_by_other);
  EXPECT_LE(hostile.per_second(&Figures::bytes), 1.5 * honest.per_second(&Figures::bytes));
  // One heartbeat more at most, as the repeats begin, and one for the period's edge.
  EXPECT_LE(hearts(hostile), hearts(honest) + 2);
}

}  // namespace
}  // namespace plax
