/*
 * Checks how a push gets its servers: the URL is filtered, a request body is made from it, and the
 * answer is read and masked. Reading never fails outright; whatever is unusable leaves its field
 * empty or 0.
 */
#include "sdk/live/push_url_answer.h"

#include <gmock/gmock.h>

namespace plax_livestream {
namespace {

TEST(PushUrl, NeedsBothTextsAnywhereInTheUrl) {
  EXPECT_TRUE(IsPushUrlAccepted("rtmp://push.live.test/app/a", "live.test"));
  EXPECT_TRUE(IsPushUrlAccepted("x?rtmp://p&live.test", "live.test"));
  EXPECT_FALSE(IsPushUrlAccepted("rtmp://q.live.test/app", "live.test"));
  EXPECT_FALSE(IsPushUrlAccepted("rtmp://push.other.test/app", "live.test"));
  // An empty domain accepts nothing, although a plain substring search would find it in every URL.
  EXPECT_FALSE(IsPushUrlAccepted("rtmp://push.live.test/app", ""));
  EXPECT_EQ(PushUrlRequestBody("dev", "rtmp://p"), R"({"deviceId":"dev","pushUrl":"rtmp://p"})");
}

TEST(PushUrl, ReadsServersAndTokenAndToleratesOddAnswers) {
  // The token arrives as base64. Entries without a url, or that are no objects, are skipped.
  auto answer =
      ParsePushUrlAnswer(true, 200,
                         R"({"requestId":"r","token":"dG9r","tokenType":1,"time":0,)"
                         R"("udpservers":[{"url":"1.2.3.4:5"},{"url":"6.7.8.9:10"},{"x":1},3]})");
  EXPECT_THAT(answer.servers, testing::ElementsAre("1.2.3.4:5", "6.7.8.9:10"));
  EXPECT_EQ(answer.token, "tok");
  EXPECT_EQ(answer.token_type, 1);

  struct Case {
    bool ok;
    int code;
    const char* body;
  };
  // A failed request or a code of 500 discards even well-formed servers.
  for (const Case c : {Case{false, 200, "{}"},
                       {true, 500, R"({"udpservers":[{"url":"a"}]})"},
                       {true, 200, "[1]"},
                       {true, 200, R"({"udpservers":{"url":"a"},"token":"abc"})"},
                       {true, 200, R"({"token":5,"tokenType":"x"})"}}) {
    answer = ParsePushUrlAnswer(c.ok, c.code, c.body);
    EXPECT_TRUE(answer.servers.empty()) << c.body;
    EXPECT_EQ(answer.token, "") << c.body;
    EXPECT_EQ(answer.token_type, 0) << c.body;
  }
  EXPECT_EQ(MaskedAnswer(R"({"token":"secret","a":1})"), R"({"a":1,"token":"***"})");
}

}  // namespace
}  // namespace plax_livestream
