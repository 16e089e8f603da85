#include "sdk/channel/video_chat_info_json.h"

#include <gtest/gtest.h>

#include <string>

namespace plax {
namespace {

struct RefusalCase {
  const char* json;
  ChatInfoKeys keys;
};

// jsoncpp would throw on most of these; every one must refuse, and none may escape.
TEST(VideoChatInfoJson, RefusesWhatCannotBeRead) {
  const RefusalCase cases[] = {
      {"", ChatInfoKeys::kFull},
      {"not json", ChatInfoKeys::kJoin},
      {"[1,2]", ChatInfoKeys::kJoin},
      {R"({"stream_encrypt_type":1})", ChatInfoKeys::kJoin},
      {R"({"custom_video":[1]})", ChatInfoKeys::kJoin},
      {R"({"max_video_rate":{"a":1}})", ChatInfoKeys::kJoin},
      {R"({"max_video_rate":99999999999})", ChatInfoKeys::kJoin},
      {R"({"meeting_mode":1,"custom_layout":[]})", ChatInfoKeys::kJoin},
      {R"({"cid":"x"})", ChatInfoKeys::kFull},
      {R"({"cid":[5]})", ChatInfoKeys::kFull},
      {R"({"dispatch":{"turnaddrs":[]}})", ChatInfoKeys::kFull},
      {R"({"uid_account":[{"uid":[1],"account":"a"}]})", ChatInfoKeys::kFull},
      {R"({"session_key":{"a":1}})", ChatInfoKeys::kFull},
      {R"({"config":{}})", ChatInfoKeys::kFull},
  };
  for (const RefusalCase& test : cases) {
    VideoChatInfo info;
    EXPECT_FALSE(ParseVideoChatInfoJson(info, test.keys, test.json)) << test.json;
  }
}

TEST(VideoChatInfoJson, ReadsTypedKeysOnlyWhenTheyAreWholeNumbers) {
  VideoChatInfo info;
  ASSERT_TRUE(ParseVideoChatInfoJson(
      info, ChatInfoKeys::kJoin,
      R"({"custom_audio":"1","meeting_mode":true,"audio_mode":"2","video_quality":4.0,
          "record":2,"stream_encrypt_type":"1","v_encode_mode":0,"keep_calling":1})"));
  EXPECT_TRUE(info.custom_audio);  // Untyped: a decimal text counts.
  EXPECT_TRUE(info.meeting_mode);
  EXPECT_EQ(info.audio_mode, 0);  // Typed: a text is left alone.
  EXPECT_EQ(info.video_quality, 4);
  EXPECT_TRUE(info.record);
  EXPECT_EQ(info.stream_encrypt_type, PLAX_ENCRYPT_NONE);
  EXPECT_EQ(info.v_encode_mode, PLAX_ENCODE_SHARP);
  EXPECT_FALSE(info.keep_calling);  // Only the full parse reads it.
}

TEST(VideoChatInfoJson, EncodeModeAndEncryption) {
  const std::pair<const char*, int> modes[] = {{"{}", 2},
                                               {R"({"v_encode_mode":1})", 1},
                                               {R"({"v_encode_mode":3})", 3},
                                               {R"({"v_encode_mode":7})", 2}};
  for (const auto& [json, mode] : modes) {
    VideoChatInfo info;
    ASSERT_TRUE(ParseVideoChatInfoJson(info, ChatInfoKeys::kJoin, json));
    EXPECT_EQ(info.v_encode_mode, mode) << json;
  }
  VideoChatInfo info;
  ASSERT_TRUE(ParseVideoChatInfoJson(info, ChatInfoKeys::kJoin,
                                     R"({"stream_encrypt_type":0,"stream_encrypt_token":"k"})"));
  EXPECT_EQ(info.stream_encrypt_token, "k");
}

TEST(VideoChatInfoJson, MeetingKeysNeedAMeeting) {
  VideoChatInfo two_party;
  ASSERT_TRUE(ParseVideoChatInfoJson(two_party, ChatInfoKeys::kJoin, R"({"rtmp_url":"rtmp://x"})"));
  EXPECT_TRUE(two_party.rtmp_url.empty());
  EXPECT_FALSE(two_party.bypass_is_host);

  VideoChatInfo meeting;
  ASSERT_TRUE(ParseVideoChatInfoJson(meeting, ChatInfoKeys::kJoin,
                                     R"({"meeting_mode":1,"rtmp_url":"rtmp://x","split_mode":2})"));
  EXPECT_EQ(meeting.rtmp_url, "rtmp://x");
  EXPECT_TRUE(meeting.bypass_is_host);
  EXPECT_EQ(meeting.split_mode, 2);
}

TEST(VideoChatInfoJson, FullParseTakesDispatchOrTheOlderKeys) {
  VideoChatInfo info;
  ASSERT_TRUE(ParseVideoChatInfoJson(info, ChatInfoKeys::kFull, R"({
      "cid": 77, "id": "9", "keep_calling": 1, "grey": true,
      "dispatch": "{\"turnaddrs\":[[\"1.1.1.1:1\",\"\"],[\"\"],[]],\"proxyaddrs\":[\"\",\"2.2.2.2:2\"],\"token\":\"t\"}",
      "turn_ser": ["9.9.9.9:9"],
      "uid_account": [{"uid": 5, "account": "a"}, {"uid": 5, "account": "b"}]})"));
  EXPECT_EQ(info.cid, 77);
  EXPECT_EQ(info.uid, 9);
  EXPECT_TRUE(info.keep_calling);
  EXPECT_TRUE(info.grey);
  ASSERT_EQ(info.turn_list.size(), 1u);
  EXPECT_EQ(info.turn_list[0], std::vector<std::string>{"1.1.1.1:1"});
  EXPECT_EQ(info.proxy_list, std::vector<std::string>{"2.2.2.2:2"});
  EXPECT_EQ(info.turn_token, "t");
  EXPECT_EQ(info.uid_accounts.at(5), "b");

  VideoChatInfo older;
  ASSERT_TRUE(ParseVideoChatInfoJson(older, ChatInfoKeys::kFull,
                                     R"({"cid":1,"dispatch":"","turn_ser":[],"proxy_ser":["p"]})"));
  ASSERT_EQ(older.turn_list.size(), 1u);  // An empty group, as given.
  EXPECT_TRUE(older.turn_list[0].empty());
  EXPECT_EQ(older.proxy_list, std::vector<std::string>{"p"});

  VideoChatInfo join;
  ASSERT_TRUE(ParseVideoChatInfoJson(join, ChatInfoKeys::kJoin, R"({"cid":5,"turn_ser":["x"]})"));
  EXPECT_EQ(join.cid, 0);
  EXPECT_TRUE(join.turn_list.empty());
}

}  // namespace
}  // namespace plax
