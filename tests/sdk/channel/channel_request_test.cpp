/*
 * Tests both halves of asking for a channel: building the request URL from the join data, and
 * turning the outcome into a status while filling a VideoChatInfo. Nothing is sent; answers and
 * the current time are passed in as values, which makes the expected texts exact.
 */
#include "sdk/channel/channel_request.h"

#include <gtest/gtest.h>

#include "base/crypto/digest.h"

namespace plax {
namespace {

VideoChatInfo join_of(std::string channel) {
  VideoChatInfo info;
  info.uid = 7;
  info.channel_name = std::move(channel);
  return info;
}

TEST(ChannelRequest, FormHasItsFieldsInOrder) {
  VideoChatInfo info = join_of("room a&b=c");
  info.meeting_mode = true;
  const std::string url = MakeChannelRequestUrl(
      "http://h/c", info, {.app_key = "key", .device_id = "dev-1", .now_s = 1700000000});
  // The digest covers the app key, the uid and the time joined by dots, so these must be the same
  // values that the URL carries.
  const std::string checksum = ubrik::MakeMd5HexDigest("key.7.1700000000");
  EXPECT_EQ(url,
            "http://h/c?uid=7&channelName=room%20a%26b%3Dc&osType=3&secureType=2&version=4.9.0.0"
            "&netType=4&mode=2&checksum=" +
                checksum + "&appkey=key&curtime=1700000000&live=0&webrtc=1&deviceid=dev%2D1");
}

// A checksum from the caller is passed on as it is and turns secureType from 2 into 1. Without a
// device id its parameter is left out rather than sent empty.
TEST(ChannelRequest, GivenChecksumAndNoDeviceId) {
  const std::string url =
      MakeChannelRequestUrl("u", join_of("r"), {.app_key = "k", .checksum = "abc", .now_s = 5});
  EXPECT_NE(url.find("&secureType=1&"), std::string::npos);
  EXPECT_NE(url.find("&checksum=abc&"), std::string::npos);
  EXPECT_EQ(url.find("deviceid"), std::string::npos);
}

TEST(ChannelRequest, StatusOfEachKindOfFailure) {
  struct Case {
    bool transferred;
    int http_code;
    const char* body;
    int status;
  };
  // After a failed transfer http_code holds the failure: 28 is reported as 101, 7 as itself, and
  // 200 as 0 so that it can't pass for success. A cid or token of the wrong type also gives 0,
  // although the body's code is 200, while that code may itself be a string.
  const Case cases[] = {
      {true, 200, R"({"code":417})", 417},
      {true, 404, "", 404},
      {false, 28, "", 101},
      {false, 7, "", 7},
      {true, 200, "not json", 0},
      {false, 200, "", 0},
      {true, 200, R"({"code":200,"cid":[1]})", 0},
      {true, 200, R"({"code":200,"token":{}})", 0},
      {true, 200, R"({"code":"200","cid":3})", 200},
  };
  for (const Case& test : cases) {
    VideoChatInfo info;
    EXPECT_EQ(ReadChannelAnswer(test.transferred, test.http_code, test.body, info), test.status)
        << test.body << " " << test.http_code;
  }
}

TEST(ChannelRequest, GoodAnswerFillsTheCall) {
  VideoChatInfo info;
  // Empty addresses are dropped first, then the groups left empty, so of three turn groups one
  // remains with a single address. The token inside ips goes to turn_token and doesn't replace the
  // channel's own.
  ASSERT_EQ(ReadChannelAnswer(true, 200, R"({"code":200,"cid":77,"token":"tok","source":3,
      "config":{"net":{"p2p":true}},
      "ips":{"turnaddrs":[["1.2.3.4:5",""],[""],[]],"proxyaddrs":["","6.7.8.9:1"],
             "grey":true,"webrtc":"w","token":"turn"}})",
                              info),
            200);
  EXPECT_EQ(info.cid, 77);
  EXPECT_EQ(info.channel_token, "tok");
  EXPECT_EQ(info.source, 3);
  EXPECT_EQ(info.config, R"({"net":{"p2p":true}})");
  ASSERT_EQ(info.turn_list.size(), 1u);
  EXPECT_EQ(info.turn_list[0], std::vector<std::string>{"1.2.3.4:5"});
  EXPECT_EQ(info.proxy_list, std::vector<std::string>{"6.7.8.9:1"});
  EXPECT_TRUE(info.grey);
  EXPECT_EQ(info.webrtc, "w");
  EXPECT_EQ(info.turn_token, "turn");
}

}  // namespace
}  // namespace plax
