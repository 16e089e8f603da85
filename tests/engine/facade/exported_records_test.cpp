#include <gtest/gtest.h>
#include <plax/engine.hpp>

#include <utility>

#include "test_sink.h"

namespace plax {
namespace {

qal::VoMediaEngineConfig filled_config() {
  qal::VoMediaEngineConfig config;
  config.log_name = "engine";
  config.client_id = 7;
  config.token = "token";
  config.meeting = true;
  config.relays.turn_addrs = {{"127.0.0.1:1", "127.0.0.1:2"}, {"127.0.0.1:3"}};
  config.relays.proxy_addrs = {"127.0.0.1:4"};
  config.socks5 = {"socks5", "127.0.0.1:1080", "user", "secret"};
  config.live.rtmp_url = "rtmp://example.invalid/live";
  return config;
}

TEST(ExportedRecordsTest, ConfigCopiesDeepAndMovesItsContainers) {
  const qal::VoMediaEngineConfig original = filled_config();
  qal::VoMediaEngineConfig copy = original;
  qal::VoMediaEngineConfig copy_of_copy;
  copy_of_copy = copy;
  EXPECT_EQ(copy_of_copy, original);

  qal::VoMediaEngineConfig moved = std::move(copy);
  EXPECT_EQ(moved, original);
  // NOLINTBEGIN(bugprone-use-after-move): what a move leaves behind is the point.
  EXPECT_TRUE(copy.relays.turn_addrs.empty());
  EXPECT_TRUE(copy.token.empty());
  EXPECT_EQ(copy.client_id, 7u);
  EXPECT_TRUE(copy.meeting);
  // NOLINTEND(bugprone-use-after-move)
}

TEST(ExportedRecordsTest, DefaultsAreTheDocumentedOnes) {
  const qal::VoMediaEngineConfig config;
  EXPECT_EQ(config.log_level, 6u);
  EXPECT_TRUE(config.forward_log);
  EXPECT_EQ(config.call_mode, CallMode::kAudio);
  EXPECT_EQ(config.audio_sample_index, 8);
  EXPECT_EQ(config.audio_jitter_type, 2u);
  const LoginResInfo login;
  EXPECT_EQ(login.code, 0);
  EXPECT_TRUE(login.audio_sample_legal);
  EXPECT_TRUE(login.record_addr.empty() && login.public_ip.empty());
}

// A sink that implements only what it must takes every other event silently, through the
// library's own defaults.
TEST(ExportedRecordsTest, SinkDefaultsAcceptEveryOptionalEvent) {
  test::QuietSink sink;
  qal::VoMediaEngineSink& base = sink;
  base.onSelfReLogin({});
  base.onPublishResultCallback({{VideoSimulcastRes::kHigh, {640, 480, 15}}}, 0);
  base.onUnpublishResultCallback(-1);
  base.onSubscribeResultCallback(1, VideoSimulcastRes::kLow, 0);
  base.onUnsubscribeResultCallback(1, VideoSimulcastRes::kLow, 0);
  base.onRemotePublishCallback(2, {VideoSimulcastRes::kHigh, VideoSimulcastRes::kMid});
  base.onRemoteUnpublishCallback(2);
  base.onRemoteSubscribeCallback({});
  base.onRemoteSubscribeCallback({{VideoSimulcastRes::kLow, true}});
  base.onRemoteUnsubscribeCallback();
  base.onSubscribeAudioResultCallback(0);
  base.onUnsubscribeAudioResultCallback(0);
  base.onFrameSendElapsedTime(VideoSimulcastRes::kHigh, {1, 2, 3}, 100, 33);
  base.onFrameReceiveElapsedTime(2, {4, 5, 6}, 100, 33);

  test::QuietSink copy = sink;
  copy = sink;
}

}  // namespace
}  // namespace plax
