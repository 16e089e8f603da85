// Audio and video between sessions, through the stand-in relay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "media_client.h"
#include "service/service.h"
#include "support/wait.h"

namespace plax::test {
namespace {

using enum VideoSimulcastRes;

class MediaPathTest : public testing::TestWithParam<bool> {
 protected:
  bool meeting() const { return GetParam(); }
  std::unique_ptr<MediaClient> client(uint64_t uid, MediaOptions options = {}) {
    options.meeting = meeting();
    return std::make_unique<MediaClient>(uid, std::vector{relay_.address()}, options);
  }

  service::Service service_;
  service::Relay& relay_ = service_.relay();
};

TEST_P(MediaPathTest, AudioAndVideoArriveByteForByte) {
  auto a = client(1);
  auto b = client(2);
  ASSERT_TRUE(a->await("join 2") && b->await("join 1"));
  ASSERT_TRUE(a->await_streams(2, kHigh) && b->await_streams(1, kLow));
  ASSERT_TRUE(a->await("wanted 2") && b->await("wanted 0"));

  std::vector<Bytes> audio, frames;
  for (uint32_t i = 1; i <= 20; ++i) {
    audio.push_back(MediaClient::audio_packet(i));
    a->send_audio(audio.back());
  }
  ASSERT_TRUE(wait_until([&] { return b->audio_from(1).size() >= audio.size(); }));
  EXPECT_TRUE(b->audio_from(1) == audio);

  const std::vector<size_t> sizes = {25, 1000, 5000, 60'000, 200'000};
  for (uint32_t i = 0; i < sizes.size(); ++i) {
    frames.push_back(MediaClient::video_frame(i, sizes[i], i == 0));
    b->send_video(frames.back(), kHigh, i == 0);
    a->send_video(frames.back(), kLow, i == 0);
  }
  ASSERT_TRUE(wait_until([&] { return a->video_from(2).size() >= frames.size(); }));
  EXPECT_TRUE(a->video_from(2) == frames) << a->video_from(2).size();
  ASSERT_TRUE(wait_until([&] { return b->video_from(1).size() >= frames.size(); }));
  EXPECT_TRUE(b->video_from(1) == frames) << b->video_from(1).size();
}

INSTANTIATE_TEST_SUITE_P(Modes, MediaPathTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "Meeting" : "TwoParty"; });

}  // namespace
}  // namespace plax::test
