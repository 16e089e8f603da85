// Calls between separate processes through a local plax-service, checked by what arrives: each
// member sends its own tone and a picture that carries its frame number.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax {
namespace {

using test::ChildProcess;

// Seconds that a member stays unless its test says otherwise. The wait in reports() is built on
// it, 7 + 60 s, and must also cover the longer calls of 10 s.
constexpr int kDurationS = 7;
// The tones of plax-call, by uid modulo 8.
int tone_of(uint64_t uid) {
  // Uid 1 sends 600, uid 2 sends 800 and uid 3 sends 1000. Uids that are 8 apart share a tone, so
  // the members of one call need uids that differ modulo 8, or their shares cannot be told apart.
  return 400 + 200 * int(uid % 8);
}

// What one member left behind. The exit code stays -1 if the process did not end in time, or if a
// test asks for a uid that never joined, since operator[] on the map then makes an empty report.
struct Report {
  int exit_code = -1;
  std::string output;
  Json::Value json;

  // The report files its shares under the tone, not the uid: the share of uid 1 is under "600".
  double tone_share(uint64_t uid) const {
    return json::get<double>(json::member(json, "tones"), std::to_string(tone_of(uid)));
  }
  // Numbered pictures of that member that arrived.
  int pictures_of(uint64_t uid) const {
    // Unlike the tones, the pictures are filed under the uid itself.
    return json::get<int>(json::member(json::member(json, "pictures"), std::to_string(uid)),
                          "numbered");
  }
};

// One service and the members that call through it, each a process of its own. A test joins its
// members, which run side by side from then on, and calls reports() once at the end to collect
// what they received.
class Call {
 public:
  // Returns once the service has written its settings file, because join() hands that path to each
  // member. A failure is noted with EXPECT, as gtest's ASSERT macros cannot return from a
  // constructor.
  explicit Call(std::vector<std::string> service_flags = {}) {
    std::vector<std::string> command = {test::built_program("plax-service").string(),
                                        "--settings-out", settings().string()};
    command.insert(command.end(), service_flags.begin(), service_flags.end());
    service_ = std::make_unique<ChildProcess>(command);
    EXPECT_TRUE(test::wait_until([&] { return std::filesystem::exists(settings()); }))
        << service_->output();
  }

  // The constructor's body already uses this path, so folder_ must be initialised by then.
  std::filesystem::path settings() const { return folder_ / "server.json"; }
  const test::TempFolder& folder() const { return folder_; }

  // Starts plax-call as `uid`; extra flags go after the usual ones.
  void join(uint64_t uid, std::vector<std::string> flags = {}, int duration_s = kDurationS) {
    // The uid goes into the names of the report and the data folder, so that members sharing the
    // temporary folder do not overwrite each other.
    const std::string id = std::to_string(uid);
    std::vector<std::string> command = {test::built_program("plax-call").string(),
                                        "--settings",
                                        settings().string(),
                                        "--channel",
                                        "e2e",
                                        "--uid",
                                        id,
                                        "--duration",
                                        std::to_string(duration_s),
                                        "--report",
                                        (folder_ / ("report-" + id + ".json")).string(),
                                        "--data",
                                        (folder_ / ("data-" + id)).string(),
                                        "--quiet"};
    command.insert(command.end(), flags.begin(), flags.end());
    // The place in this list is the index that member() takes: the order of joining, not the uid.
    members_.push_back({uid, std::make_unique<ChildProcess>(command)});
  }

  // Waits for every member to leave.
  std::map<uint64_t, Report> reports() {
    // Waits in the order of joining, with a fresh limit of 67 s for each member; since they run at
    // the same time, the later waits are mostly over at once. Text that is not a JSON object
    // leaves the report's json null.
    std::map<uint64_t, Report> reports;
    for (auto& [uid, process] : members_) {
      Report& report = reports[uid];
      report.exit_code = process->wait(std::chrono::seconds(kDurationS + 60)).value_or(-1);
      report.output = process->output();
      const std::string text =
          test::read_file(folder_ / ("report-" + std::to_string(uid) + ".json"));
      report.json = json::parse_object(text).value_or(Json::Value());
    }
    return reports;
  }

  ChildProcess& member(size_t index) { return *members_.at(index).second; }

 private:
  // Members are destroyed in reverse order of declaration: first the callers' processes, then the
  // service, and last the folder that they all use.
  test::TempFolder folder_;
  std::unique_ptr<ChildProcess> service_;
  std::vector<std::pair<uint64_t, std::unique_ptr<ChildProcess>>> members_;
};

// At 15 pictures a second, a call of kDurationS seconds brings about 100 of each member; a clean
// link must carry well over a quarter of them, key-frame waits and a relogin included.
constexpr int kLeastPicturesOnACleanLink = 30;

// Hears the tones of `others` and not its own; sees their numbered pictures, in order and steadily.
void expect_heard_and_seen(const Report& report, uint64_t own, std::vector<uint64_t> others) {
  // ASSERT leaves only this helper, so the calling test goes on to its next check.
  ASSERT_EQ(report.exit_code, 0) << report.output;
  EXPECT_LT(report.tone_share(own), 0.01) << report.output;
  for (const uint64_t other : others) {
    // The bar is half of an even split of 0.8: 0.4 when there is one other member, 0.2 each when
    // there are two.
    EXPECT_GT(report.tone_share(other), 0.8 / double(others.size()) * 0.5) << "tone of " << other;
    const Json::Value& seen = report.json["pictures"][std::to_string(other)];
    EXPECT_GE(report.pictures_of(other), kLeastPicturesOnACleanLink) << "pictures of " << other;
    EXPECT_GE(seen["last"].asInt(), seen["first"].asInt());
    std::cout << own << " saw " << report.pictures_of(other) << " pictures of " << other << "\n";
  }
}

TEST(Call, TwoMembersHearAndSeeEachOther) {
  Call call;
  call.join(1);
  call.join(2);
  auto reports = call.reports();
  expect_heard_and_seen(reports[1], 1, {2});
  expect_heard_and_seen(reports[2], 2, {1});
  // Each sizes its pictures to what the other says it takes, which is all of plax-call's 240 lines.
  EXPECT_EQ(reports[1].json["pictures"]["2"]["most_height"].asInt(), 240);
  EXPECT_EQ(reports[2].json["pictures"]["1"]["most_height"].asInt(), 240);
}

TEST(Call, ThreeMembersOfAMeeting) {
  Call call;
  for (const uint64_t uid : {1, 2, 3}) call.join(uid, {"--meeting"});
  auto reports = call.reports();
  expect_heard_and_seen(reports[1], 1, {2, 3});
  expect_heard_and_seen(reports[2], 2, {1, 3});
  expect_heard_and_seen(reports[3], 3, {1, 2});
}

// The flags go to the service, which all traffic passes through. The tone must still reach 0.4,
// the bar for one other member on a clean link, but a single picture is enough here instead of 30,
// hence no call to expect_heard_and_seen.
TEST(Call, OnABadLink) {
  Call call({"--loss", "20", "--delay", "25"});
  call.join(1);
  call.join(2);
  auto reports = call.reports();
  for (const auto& [own, other] : {std::pair{1, 2}, std::pair{2, 1}}) {
    const Report& report = reports[own];
    ASSERT_EQ(report.exit_code, 0) << report.output;
    EXPECT_GT(report.tone_share(other), 0.4);
    EXPECT_LT(report.tone_share(own), 0.01);
    const Json::Value& seen = report.json["pictures"][std::to_string(other)];
    EXPECT_GE(report.pictures_of(other), 1);
    EXPECT_GE(seen["last"].asInt(), seen["first"].asInt());
  }
}

TEST(Call, AMutedMemberIsNotHeard) {
  Call call;
  call.join(1, {"--mute"});
  call.join(2);
  auto reports = call.reports();
  ASSERT_EQ(reports[2].exit_code, 0) << reports[2].output;
  EXPECT_LT(reports[2].tone_share(1), 0.01);
  // Pictures must still come, which shows that the silence is not that of a member who never got
  // into the call.
  EXPECT_GE(reports[2].pictures_of(1), 1);
  EXPECT_GT(reports[1].tone_share(2), 0.4);
}

// Looks at both directions: nothing of the viewer reaches member 1, while the viewer receives in
// full. Member 1's exit code is not checked, as a member that receives nothing ends with 3, see
// AloneNothingArrives.
TEST(Call, AViewerSendsNothing) {
  Call call;
  call.join(1, {"--meeting"});
  call.join(2, {"--meeting", "--viewer"});
  auto reports = call.reports();
  EXPECT_LT(reports[1].tone_share(2), 0.01);
  EXPECT_EQ(reports[1].pictures_of(2), 0);
  expect_heard_and_seen(reports[2], 2, {1});
}

TEST(Call, ABlackListedMemberIsNeitherHeardNorSeen) {
  Call call;
  for (const uint64_t uid : {1, 2, 3}) {
    call.join(uid, uid == 1 ? std::vector<std::string>{"--meeting", "--blacklist", "2"}
                            : std::vector<std::string>{"--meeting"});
  }
  auto reports = call.reports();
  // Only uid 3 is left to hear, so its tone must pass 0.4 here, while member 3, who hears two,
  // needs just 0.2 of each.
  expect_heard_and_seen(reports[1], 1, {3});
  EXPECT_LT(reports[1].tone_share(2), 0.01);
  EXPECT_EQ(reports[1].pictures_of(2), 0);
  expect_heard_and_seen(reports[3], 3, {1, 2});
}

TEST(Call, ASubscriberSwitchesLayers) {
  Call call;
  call.join(1, {"--meeting", "--simulcast"});
  // The subscriber stays 10 s instead of the usual 7, so that both layers have time to show.
  call.join(2, {"--meeting", "--simulcast", "--switch-layer"}, 10);
  auto reports = call.reports();
  ASSERT_EQ(reports[2].exit_code, 0) << reports[2].output;
  const Json::Value& seen = reports[2].json["pictures"]["1"];
  // Both bounds are needed: 240 lines can only be the full layer and 200 or fewer only the smaller
  // one. A missing height reads as 0 and would pass the second check, so the first also proves
  // that pictures came.
  EXPECT_EQ(seen["most_height"].asInt(), 240);   // The full layer first,
  EXPECT_LE(seen["least_height"].asInt(), 200);  // then the one of about 180 lines.
  EXPECT_GT(reports[2].tone_share(1), 0.4);
}

TEST(Call, ARelogin) {
  Call call;
  // The relogin stops video for a while, so the call runs long enough for it to flow again.
  constexpr int kLongerS = kDurationS + 3;
  // Both members stay the same 10 s, so that neither leaves early while the other is still getting
  // its video back.
  call.join(1, {"--relogin", "2"}, kLongerS);
  call.join(2, {}, kLongerS);
  auto reports = call.reports();
  // The first login and the repeated one. Without this check, a call that ignored the flag would
  // pass as well.
  EXPECT_EQ(json::get<int>(reports[1].json, "logins"), 2);
  expect_heard_and_seen(reports[1], 1, {2});
  expect_heard_and_seen(reports[2], 2, {1});
}

// Both members get the same key argument and must then meet the same bars as in a plain call, so
// the media has to come out decoded and not merely arrive.
TEST(Call, EncryptedMedia) {
  Call call;
  call.join(1, {"--encrypt", "3:a shared key"});
  call.join(2, {"--encrypt", "3:a shared key"});
  auto reports = call.reports();
  expect_heard_and_seen(reports[1], 1, {2});
  expect_heard_and_seen(reports[2], 2, {1});
}

TEST(Call, RecordsWhatArrives) {
  Call call;
  const std::filesystem::path file = call.folder() / "call.mp4";
  call.join(1, {"--record", file.string()});
  call.join(2);
  auto reports = call.reports();
  ASSERT_EQ(reports[1].exit_code, 0) << reports[1].output;
  ASSERT_TRUE(std::filesystem::exists(file)) << reports[1].output;
  const test::RunResult probe = test::run({"ffprobe", "-v", "error", "-show_entries",
                                           "stream=codec_name", "-of", "csv", file.string()});
  // The tracks are examined only if ffprobe ran and could read the file; that the file exists is
  // required either way.
  if (probe.exit_code == 0) {
    EXPECT_NE(probe.output.find("aac"), std::string::npos) << probe.output;
    // A picture track needs a key frame, which a stalled video stream may not bring in time.
    if (reports[1].pictures_of(2) >= 30) {
      EXPECT_NE(probe.output.find("h264"), std::string::npos) << probe.output;
    }
  }
}

TEST(Call, ALeaveOnInterrupt) {
  Call call;
  // A duration of 0 sets no end, so this member stays until the signal below.
  call.join(1, {}, 0);
  call.join(2);
  // Member 2's report appears when its own 7 s are over, so by then member 1 has had a whole call
  // to receive. Signalling earlier could leave it short of pictures.
  ASSERT_TRUE(
      test::wait_until([&] { return std::filesystem::exists(call.folder() / "report-2.json"); },
                       std::chrono::seconds(kDurationS + 60)));
  // Index 0 is uid 1, the first to join. The helper then demands exit code 0 and a full report, so
  // an interrupt has to end the call in the ordinary way.
  call.member(0).send_signal(SIGINT);
  auto reports = call.reports();
  expect_heard_and_seen(reports[1], 1, {2});
}

TEST(Call, AChannelRefusalIsShownWithItsStatus) {
  Call call;
  // The service's own address, on a path that it does not serve.
  std::string settings = test::read_file(call.settings());
  const std::string path = "/plax/getChannelInfos.action";
  // If the path were not in the settings, find would give npos and replace would throw, so a
  // changed path cannot go unnoticed.
  settings.replace(settings.find(path), path.size(), "/nothing");
  const auto file = call.folder().write("refusing.json", settings);
  // Run directly instead of through join(), which always passes the service's unaltered settings.
  const test::RunResult result =
      test::run({test::built_program("plax-call").string(), "--settings", file.string(), "--uid",
                 "1", "--duration", "1", "--data", call.folder().path().string()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.output.find(R"({"error":{"status":404,"type":1}})"), std::string::npos)
      << result.output;
}

TEST(Call, AloneNothingArrives) {
  Call call;
  call.join(1, {}, 2);
  auto reports = call.reports();
  // Code 3 sets a call that brought nothing apart from one that could not be joined, which ends
  // with 1.
  EXPECT_EQ(reports[1].exit_code, 3);
  EXPECT_NE(reports[1].output.find("nothing was received"), std::string::npos) << reports[1].output;
}

TEST(Call, NoChannelServiceMeansAClearRefusal) {
  test::TempFolder folder;
  // Relies on nothing listening on this local port, so that the connection fails. No Call is made,
  // as the test needs no service.
  const auto settings = folder.write("server.json", R"({"plax_server":"http://127.0.0.1:9/c"})");
  const test::RunResult result =
      test::run({test::built_program("plax-call").string(), "--settings", settings.string(),
                 "--uid", "1", "--duration", "1", "--data", folder.path().string()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.output.find("cannot join"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace plax
