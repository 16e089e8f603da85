// The rules of a call that keep no state, as tables.
#include <gtest/gtest.h>

#include "sdk/call/call_codes.h"
#include "sdk/call/call_counters.h"
#include "sdk/call/call_settings.h"
#include "sdk/call/login_state.h"
#include "sdk/call/member_manager.h"
#include "sdk/call/speaker_selection.h"
#include "sdk/call/video_sender.h"

namespace plax {
namespace {

// What the summary of a call says of the frames that were not shown or heard.
TEST(CallTotals, FreezeRatesAreSharesOfWhatArrived) {
  // The share is taken of what was received: 200 received and 150 decoded give 50 / 200, or 25
  // percent. Nothing received gives 0 instead of a division by zero, and more decoded than
  // received is held at 0 instead of going negative.
  struct Case {
    int64_t received, decoded;
    double percent;
  } const video_cases[] = {{0, 0, 0}, {200, 200, 0}, {200, 150, 25}, {100, 120, 0}, {100, 0, 100}};
  for (const Case& c : video_cases) {
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_DOUBLE_EQ(
        (VideoReceiveTotals{.received = c.received, .decoded = c.decoded}.freeze_percent()),
        c.percent)
        << c.received << " " << c.decoded;
  }
  // Gaps are divided by the frames alone: 40 / 400 is 10 percent, where 40 / 440 would be about 9.
  EXPECT_DOUBLE_EQ((AudioReceiveTotals{.frames = 400, .gap_frames = 40}.freeze_percent()), 10);
  EXPECT_DOUBLE_EQ((AudioReceiveTotals{.frames = 0, .gap_frames = 3}.freeze_percent()), 0);
}

TEST(SpeakerSelection, ThresholdIsTheFifthLoudestOfMoreThanFive) {
  // From the loudest down the levels are 70, 60, 50, 40, 30, so the fifth is 30. With five members
  // or fewer, as in the next two cases, the answer is the floor of 10.
  EXPECT_EQ(SpeakerThreshold({20, 30, 40, 50, 60, 70}), 30);
  EXPECT_EQ(SpeakerThreshold({5, 5, 5, 5}), 10);
  EXPECT_EQ(SpeakerThreshold({10, 10, 10, 10, 10}), 10);
  EXPECT_EQ(SpeakerThreshold({1, 2, 3, 4, 5, 6}), 10);  // the fifth is not above 9
}

TEST(SpeakerSelection, FadesOutOverFourMixesAndInOverFour) {
  // Grade 0 is full gain, 1 to 4 are the steps of a fade out, and 5 is silence. Each step takes a
  // quarter off: grade 1 ramps from 1 to 0.75, grade 4 from 0.25 to 0.
  int grade = 0;
  std::vector<GainRamp> out;
  for (int mix = 0; mix < 5; ++mix) {
    grade = NextSpeakerGrade(grade, false);
    if (grade < 5) out.push_back(SpeakerGain(grade));
  }
  EXPECT_EQ(grade, 5);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_FLOAT_EQ(out[0].start, 1.0f);
  EXPECT_FLOAT_EQ(out[0].end, 0.75f);
  EXPECT_FLOAT_EQ(out[3].start, 0.25f);
  EXPECT_FLOAT_EQ(out[3].end, 0.0f);
  // Coming back after silence starts the fade in from nothing.
  grade = NextSpeakerGrade(grade, true);
  // Negative grades fade in and count up to 0, so the four mixes after this one pass through -3,
  // -2 and -1 to full gain.
  EXPECT_EQ(grade, -4);
  EXPECT_FLOAT_EQ(SpeakerGain(grade).start, 0.0f);
  for (int mix = 0; mix < 4; ++mix) grade = NextSpeakerGrade(grade, true);
  EXPECT_EQ(grade, 0);
  // A fade out that turns round goes back up from where it was.
  EXPECT_EQ(NextSpeakerGrade(2, true), -2);
  // A fade in turns round in the same way: only the sign changes, so the step reached is kept.
  EXPECT_EQ(NextSpeakerGrade(-2, false), 2);
}

TEST(CallCodes, AudioCodecNegotiation) {
  // The cases fit numbers read digit by digit, each digit a codec: 452 and 24 share 4 and 2, and 4
  // wins. 54 and 45 give 4 as well, so the order of the digits does not decide. With no digit in
  // common the result is 0.
  struct Case {
    uint16_t own, peer;
    int expected;
  } cases[] = {{452, 24, 4}, {452, 3, 0}, {0, 24, 0}, {54, 45, 4}, {452, 452, 4}, {2, 452, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(NegotiateAudioCodec(c.own, c.peer), c.expected) << c.own << " " << c.peer;
    // Both sides must reach the same codec.
    EXPECT_EQ(NegotiateAudioCodec(c.peer, c.own), c.expected) << c.own << " " << c.peer;
  }
}

TEST(CallCodes, ClientTypeNames) {
  EXPECT_EQ(GetClientTypeName(4), "PC");
  EXPECT_EQ(GetClientTypeName(0), "PC_unknown");
  EXPECT_EQ(GetClientTypeName(1), "PC_AOS");
}

TEST(CallCodes, AudioEncodeParams) {
  // The base case for the two checks that follow, which change one argument each: 3 as the second
  // raises the bitrate from 48 to 64, and true as the last moves the frame size code from 1 to 3.
  const AudioEncodeParam hd = ChooseAudioEncodeParam(4, 0, NetType::kUnknown, false);
  EXPECT_EQ(hd.sample_rate_index, 3);
  EXPECT_EQ(hd.frame_size_code, 1);
  EXPECT_EQ(hd.bitrate_kbps, 48);
  EXPECT_EQ(ChooseAudioEncodeParam(4, 3, NetType::kUnknown, false).bitrate_kbps, 64);
  EXPECT_EQ(ChooseAudioEncodeParam(4, 0, NetType::kUnknown, true).frame_size_code, 3);
  // The second argument and the network change together here, so the lower bitrate cannot be put
  // down to either one alone.
  const AudioEncodeParam speech = ChooseAudioEncodeParam(4, 1, NetType::k2G, false);
  EXPECT_EQ(speech.sample_rate_index, 8);
  EXPECT_EQ(speech.bitrate_kbps, 16);
  EXPECT_EQ(ChooseAudioEncodeParam(2, 1, NetType::kUnknown, false).sample_rate_index, 11);
}

TEST(CallCodes, KeyFrameThrottleFollowsTheSmoothedRoundTrip) {
  KeyFrameThrottle throttle;
  EXPECT_TRUE(throttle.Allow(10'000, 50));
  EXPECT_FALSE(throttle.Allow(10'100, 50));  // the 200 ms floor
  // 201 ms after the last request that was allowed, but only 101 ms after the refused one: a
  // refusal must not restart the wait.
  EXPECT_TRUE(throttle.Allow(10'201, 50));
  KeyFrameThrottle rtt;
  rtt.Allow(0, 100);
  // A higher sample counts for a tenth: 100 * 0.9 + 300 * 0.1 = 120. A lower one, such as the 50
  // below, replaces the estimate at once. The time stays at 0, so the estimate does not depend on
  // time passing.
  rtt.Allow(0, 300);
  EXPECT_EQ(rtt.smoothed_rtt_ms(), 120);
  rtt.Allow(0, 50);
  EXPECT_EQ(rtt.smoothed_rtt_ms(), 50);
}

TEST(VideoSettings, QualityLevels) {
  struct Case {
    int quality, limit, simulcast;
    bool accepted;
    int resolution_class;
  } cases[] = {
      {5, 7, 0, true, 10},  // 5 and 6 swap: 1280x720
      {6, 7, 0, true, 8},   // 960x540
      {7, 4, 0, true, 6},   // lowered to the service's limit
      {1, 7, 1, false, 5},  // no 176x144 with simulcast
      {3, 7, 0, true, 5},   // already there
      {8, 7, 0, false, 5},
  };
  // Each case starts from a fresh setting, whose class is 5; that is why the refused cases expect
  // 5, the class left as it was. A quality of 7 over a limit of 4 is lowered and accepted, while 8
  // is refused outright.
  for (const auto& c : cases) {
    VideoQualitySetting setting;
    setting.set_limit(c.limit);
    EXPECT_EQ(setting.Set(c.quality, c.simulcast), c.accepted) << c.quality;
    EXPECT_EQ(setting.resolution_class(), c.resolution_class) << c.quality;
  }
  VideoQualitySetting peer;
  // Unlike set_limit, which lowers a request that is too high, the peer's limit makes Set refuse
  // it.
  peer.LimitToPeer(10);
  EXPECT_FALSE(peer.Set(7, 0));  // above what the peer takes
  VideoQualitySetting small;
  small.LimitToPeer(1);
  EXPECT_EQ(small.GetSimulcastLayerSize(VideoSimulcastRes::kMid), (PictureSize{440, 360}));
  EXPECT_EQ(small.GetSimulcastLayerSize(VideoSimulcastRes::kLow), (PictureSize{220, 180}));
  // Here 1 stands for two layers, high and low without the middle one, and 3 yields no layers.
  EXPECT_EQ(GetSimulcastResList(1),
            (std::vector<VideoSimulcastRes>{VideoSimulcastRes::kHigh, VideoSimulcastRes::kLow}));
  EXPECT_TRUE(GetSimulcastResList(3).empty());
}

TEST(VideoSender, CropAndScaleGeometry) {
  // The width is kept and the height becomes 640 * 9 / 16 = 360; the 120 rows left over are split
  // evenly, so y is 60.
  const CropRect landscape = GetCropRect(640, 480, 16, 9);
  EXPECT_EQ(landscape.width, 640);
  EXPECT_EQ(landscape.height, 360);
  EXPECT_EQ(landscape.y, 60);
  // For an upright picture the ratio is turned to 9:16: 640 * 9 / 16 = 360 columns, with 60 cut
  // from each side.
  const CropRect portrait = GetCropRect(480, 640, 16, 9);
  EXPECT_EQ(portrait.width, 360);
  EXPECT_EQ(portrait.x, 60);
  EXPECT_EQ(GetCropRect(640, 480, 0, 0).width, 640);
  // The budget is a quarter of the 921600 pixels, so each side is halved. A budget larger than the
  // picture does not enlarge it, and a budget of 0 gives an empty size.
  EXPECT_EQ(FitToPixelBudget(1280, 720, 640 * 360), (PictureSize{640, 360}));
  EXPECT_EQ(FitToPixelBudget(640, 360, 1280 * 720), (PictureSize{640, 360}));
  EXPECT_EQ(FitToPixelBudget(1280, 720, 0), (PictureSize{0, 0}));
}

TEST(Members, BlackListsAndAccountsOutlastMembers) {
  VoipMemberManager members;
  EXPECT_FALSE(members.IsBlack(5, true));
  members.SetBlack(5, true, true);
  // The last argument picks one of two separate lists, and no member has to be added first: 5 is
  // on one list and not on the other.
  EXPECT_FALSE(members.IsBlack(5, false));
  members.SetBlack(static_cast<uint64_t>(-3), true, true);
  // The list is ordered by signed value: as an unsigned number the uid made from -3 is huge and
  // would come after 5.
  EXPECT_EQ(members.GetBlackList(true), (std::vector<uint64_t>{static_cast<uint64_t>(-3), 5}));
  members.SetBlack(5, false, true);
  EXPECT_EQ(members.GetBlackList(true).size(), 1u);
  EXPECT_TRUE(members.AddAccount(7, "first"));
  // The first account stays; a second one for the same uid is refused and changes nothing.
  EXPECT_FALSE(members.AddAccount(7, "second"));
  EXPECT_EQ(members.GetAccount(7), "first");
  EXPECT_EQ(members.GetUidByAccount("first"), 7u);
  EXPECT_EQ(members.GetUidByAccount("none"), 0u);
  members.Add(2, {}, false);
  members.Add(1, {}, false);
  members.Add(2, {}, false);
  // Adding 2 again moves it behind 1 instead of listing it twice.
  EXPECT_EQ(members.join_order(), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(members.Add(3, {}, true).size(), 2u);  // a two-party call keeps the newest
  EXPECT_EQ(members.count(), 1u);
}

TEST(Login, ReloginStateMachine) {
  int attempts = 0;
  bool accept = true;
  // The callback starts a login and says whether it could be started; the result comes later
  // through OnLoginResult.
  LoginState state([&] {
    ++attempts;
    return accept;
  });
  LoginResInfo ok;
  ok.code = 200;
  ok.public_ip = "1.2.3.4:5";
  LoginResInfo timeout;
  timeout.code = 101;
  EXPECT_EQ(state.OnLoginResult(ok), LoginState::Outcome::kFirstLogin);
  state.set_public_address(ok.public_ip);

  // A two-party call does not re-login.
  EXPECT_EQ(state.OnDisconnect(DisconnectReason::kRelayLost, false), PLAX_CHAT_DISCONNECTED);
  // These two reasons end even a call that may log in again, so a code comes back and no attempt
  // is made.
  EXPECT_EQ(state.OnDisconnect(DisconnectReason::kChannelClosed, true), PLAX_CHAT_CHANNEL_CLOSED);
  EXPECT_EQ(state.OnDisconnect(DisconnectReason::kKickedOut, true), PLAX_CHAT_KICKED);
  // An empty answer means that the loss is not reported yet, because a new login is under way.
  EXPECT_FALSE(state.OnDisconnect(DisconnectReason::kRelayLost, true).has_value());
  EXPECT_TRUE(state.relogin_pending());
  // Ignored while one runs.
  EXPECT_FALSE(state.OnDisconnect(DisconnectReason::kRelayLost, true).has_value());
  EXPECT_FALSE(state.OnNetIpChange("9.9.9.9:1", true));
  EXPECT_EQ(state.OnLoginResult(timeout), LoginState::Outcome::kRetrying);
  EXPECT_EQ(state.OnLoginResult(timeout), LoginState::Outcome::kFailed);
  // One attempt came from the lost relay and one from the first timeout. The second timeout gave
  // up, and the events ignored in between started none.
  EXPECT_EQ(attempts, 2);

  LoginState second([&] { return true; });
  second.set_public_address("1.2.3.4:5");
  // An unchanged address does not start a login unless the second argument is true.
  EXPECT_FALSE(second.OnNetIpChange("1.2.3.4:5", false));
  EXPECT_TRUE(second.OnNetIpChange("1.2.3.4:5", true));
  EXPECT_EQ(second.OnLoginResult(timeout), LoginState::Outcome::kRetrying);
  EXPECT_EQ(second.OnLoginResult(ok), LoginState::Outcome::kReloggedIn);
  EXPECT_FALSE(second.relogin_pending());
  // The count is back at 0 after a success, although this login needed a retry.
  EXPECT_EQ(second.relogin_count(), 0);

  accept = false;
  LoginState refused([&] { return accept; });
  // When the callback cannot start a login, no result will follow, so the disconnect is reported
  // at once.
  EXPECT_EQ(refused.OnDisconnect(DisconnectReason::kRelayLost, true), PLAX_CHAT_DISCONNECTED);
}

}  // namespace
}  // namespace plax
