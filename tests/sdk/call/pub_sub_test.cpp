// Automatic and requested publishing and subscribing, against a fake engine.
#include <gtest/gtest.h>

#include <mutex>
#include <tuple>

#include "sdk/call/call_fixture.h"
#include "sdk/call/pub_sub_control.h"
#include "sdk/call/video_receiver.h"
#include "sdk/call/video_sender.h"
#include "support/wait.h"

namespace plax::test {
namespace {

using Layers = std::vector<VideoSimulcastRes>;
// Tests PubSubControl with both of its neighbours faked. FakeEngine writes down what it is asked
// and confirms nothing, so the tests play its part by calling the OnResult and OnRemote methods
// themselves. FakeHost exposes its state as plain fields, which a test flips between requests to
// provoke a refusal. Results are seen in three places: the engine's lists, the host's notices, and
// the callbacks gathered by Answers, which arrive on another thread and have to be waited for.
constexpr auto kHigh = VideoSimulcastRes::kHigh;
constexpr auto kMid = VideoSimulcastRes::kMid;
constexpr auto kLow = VideoSimulcastRes::kLow;

// Keeps the arguments of calls in order and returns success at once. A request therefore stays
// unconfirmed until the test reports a result to the control.
class FakeEngine : public PubSubEngine {
 public:
  void PublishVideo(const PerLayer<qal::VoVideoProfile>& layers) override {
    published.push_back(layers);
  }
  void UnpublishVideo() override { ++unpublished; }
  int SubscribeVideo(uint64_t uid, VideoSimulcastRes layer) override {
    subscribed.emplace_back(uid, layer);
    return 0;
  }
  int UnsubscribeVideo(uint64_t uid) override {
    unsubscribed.push_back(uid);
    return 0;
  }
  // The comma operator counts the call and then returns 0.
  int SubscribeAudio() override { return ++audio_subscribes, 0; }
  int UnsubscribeAudio() override { return ++audio_unsubscribes, 0; }

  std::vector<PerLayer<qal::VoVideoProfile>> published;
  int unpublished = 0;
  std::vector<std::pair<uint64_t, VideoSimulcastRes>> subscribed;
  std::vector<uint64_t> unsubscribed;
  int audio_subscribes = 0;
  int audio_unsubscribes = 0;
};

// Also the transport of its own senders, which is why it passes itself into their context.
class FakeHost : public PubSubHost, public CallTransport {
 public:
  FakeHost() {
    // The list is filled in the order of kAllLayers but read by the layer's numeric value in
    // video_sender, so the two must agree: index 0 is high, 1 is mid, 2 is low.
    for (const auto layer : kAllLayers) {
      senders.push_back(
          std::make_shared<VoipVideoSender>(layer, VoipVideoSender::Context{*this, settings}));
    }
  }
  PubSubEngine* pub_sub_engine() override { return has_engine ? &engine : nullptr; }
  bool media_started() const override { return started; }
  bool meeting() const override { return is_meeting; }
  CallMode channel_mode() const override { return mode; }
  bool audience() const override { return is_audience; }
  int published_simulcast_mode() const override { return simulcast; }
  qal::VoVideoProfile LayerProfile(VideoSimulcastRes layer) const override {
    // The size follows the quality setting while the rate stays at 15, so changing the quality is
    // enough to make a layer's profile differ from the published one.
    const PictureSize size = quality.GetSimulcastLayerSize(layer);
    return {size.width, size.height, 15};
  }
  VoipVideoSender* video_sender(VideoSimulcastRes layer) const override {
    return senders[static_cast<size_t>(layer)].get();
  }
  // No member has a receiver here, so the control has to cope with null.
  std::shared_ptr<VoipVideoReceiver> video_receiver(uint64_t) const override { return nullptr; }
  bool network_available() const override { return network; }
  void NotifyPubSub(PLAXChatPubSubNotifyType type, uint64_t uid, int code,
                    const std::string& data) override {
    // Stored without a lock, as the tests read the notices on the thread that called the control.
    notices.emplace_back(type, uid, code, data);
  }

  FakeEngine engine;
  CallSettings settings{true};
  VideoQualitySetting quality;
  std::vector<std::shared_ptr<VoipVideoSender>> senders;
  // The defaults describe a host in which requests succeed: an engine, started media, a meeting in
  // video mode, no viewer, a network. A test changes just the field whose refusal it wants.
  bool has_engine = true;
  bool started = true;
  bool is_meeting = true;
  CallMode mode = CallMode::kVideo;
  bool is_audience = false;
  int simulcast = PLAX_SIMULCAST_TWO_LAYERS;
  bool network = true;
  std::vector<std::tuple<int, uint64_t, int, std::string>> notices;
};

// Answers as they arrive on the event thread.
class Answers {
 public:
  PubSubResultCallback callback() {
    return [this](PLAXChatPubSubNotifyType type, uint64_t uid, int code, const std::string&) {
      std::lock_guard lock(mutex_);
      got_.emplace_back(type, uid, code);
    };
  }
  // Waits for the nth answer, then a moment more, to see that no second one follows.
  std::vector<std::tuple<int, uint64_t, int>> Take(size_t count) {
    // The lock is taken anew for each look and released in between, so that the callbacks can add
    // their answers while this waits.
    EXPECT_TRUE(wait_until([&] {
      std::lock_guard lock(mutex_);
      return got_.size() >= count;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(mutex_);
    // Returns whatever has arrived, not just count answers, so a surplus one makes the caller's
    // comparison fail. The list is left empty, and the next Take counts from zero.
    return std::exchange(got_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::tuple<int, uint64_t, int>> got_;
};

class PubSubTest : public ::testing::Test {
 protected:
  Answers answers_;
  CallThreads threads_;  // Runs the answers; stopped before they go.
  // Declared before the control, which is constructed from it and destroyed first.
  FakeHost host_;
  PubSubControl control_{host_};
};

TEST_F(PubSubTest, RequestsAreAnsweredOnceWithTheirRefusals) {
  using Answer = std::tuple<int, uint64_t, int>;
  // Accepted requests are answered with 0 although the fake engine has confirmed nothing.
  control_.PublishVideo(answers_.callback());
  control_.SubscribeVideo(5, kMid, answers_.callback());
  // With false this asks the engine to unsubscribe, yet the answer still carries the type of a
  // subscription.
  control_.SubscribeAudio(false, answers_.callback());
  EXPECT_EQ(answers_.Take(3), (std::vector<Answer>{{PLAX_NOTIFY_PUBLISH_VIDEO, 0, 0},
                                                   {PLAX_NOTIFY_SUBSCRIBE_VIDEO, 5, 0},
                                                   {PLAX_NOTIFY_SUBSCRIBE_AUDIO, 0, 0}}));
  // Two layers in the default mode, the low one at 180 lines.
  ASSERT_EQ(host_.engine.published.size(), 1u);
  const auto& layers = host_.engine.published[0];
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers.at(kLow).height, 180);
  EXPECT_EQ(layers.at(kLow).width, 270);
  EXPECT_EQ(host_.engine.audio_unsubscribes, 1);

  // Confirms member 5 at the mid layer, so that the same request is now refused as a repetition.
  control_.OnSubscribeResult(5, kMid, 0);
  control_.SubscribeVideo(5, kMid, answers_.callback());
  control_.UnsubscribeVideo(6, answers_.callback());  // never seen
  // Each field is set for one request and put back straight after it, before any answer is
  // collected. This works because the control looks at the host during the call, not when the
  // answer is delivered.
  host_.is_audience = true;
  control_.PublishVideo(answers_.callback());
  host_.is_audience = false;
  host_.mode = CallMode::kAudio;
  control_.UnpublishVideo(answers_.callback());
  host_.mode = CallMode::kVideo;
  host_.network = false;
  control_.SubscribeVideo(8, kHigh, answers_.callback());
  host_.network = true;
  host_.is_meeting = false;
  control_.SubscribeAudio(true, answers_.callback());
  host_.is_meeting = true;
  // The answers come in the order of the requests, which lets one list check all six.
  EXPECT_EQ(answers_.Take(6),
            (std::vector<Answer>{{PLAX_NOTIFY_SUBSCRIBE_VIDEO, 5, PLAX_PUBSUB_ALREADY_SUBSCRIBED},
                                 {PLAX_NOTIFY_UNSUBSCRIBE_VIDEO, 6, PLAX_PUBSUB_NOT_READY},
                                 {PLAX_NOTIFY_PUBLISH_VIDEO, 0, PLAX_PUBSUB_VIEWER},
                                 {PLAX_NOTIFY_UNPUBLISH_VIDEO, 0, PLAX_PUBSUB_AUDIO_CALL},
                                 {PLAX_NOTIFY_SUBSCRIBE_VIDEO, 8, PLAX_PUBSUB_NOT_READY},
                                 {PLAX_NOTIFY_SUBSCRIBE_AUDIO, 0, PLAX_PUBSUB_NOT_A_MEETING}}));

  control_.SetAutoPubSubVideo(true, true);
  control_.PublishVideo(answers_.callback());
  // Member 5 is subscribed, so it is the automatic mode that refuses this, not a missing
  // subscription.
  control_.UnsubscribeVideo(5, answers_.callback());
  EXPECT_EQ(answers_.Take(2),
            (std::vector<Answer>{{PLAX_NOTIFY_PUBLISH_VIDEO, 0, PLAX_PUBSUB_AUTOMATIC},
                                 {PLAX_NOTIFY_UNSUBSCRIBE_VIDEO, 5, PLAX_PUBSUB_AUTOMATIC}}));
  host_.has_engine = false;
  // Automatic mode is switched off again so that the refusal can be put down to the missing
  // engine.
  control_.SetAutoPubSubVideo(false, false);
  control_.PublishVideo(answers_.callback());
  EXPECT_EQ(answers_.Take(1),
            (std::vector<Answer>{{PLAX_NOTIFY_PUBLISH_VIDEO, 0, PLAX_PUBSUB_NOT_READY}}));
}

TEST_F(PubSubTest, PublishResultsMoveTheSendersAndTheNotices) {
  control_.PublishVideo(answers_.callback());
  answers_.Take(1);
  // Written by hand without the mid layer, whose sender must then stay unpublished. The low size
  // keeps the shape of the high one: 180 * 480 / 320 = 270.
  PerLayer<qal::VoVideoProfile> confirmed{{kHigh, {480, 320, 15}}, {kLow, {270, 180, 15}}};
  control_.OnPublishResult(confirmed, 0);
  EXPECT_TRUE(host_.senders[0]->published());
  EXPECT_FALSE(host_.senders[1]->published());
  EXPECT_TRUE(host_.senders[2]->published());
  // The data lists the confirmed layers by number, high as 0 and low as 2.
  EXPECT_EQ(std::get<3>(host_.notices.back()), "[0,2]");
  control_.OnPublishResult({{kHigh, {480, 320, 15}}}, -1);  // a failure changes nothing
  EXPECT_TRUE(host_.senders[2]->published());
  EXPECT_EQ(std::get<2>(host_.notices.back()), -1);
  // The notice passes on the layers of the failed result, though the senders keep their former
  // state.
  EXPECT_EQ(std::get<3>(host_.notices.back()), "[0]");
  // Names the low layer alone, which leaves the high one without a subscriber even though it is
  // published.
  control_.OnRemoteSubscribe({{kLow, false}});
  EXPECT_FALSE(host_.senders[0]->subscribed());
  EXPECT_TRUE(host_.senders[2]->subscribed());
  control_.OnRemoteUnsubscribe();
  EXPECT_FALSE(host_.senders[2]->subscribed());
  control_.OnUnpublishResult(0);
  EXPECT_FALSE(host_.senders[0]->published());
  EXPECT_EQ(std::get<0>(host_.notices.back()), PLAX_NOTIFY_UNPUBLISH_VIDEO);
}

TEST_F(PubSubTest, SettingsRepublishOnlyWhenTheSizeOrModeChanges) {
  control_.PublishVideo(answers_.callback());
  answers_.Take(1);
  // Confirms exactly what the engine was asked for, so that the check that follows finds no
  // difference.
  control_.OnPublishResult(host_.engine.published.back(), 0);
  control_.CheckVideoPublish();
  EXPECT_EQ(host_.engine.published.size(), 1u);  // nothing changed
  ASSERT_TRUE(host_.quality.Set(PLAX_QUALITY_640X480, host_.simulcast));
  control_.CheckVideoPublish();
  ASSERT_EQ(host_.engine.published.size(), 2u);
  EXPECT_EQ(host_.engine.published.back().at(kHigh).width, 640);
  // The new size has to be confirmed first, so that the next check starts from a settled
  // publication.
  control_.OnPublishResult(host_.engine.published.back(), 0);
  host_.mode = CallMode::kAudio;  // the channel turns to audio
  control_.CheckVideoPublish();
  EXPECT_EQ(host_.engine.unpublished, 1);
  // Completes the withdrawal; the next check then has nothing left to withdraw.
  control_.OnUnpublishResult(0);
  control_.CheckVideoPublish();
  EXPECT_EQ(host_.engine.unpublished, 1);  // once withdrawn, nothing more
  host_.mode = CallMode::kVideo;
  host_.is_audience = true;  // a viewer sends nothing either
  control_.CheckVideoPublish();
  EXPECT_EQ(host_.engine.unpublished, 1);
}

TEST_F(PubSubTest, ReloginPublishesAndSubscribesAgain) {
  control_.PublishVideo(answers_.callback());
  control_.SubscribeAudio(true, answers_.callback());
  answers_.Take(2);
  // Both results are reported so that there is confirmed state for the re-login to reset.
  control_.OnPublishResult(host_.engine.published.back(), 0);
  control_.OnSubscribeAudioResult(0);
  EXPECT_TRUE(control_.audio_subscribed());
  ASSERT_TRUE(host_.senders[0]->published());

  // Offers the same layers and asks for the audio a second time, but clears the confirmed state at
  // once: publication and audio count as off until new results arrive.
  control_.ReloginInitPubSub();
  EXPECT_FALSE(host_.senders[0]->published());  // until the engine confirms again
  ASSERT_EQ(host_.engine.published.size(), 2u);
  EXPECT_EQ(host_.engine.published[1].size(), 2u);  // the same two layers
  EXPECT_EQ(host_.engine.audio_subscribes, 2);
  EXPECT_FALSE(control_.audio_subscribed());
}

TEST_F(PubSubTest, AutomaticSubscriptionFollowsPublications) {
  control_.SetAutoPubSubVideo(true, true);
  control_.SetAutoSubAudio(true);
  // The automatic switches come first, since this call acts on them: one publication and one audio
  // subscription.
  control_.InitPubSub();
  EXPECT_EQ(host_.engine.published.size(), 1u);
  EXPECT_EQ(host_.engine.audio_subscribes, 1);
  control_.OnRemotePublish(3, {kLow});
  // Given both layers, the high one is taken although the low one stands first in the list. Member
  // 3 offers just the low one and gets that; member 5 offers none and causes no subscription.
  control_.OnRemotePublish(4, {kLow, kHigh});
  control_.OnRemotePublish(5, {});
  using Step = std::pair<uint64_t, VideoSimulcastRes>;
  EXPECT_EQ(host_.engine.subscribed, (std::vector<Step>{{3, kLow}, {4, kHigh}}));
  // From member 5's empty publication, the last one reported.
  EXPECT_EQ(std::get<3>(host_.notices.back()), "");
  control_.OnRemoteUnpublish(4);
  EXPECT_EQ(host_.engine.unsubscribed, (std::vector<uint64_t>{4}));
  control_.InternalUnsubscribeVideo(4);  // inactive now: the engine is not asked again
  EXPECT_EQ(host_.engine.unsubscribed.size(), 1u);

  // Manual subscription: a member that was subscribed is taken again when it republishes.
  PubSubControl manual(host_);
  manual.SubscribeVideo(9, kMid, answers_.callback());
  answers_.Take(1);
  manual.OnSubscribeResult(9, kMid, 0);
  manual.OnRemotePublish(9, {kHigh, kMid});
  // Taken at mid, the layer asked for earlier, although high is offered too. The engine is shared
  // with the first control, so only the newest entry is looked at.
  EXPECT_EQ(host_.engine.subscribed.back(), (Step{9, kMid}));
  // Passing 0 drops the state of member 9 as well: its next publication is no longer followed.
  manual.RemoveSubVideoState(0);
  const size_t before = host_.engine.subscribed.size();
  manual.OnRemotePublish(9, {kHigh});
  EXPECT_EQ(host_.engine.subscribed.size(), before);
}

}  // namespace
}  // namespace plax::test
