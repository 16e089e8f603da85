#include "cloud_fixture.h"
#include "sdk/cloud/event_track.h"
#include "sdk/cloud/function_points.h"
#include "sdk/cloud/report_manager.h"
#include "sdk/cloud/session_mock_config.h"

namespace plax::test {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;
using Usage = CloudFixture;

TEST_F(Usage, EventTrackKeepsOnlyLastingSwitchesAcrossCalls) {
  EventTrackStatistic track;
  EXPECT_EQ(parsed(track.ToJson()).size(), 6u + 59u);
  EXPECT_EQ(parsed(track.ToJson())["call_control_type"], parsed(R"({"value":-1})"));
  track.SetUid(7);
  track.SetItem(TrackedFeature::kFps, 1, 15);
  track.SetItem(TrackedFeature::kAec);
  track.SetItem(TrackedFeature::kSetAllUserAudioMute);
  ReportMng::GetInstance()->PostFuncStatisticInfo(track.ToJson());
  ASSERT_TRUE(requested(service::ReportCollector::kEventTrackPath));
  const Json::Value sent = service_.reports().event_tracks().at(0);
  EXPECT_EQ(sent["uid"], 7);
  EXPECT_EQ(sent["appkey"], kAppKey);
  EXPECT_EQ(sent["fps"], parsed(R"({"value":1,"ext":"15"})"));
  EXPECT_EQ(sent["record_module"], parsed(R"({"value":0,"ext":"0"})"));

  config().UpdateClient([](ClientSettings& client) { client.tarsel_sdk = true; });
  track.Reset(true);
  const Json::Value next = parsed(track.ToJson());
  for (const char* key : {"fps", "call_control_type", "always_keep_calling"})
    EXPECT_EQ(next[key], parsed(R"({"value":0})")) << key;
  for (const char* key : {"aec", "set_all_user_audio_mute", "self_mute"})
    EXPECT_EQ(next[key]["value"], 1) << key;
}

TEST_F(Usage, FunctionPointsReportOnlyChangesOfTheCall) {
  FuncPtStatistic points;
  points.OnFuncPoint(FunctionPoint::kSelfMute, 1);
  link_thread_.PostTask([&] { points.Start(); });
  drain_link_thread();
  points.Flush();
  for (const int state : {1, 1, 0}) points.OnFuncPoint(FunctionPoint::kSelfMute, state);
  points.OnFuncPoint(FunctionPoint::kStartEarBack, 0);
  points.Stop();

  ASSERT_TRUE(requested(service::ReportCollector::kFormPath));
  std::string changes;
  const Json::Value event = service_.reports().forms("function").at(0).event;
  for (const Json::Value& change : event) {
    EXPECT_TRUE(change["time"].isInt64());
    changes += change["name"].asString() + json::compact(change["oper"]);
  }
  EXPECT_EQ(changes, R"(self_mute"1"self_mute"0"start_ear_back"0")");
}

// A host that flips a switch without pause: the report keeps to the limit and ends with the state
// that the switch was left in.
TEST_F(Usage, FunctionPointsOfAFloodKeepTheirNewestChanges) {
  FuncPtStatistic points;
  link_thread_.PostTask([&] { points.Start(); });
  drain_link_thread();
  constexpr int kChanges = 10 * FuncPtStatistic::kMaxWaitingChanges + 1;
  for (int i = 0; i < kChanges; ++i) points.OnFuncPoint(FunctionPoint::kSelfMute, i % 2);
  points.Stop();

  ASSERT_TRUE(requested(service::ReportCollector::kFormPath));
  const Json::Value event = service_.reports().forms("function").at(0).event;
  EXPECT_LE(event.size(), FuncPtStatistic::kMaxWaitingChanges);
  EXPECT_GE(event.size(), FuncPtStatistic::kMaxWaitingChanges / 2);
  ASSERT_FALSE(event.empty());
  EXPECT_EQ(event[event.size() - 1]["oper"], "0");
}

TEST(SessionMock, TakesOnlyWellTypedMembers) {
  PLAXSessionMockConfig mock;
  EXPECT_FALSE(mock.Load("[]"));
  EXPECT_TRUE(mock.Load(R"({"enable_engine_log_trace":true,"enable_mock":1,"mock_type":3,
      "mock_receivers":[{"uid":5,"video_simulcast_res":2},4,{"uid":[]},{}]})"));
  EXPECT_THAT(mock.settings(), FieldsAre(true, false, 3,
                                         ElementsAre(FieldsAre(5, VideoSimulcastRes::kLow),
                                                     FieldsAre(0, VideoSimulcastRes::kHigh))));
  mock.Reload();
  EXPECT_FALSE(mock.settings().enable_engine_log_trace);
}

}  // namespace
}  // namespace plax::test
