// Two-party calls through a local plax-service that go direct, each member behind a NAT stand-in
// of its own, across an ordinary change on one side: a relogin, a restart at a new port, a NAT
// that moves to a new address or only to a new port, and one that maps each destination apart and
// loses its state; and a relogin on either side and a restart where one NAT maps each destination
// apart. Beside the changed call runs the same call without the change. In the seconds after the
// change the changed one must keep most of what that one gets, both ways, and its media must go
// direct again within a round of punching, as what passes the NATs shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "call_report.h"
#include "channel_facts.h"
#include "nat_stand_in.h"
#include "net/inet_address.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/sanitizer.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax {
namespace {

using test::ChildProcess;
using test::kSanitized;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Of what a member gets of the other without the change, what it must get with it.
constexpr double kLeastShare = 0.8;
// A round of punching, 20 firings of 200 ms: the media goes direct again within one after the
// change.
constexpr int64_t kRoundMs = 4000;
// The whole seconds for which the calls have gone direct before the change, so that it comes in
// mid-call.
constexpr int64_t kDirectSecondsBefore = 2;
// Counted from the change: the seconds left out while it takes hold, and the stretch that is
// judged after them.
constexpr auto kUnjudged = 2s;
constexpr auto kJudged = 8s;
// What a NAT that moves may cost each direction, from the move to the end of the judged stretch:
// a second of sound, and its pictures at plax-call's 15 a second. The moved member's direct path
// falls quiet, the relay's answer to the refresh that this asks for tells it its new public address
// a third of a second after the move, and the peer answers the echoes of the relogin at once.
constexpr int64_t kMostLostToneMs = 1000;
constexpr int kMostLostPictures = 15;

enum class Change {
  kRelogin,   // plax_chat_relogin_channel.
  kRestart,   // The member is killed and starts again, on a new port and a new NAT mapping.
  kNatMoves,  // Its NAT loses its mapping and makes a new one at `moved_to`.
};

// Whose NAT maps each destination apart, if either's. The members then reach each other only
// through their NATs: that member's punches come from its public host at a port that its echo did
// not announce. So in the calm call too.
enum class EachDestination { kNeither, kChanged, kOther };

struct Row {
  const char* name;
  Change change;
  size_t changed;             // Of the two members, 0 has the smaller uid.
  const char* moved_to = "";  // The NAT's new outside address, for kNatMoves.
  EachDestination each_destination = EachDestination::kNeither;
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

// The NATs' outside addresses, by member.
constexpr std::array<const char*, 2> kOutside = {"127.0.0.21", "127.0.0.31"};

const Row kRows[] = {
    {"relogin_of_the_smaller_id", Change::kRelogin, 0},
    {"relogin_of_the_larger_id", Change::kRelogin, 1},
    {"restart_at_a_new_port", Change::kRestart, 1},
    {"nat_moves_to_a_new_address", Change::kNatMoves, 0, "127.0.0.22"},
    {"nat_moves_to_a_new_port", Change::kNatMoves, 0, kOutside[0]},
    {"nat_that_maps_each_destination_apart_loses_its_state", Change::kNatMoves, 0, kOutside[0],
     EachDestination::kChanged},
    {"relogin_behind_a_nat_that_maps_each_destination_apart", Change::kRelogin, 0, "",
     EachDestination::kChanged},
    {"relogin_of_the_peer_of_a_nat_that_maps_each_destination_apart", Change::kRelogin, 1, "",
     EachDestination::kOther},
    {"restart_behind_a_nat_that_maps_each_destination_apart", Change::kRestart, 1, "",
     EachDestination::kChanged},
};

// The flags of each member's NAT.
std::vector<std::string> nat_flags(const Row& row, size_t member) {
  if (row.each_destination == EachDestination::kNeither) return {};
  const bool changed = member == row.changed;
  if (changed == (row.each_destination == EachDestination::kChanged)) {
    return {"--each-destination", "--private-interfaces"};
  }
  return {"--private-interfaces"};
}

// One member: its NAT, and its plax-call, of which a restart starts another.
struct Member {
  uint64_t uid = 0;
  std::unique_ptr<NatStandIn> nat;
  std::unique_ptr<ChildProcess> process;
  int starts = 0;
};

// A two-party call of two members behind NATs, through the service.
class NattedCall {
 public:
  NattedCall(const std::filesystem::path& settings, const std::filesystem::path& folder,
             const std::string& channel, std::array<uint64_t, 2> uids,
             const Net::InetAddress& relay, const Row& row)
      : settings_(settings), folder_(folder / channel), channel_(channel) {
    for (size_t i = 0; i < members_.size(); ++i) {
      members_[i].uid = uids[i];
      members_[i].nat = std::make_unique<NatStandIn>(kOutside[i], relay, nat_flags(row, i));
    }
    for (size_t i = 0; i < members_.size(); ++i) start(i);
  }

  const std::string& channel() const { return channel_; }
  Member& member(size_t index) { return members_.at(index); }

  // Kills the member and starts it again, as a new mapping of its NAT; when it was mapped.
  std::optional<int64_t> restart(size_t index) {
    Member& member = members_.at(index);
    member.process->send_signal(SIGKILL);
    (void)member.process->wait(10s);
    start(index);
    return member.nat->mapped_ms(size_t(member.starts - 1));
  }

  // When the member logged in again.
  std::optional<int64_t> relogin(size_t index) {
    ChildProcess& process = *members_.at(index).process;
    process.send_signal(SIGUSR1);
    return said_time(process, "plax-call: logging in again");
  }

  // Whether both members' media went direct both ways in each of the last whole seconds.
  bool direct_for(int64_t seconds) const {
    const int64_t now_s = Clock::now().time_since_epoch() / 1s;
    return std::ranges::all_of(members_, [&](const Member& member) {
      const auto passed = member.nat->passed();
      for (int64_t second_s = now_s - seconds; second_s < now_s; ++second_s) {
        const auto second = passed.find(second_s);
        if (second == passed.end() || !second->second.direct()) return false;
      }
      return true;
    });
  }

  void leave() {
    for (Member& member : members_) member.process->send_signal(SIGINT);
    for (Member& member : members_) {
      EXPECT_EQ(member.process->wait(60s).value_or(-1), 0) << member.process->output();
    }
    for (Member& member : members_) member.nat->stop();
  }

  // The report of the member's latest start.
  Json::Value report(size_t index) const {
    const Member& member = members_.at(index);
    return json::parse_object(test::read_file(report_path(member))).value_or(Json::Value());
  }

 private:
  std::filesystem::path report_path(const Member& member) const {
    return folder_ /
           ("report-" + std::to_string(member.uid) + "-" + std::to_string(member.starts) + ".json");
  }

  void start(size_t index) {
    Member& member = members_.at(index);
    ++member.starts;
    const std::filesystem::path data =
        folder_ / ("data-" + std::to_string(member.uid) + "-" + std::to_string(member.starts));
    std::filesystem::create_directories(data);
    member.process = std::make_unique<ChildProcess>(std::vector<std::string>{
        test::built_program("plax-call").string(), "--settings", settings_.string(), "--channel",
        channel_, "--uid", std::to_string(member.uid), "--duration", "0", "--report",
        report_path(member).string(), "--data", data.string(), "--socks5", member.nat->proxy(),
        "--quiet"});
  }

  const std::filesystem::path settings_;
  const std::filesystem::path folder_;
  const std::string channel_;
  std::array<Member, 2> members_;
};

// What one member got of the other over a stretch.
struct Received {
  int pictures = 0;
  int64_t tone_ms = 0;
};

std::ostream& operator<<(std::ostream& out, const Received& received) {
  return out << received.pictures << " pictures and " << received.tone_ms << " ms of tone";
}

Received received(const Json::Value& report, uint64_t sender, int64_t from_s, int64_t to_s) {
  return {pictures_between(report, sender, from_s, to_s),
          tone_ms_between(report, sender, from_s, to_s)};
}

class DirectPathTest : public testing::TestWithParam<Row> {};

TEST_P(DirectPathTest, TheCallGoesDirectAgainAndKeepsWhatItGetsWithoutTheChange) {
  const Row& row = GetParam();
  test::TempFolder folder;
  const std::filesystem::path settings = folder / "server.json";
  ChildProcess service(
      {test::built_program("plax-service").string(), "--settings-out", settings.string(), "--p2p"});
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(settings); }))
      << service.output();
  const auto settings_json = json::parse_object(test::read_file(settings));
  ASSERT_TRUE(settings_json);
  const auto channel =
      test::ask_channel(json::get<std::string>(*settings_json, "plax_server"), "calm", 1);
  ASSERT_TRUE(channel) << "no answer from the channel service";

  NattedCall calm(settings, folder.path(), "calm", {11, 12}, channel->relay, row);
  NattedCall changed(settings, folder.path(), "changed", {1, 2}, channel->relay, row);
  ASSERT_TRUE(test::wait_until(
      [&] {
        return calm.direct_for(kDirectSecondsBefore) && changed.direct_for(kDirectSecondsBefore);
      },
      60s))
      << "the calls did not go direct";

  std::optional<int64_t> change_ms;
  switch (row.change) {
    case Change::kRelogin:
      change_ms = changed.relogin(row.changed);
      break;
    case Change::kRestart:
      change_ms = changed.restart(row.changed);
      break;
    case Change::kNatMoves:
      change_ms = changed.member(row.changed).nat->move(row.moved_to);
      break;
  }
  ASSERT_TRUE(change_ms) << "the change did not come";
  const auto change = Clock::time_point(std::chrono::milliseconds(*change_ms));
  std::this_thread::sleep_until(change + kUnjudged + kJudged);
  calm.leave();
  changed.leave();

  // Whole seconds of the judged stretch, and from the change on.
  const int64_t change_s = *change_ms / 1000;
  const int64_t from_s = (*change_ms + kUnjudged / 1ms + 999) / 1000;
  const int64_t to_s = (*change_ms + (kUnjudged + kJudged) / 1ms) / 1000;
  const int64_t direct_by_s = (*change_ms + kRoundMs + 999) / 1000;

  for (const auto& [to, from] : {std::pair<size_t, size_t>{0, 1}, {1, 0}}) {
    const uint64_t changed_sender = changed.member(from).uid;
    const uint64_t calm_sender = calm.member(from).uid;
    const Json::Value changed_report = changed.report(to);
    const Json::Value calm_report = calm.report(to);
    const Received got = received(changed_report, changed_sender, from_s, to_s);
    const Received calm_got = received(calm_report, calm_sender, from_s, to_s);
    const Received since_change = received(changed_report, changed_sender, change_s, to_s);
    const Received calm_since_change = received(calm_report, calm_sender, change_s, to_s);
    std::cout << row.name << ": " << changed.member(to).uid << " got " << got << " of "
              << changed_sender << " (from the change on: " << since_change << "); without the "
              << "change, " << calm_got << " (" << calm_since_change << ")\n";
    if (kSanitized) {
      // Slower by far: only that the call goes on.
      EXPECT_GT(got.pictures, 0);
      continue;
    }
    EXPECT_GE(got.pictures, kLeastShare * calm_got.pictures) << "of " << changed_sender;
    EXPECT_GE(got.tone_ms, kLeastShare * double(calm_got.tone_ms)) << "of " << changed_sender;
    if (row.change == Change::kNatMoves) {
      EXPECT_LE(calm_since_change.tone_ms - since_change.tone_ms, kMostLostToneMs)
          << "of " << changed_sender;
      EXPECT_LE(calm_since_change.pictures - since_change.pictures, kMostLostPictures)
          << "of " << changed_sender;
    }
  }

  // Direct both ways at both NATs from the end of a round after the change on.
  for (size_t index = 0; index < 2; ++index) {
    const auto passed = changed.member(index).nat->passed();
    std::ostringstream seconds;
    std::vector<int64_t> relayed;
    for (int64_t second = change_s - 1; second < to_s; ++second) {
      const auto found = passed.find(second);
      const Passed counts = found == passed.end() ? Passed() : found->second;
      seconds << " " << second - change_s << ":" << (counts.direct() ? "direct" : "relay") << "("
              << counts.out_to_others << "/" << counts.out_to_relay << " out, "
              << counts.in_from_others << "/" << counts.in_from_relay << " in)";
      if (second >= direct_by_s && !counts.direct()) relayed.push_back(second - change_s);
    }
    std::cout << row.name << ": the NAT of " << changed.member(index).uid
              << ", by second from the change:" << seconds.str() << "\n";
    if (kSanitized) continue;
    EXPECT_TRUE(relayed.empty()) << "the media of " << changed.member(index).uid
                                 << " passed the relay in seconds "
                                 << testing::PrintToString(relayed) << " after the change";
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, DirectPathTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace plax
