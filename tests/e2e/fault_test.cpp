// Calls through faults: the service freezes, restarts or goes for good, a member is killed, and the
// data folder cannot be written. Members are plax-call processes, the service a plax-service that
// the test stops (SIGSTOP) for a blackout and starts again on the same ports for a restart.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

uint16_t free_port(int type) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

struct Outcome {
  int exit_code = -1;
  std::string output;
  Json::Value report;

  // Sound arrives only while members are heard, so this tells how long the call carried media.
  double audio_seconds() const { return json::get<double>(report, "audio_seconds"); }
  bool ended_with_error() const { return output.find("the call ended: {\"error\"") != npos; }
  static constexpr size_t npos = std::string::npos;
};

// The seconds of sound in the latest complete status line of plax-call: "... | received 15 fps,
// 3.2 s audio", each line begun with a carriage return.
double heard_seconds(const std::string& output) {
  const size_t end = output.rfind('\r');
  const size_t begin = end == std::string::npos ? end : output.rfind('\r', end - 1);
  if (begin == std::string::npos) return 0;
  const std::string line = output.substr(begin + 1, end - begin - 1);
  const size_t received = line.find("| received ");
  double seconds = 0;
  if (received == std::string::npos ||
      std::sscanf(line.c_str() + received, "| received %*d fps, %lf s audio", &seconds) != 1) {
    return 0;
  }
  return seconds;
}

class FaultyService {
 public:
  FaultyService() { start(); }

  void start() {
    service_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        test::built_program("plax-service").string(), "--settings-out", settings().string(),
        "--http-port", std::to_string(http_port_), "--relay-port", std::to_string(relay_port_)});
    EXPECT_TRUE(test::wait_until([&] { return std::filesystem::exists(settings()); }))
        << service_->output();
  }
  // SIGKILL, so that nothing says goodbye.
  void kill() {
    service_->send_signal(SIGKILL);
    service_->wait();
    std::filesystem::remove(settings());
  }
  void freeze_for(std::chrono::milliseconds time) {
    service_->send_signal(SIGSTOP);
    std::this_thread::sleep_for(time);
    service_->send_signal(SIGCONT);
  }

  std::filesystem::path settings() const { return folder_ / "server.json"; }
  const test::TempFolder& folder() const { return folder_; }

  void join(uint64_t uid, int duration_s, std::vector<std::string> flags = {},
            std::string data_folder = {}) {
    const std::string id = std::to_string(uid);
    if (data_folder.empty()) data_folder = (folder_ / ("data-" + id)).string();
    std::vector<std::string> command = {test::built_program("plax-call").string(),
                                        "--settings",
                                        settings().string(),
                                        "--channel",
                                        "faults",
                                        "--uid",
                                        id,
                                        "--duration",
                                        std::to_string(duration_s),
                                        "--report",
                                        report_path(uid).string(),
                                        "--data",
                                        data_folder};
    command.insert(command.end(), flags.begin(), flags.end());
    members_[uid] = std::make_unique<ChildProcess>(command);
  }
  ChildProcess& member(uint64_t uid) { return *members_.at(uid); }

  // Every one of `uids` hears the others, by its once-a-second status line; false after a deadline.
  [[nodiscard]] bool await_heard(const std::vector<uint64_t>& uids) const {
    return test::wait_until([&] {
      return std::all_of(uids.begin(), uids.end(), [&](uint64_t uid) {
        return heard_seconds(members_.at(uid)->output()) > 0;
      });
    });
  }

  Outcome outcome(uint64_t uid) {
    Outcome outcome;
    outcome.exit_code = members_.at(uid)->wait(std::chrono::seconds(120)).value_or(-1);
    outcome.output = members_.at(uid)->output();
    outcome.report = json::parse_object(test::read_file(report_path(uid))).value_or(Json::Value());
    return outcome;
  }

 private:
  std::filesystem::path report_path(uint64_t uid) const {
    return folder_ / ("report-" + std::to_string(uid) + ".json");
  }

  test::TempFolder folder_;
  const uint16_t http_port_ = free_port(SOCK_STREAM);
  const uint16_t relay_port_ = free_port(SOCK_DGRAM);
  std::unique_ptr<ChildProcess> service_;
  std::map<uint64_t, std::unique_ptr<ChildProcess>> members_;
};

// Each of `uids` lasted the call without an error and heard the others for `seconds` of it. Video
// is not counted: a meeting's pictures may stall for seconds even without a fault.
void expect_heard_for(FaultyService& service, const std::vector<uint64_t>& uids, double seconds) {
  for (const uint64_t uid : uids) {
    const Outcome outcome = service.outcome(uid);
    ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_FALSE(outcome.ended_with_error()) << outcome.output;
    EXPECT_GE(outcome.audio_seconds(), seconds) << uid << ": " << json::compact(outcome.report);
  }
}

// Each of `uids` ended its call with the error of a relay that is gone for good (11001).
void expect_relay_lost(FaultyService& service, const std::vector<uint64_t>& uids) {
  for (const uint64_t uid : uids) {
    const Outcome outcome = service.outcome(uid);
    EXPECT_TRUE(outcome.ended_with_error()) << outcome.output;
    EXPECT_NE(outcome.output.find("11001"), std::string::npos) << outcome.output;
  }
}

TEST(Faults, AMeetingSurvivesAFiveSecondBlackout) {
  FaultyService service;
  for (const uint64_t uid : {1, 2, 3}) service.join(uid, 25, {"--meeting"});
  ASSERT_TRUE(service.await_heard({1, 2, 3}));
  service.freeze_for(5s);
  // Of 25 s, the blackout takes 5 and the login and the recovery a few more.
  expect_heard_for(service, {1, 2, 3}, 16);
}

TEST(Faults, AMeetingSurvivesARelayRestart) {
  FaultyService service;
  for (const uint64_t uid : {1, 2, 3}) service.join(uid, 30, {"--meeting"});
  ASSERT_TRUE(service.await_heard({1, 2, 3}));
  service.kill();
  service.start();
  expect_heard_for(service, {1, 2, 3}, 20);
}

TEST(Faults, AMeetingGoesOnWithoutAKilledMember) {
  FaultyService service;
  for (const uint64_t uid : {1, 2, 3}) service.join(uid, 20, {"--meeting"});
  ASSERT_TRUE(service.await_heard({1, 2, 3}));
  service.member(3).send_signal(SIGKILL);
  EXPECT_EQ(service.member(3).wait(), 128 + SIGKILL);
  expect_heard_for(service, {1, 2}, 15);
}

TEST(Faults, ALongOutageEndsAMeetingWithAnError) {
  FaultyService service;
  for (const uint64_t uid : {1, 2}) service.join(uid, 150, {"--meeting"});
  ASSERT_TRUE(service.await_heard({1, 2}));
  service.kill();
  expect_relay_lost(service, {1, 2});
}

TEST(Faults, ATwoPartyCallThatLosesItsRelayEndsWithAnError) {
  FaultyService service;
  for (const uint64_t uid : {1, 2}) service.join(uid, 150);
  ASSERT_TRUE(service.await_heard({1, 2}));
  service.kill();
  expect_relay_lost(service, {1, 2});
}

TEST(Faults, AnUnwritableDataFolderDoesNotStopACall) {
  FaultyService service;
  // Below a regular file, where not even root can make a folder.
  const auto file = service.folder().write("a-file", "");
  service.join(1, 12, {}, (file / "data").string());
  service.join(2, 12);
  expect_heard_for(service, {1, 2}, 8);
}

TEST(Faults, AFullDiskDoesNotStopACall) {
  FaultyService service;
  const auto full = service.folder() / "full";
  std::filesystem::create_directory(full);
  if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=16k") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here";
  }
  // Filled up before the call, so that the logs and caches find no room.
  test::run({"sh", "-c", "cat /dev/zero > " + (full / "filler").string() + " 2>/dev/null"});
  service.join(1, 12, {}, (full / "").string());
  service.join(2, 12);
  expect_heard_for(service, {1, 2}, 8);
  umount2(full.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace plax
