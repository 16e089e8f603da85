/*
 * Compares the texts that the call_event functions build with literal JSON, character for
 * character. The first test runs a table of calls, so spacing, key order and left-out keys count;
 * the second searches one text for a key that must be absent. The functions get plain values, so
 * neither test needs a call or a running thread.
 */
#include "sdk/channel/call_event_json.h"

#include <gtest/gtest.h>

namespace plax {
namespace {

TEST(CallEventJson, TextsAreCompactWithSortedKeys) {
  VoipStaticInfo statistics;
  statistics.network.push_rtt_ms = 40;
  statistics.network.video_loss_percent = 3;
  // The 15 kbit/s come out as KBps 1, since 15 / 8 = 1.875 loses its fraction. The unpublished
  // layer below adds no entry, so the video array holds one element.
  statistics.layers[VideoSimulcastRes::kHigh] = {
      .published = true, .sent_fps = 15, .sent_kbps = 15, .width = 640, .height = 480};
  statistics.layers[VideoSimulcastRes::kLow] = {.published = false};

  // Of the failed connects, 10999 and -5 get type 2 and 11000 gets type 3. In ControlNotify a
  // camera of -1 drops its key, mute 0 becomes false and record 5 becomes true. A PubSubNotify
  // payload that parses is nested as JSON, and the broken one is left out so that the text stays
  // valid.
  const std::pair<std::string, std::string> cases[] = {
      {call_event::Connect({.code = 200, .channel_id = 1001}), R"({"login":{"cid":1001}})"},
      {call_event::Connect({.code = 200, .channel_id = 1, .record_file = "a"}),
       R"({"login":{"cid":1,"record_file":"a"}})"},
      {call_event::Connect({.code = 10999}), R"({"error":{"status":10999,"type":2}})"},
      {call_event::Connect({.code = 11000}), R"({"error":{"status":11000,"type":3}})"},
      {call_event::Connect({.code = -5}), R"({"error":{"status":-5,"type":2}})"},
      {call_event::Logout({.bytes_sent = 1, .bytes_received = 2, .duration_ms = 3}),
       R"({"logout":{"time":3,"trafficstat_rx":2,"trafficstat_tx":1}})"},
      {call_event::PeopleChange(8, PLAXChatMemberStatus::kJoined), R"({"user_joined":{"id":8}})"},
      {call_event::PeopleChange(8, PLAXChatMemberStatus::kLost),
       R"({"user_left":{"id":8,"status":-1}})"},
      {call_event::ControlNotify(9, {.mute = 0, .camera = -1, .mode = 2, .record = 5}),
       R"({"control_notify":{"id":9,"mode":2,"mute":false,"record":true}})"},
      {call_event::AudioVolume(30, {}), R"({"audio_volume":{"self":{"status":30}}})"},
      {call_event::AudioVolume(1, {{8, 70}}),
       R"({"audio_volume":{"receiver":[{"id":8,"status":70}],"self":{"status":1}}})"},
      {call_event::StaticInfo(statistics),
       R"({"static_info":{"audio":{"KBps":0,"fps":0,"lost_rate":0},"cpu":{"self_percent":0,)"
       R"("total_percent":0},"meminfo":{"memory_size":0},"rtt":40,"video":[{"KBps":1,"fps":15,)"
       R"("height":480,"lost_rate":3,"v_type":0,"width":640}]}})"},
      {call_event::Mp4Start({.uid = 0, .file = "f", .time_ms = 5}),
       R"({"mp4_start":{"mp4_file":"f","time":5}})"},
      {call_event::PubSubNotify(2, 8, 0, "[1,2]"),
       R"({"pubsub_notify":{"id":8,"pubsub_notify_data":[1,2],"status":0,"type":2}})"},
      {call_event::PubSubNotify(0, 0, -1, "{bad"), R"({"pubsub_notify":{"status":-1,"type":0}})"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

TEST(CallEventJson, NoVideoKeyWithoutPublishedLayers) {
  EXPECT_EQ(call_event::StaticInfo({}).find("\"video\""), std::string::npos);
}

}  // namespace
}  // namespace plax
