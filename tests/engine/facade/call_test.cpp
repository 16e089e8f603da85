// Two engines, each in a process of its own, hold a call through the stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>

#include "service/service.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax::test {
namespace {

using testing::Contains;

struct PeerReport {
  std::map<std::string, double> figures;
  std::vector<std::string> events;
};

PeerReport parse(const std::string& output) {
  PeerReport report;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string name = line.substr(0, space);
    const std::string value = line.substr(space + 1);
    if (name == "event") {
      report.events.push_back(value);
    } else {
      report.figures[name] = std::atof(value.c_str());
    }
  }
  return report;
}

TEST(CallTest, TwoProcessesHoldACall) {
  service::Service service;
  const std::string relay = service.relay().address().to_string();
  TempFolder folder;
  std::filesystem::create_directories(folder / "1");
  std::filesystem::create_directories(folder / "2");
  ChildProcess first({built_program("facade_peer"), "1", "2", relay, folder / "1", "8"});
  ChildProcess second({built_program("facade_peer"), "2", "1", relay, folder / "2", "8"});
  // However far apart the two came in, each reads its statistics of the other while that one is
  // still in the call: neither leaves before both have read them, or one has ended.
  const auto done = [](ChildProcess& peer) {
    return peer.output().find("statistics_read\n") != std::string::npos ||
           peer.wait(std::chrono::milliseconds(0)).has_value();
  };
  (void)wait_until([&] { return done(first) && done(second); },
                   std::chrono::seconds(8) + kPatience);
  first.close_input();
  second.close_input();
  ASSERT_EQ(first.wait(), 0) << first.output();
  ASSERT_EQ(second.wait(), 0) << second.output();

  const PeerReport reports[] = {parse(first.output()), parse(second.output())};
  for (int side = 0; side < 2; ++side) {
    const PeerReport& report = reports[side];
    const std::string peer = std::to_string(2 - side);
    SCOPED_TRACE(side == 0 ? first.output() : second.output());
    RecordProperty("tone_share_" + std::to_string(side + 1),
                   std::to_string(report.figures.at("tone_share")));
    RecordProperty("frames_received_" + std::to_string(side + 1),
                   std::to_string(report.figures.at("frames_received")));

    EXPECT_GT(report.figures.at("tone_share"), 0.8);
    EXPECT_GT(report.figures.at("tone_rms"), 1000);
    EXPECT_GT(report.figures.at("audio_packets"), 50);
    EXPECT_GT(report.figures.at("encoded_frames"), 50);
    EXPECT_GT(report.figures.at("log_records"), 0);
    // On a loaded machine packets wait for a core as they would in a congested queue: the rate
    // controller then lowers the rate and skips frames for a few seconds of the call.
    EXPECT_GT(report.figures.at("frames_received"),
              0.5 * reports[1 - side].figures.at("frames_sent"));
    EXPECT_GT(report.figures.at("frames_received"), 20);
    EXPECT_EQ(report.figures.at("frames_broken"), 0);
    EXPECT_EQ(report.figures.at("destroy"), 0);
    // The statistics records are whole, and their words hold the figures the header places there.
    EXPECT_EQ(report.figures.at("stat_unwritten_words"), 0);
    EXPECT_GT(report.figures.at("stat_packets_per_second"), 10);
    EXPECT_LT(report.figures.at("stat_packets_per_second"), 100);
    EXPECT_GT(report.figures.at("stat_audio_level"), 0);
    EXPECT_GT(report.figures.at("stat_played_frames"), 50);

    EXPECT_THAT(report.events, Contains("login 200"));
    EXPECT_THAT(report.events, Contains("join " + peer));
    EXPECT_THAT(report.events, Contains("audio 0"));
    EXPECT_THAT(report.events, Contains("published 1 0"));
    EXPECT_THAT(report.events, Contains("publishes " + peer));
    EXPECT_THAT(report.events, Contains("subscribed " + peer + " 0 0"));
    EXPECT_THAT(report.events, Contains("wanted 0"));
    EXPECT_THAT(report.events, Contains("logout"));
  }
}

}  // namespace
}  // namespace plax::test

namespace plax::test {
namespace {

// The host program is built with the public header alone and links the engine as a shared
// library, as an application outside the tree would.
TEST(OutsideHostTest, DerivesFromTheExportedClasses) {
  const TempFolder folder;
  const RunResult result = run({built_program("facade_outside_host"), folder.path()});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output, "ok\n");
}

}  // namespace
}  // namespace plax::test
