// The module on an event loop in simulated time, against a server that the test scripts.
#include "engine/signalling/subscribe_module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "base/engine_log.h"
#include "base/json.h"
#include "base/log_throttle.h"
#include "base/string_util.h"
#include "engine/signalling/list_log.h"
#include "support/simulated_clock.h"
#include "support/temp_folder.h"

namespace plax {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using ubrik::StringPrintf;
using enum VideoSimulcastRes;
using Texts = std::vector<std::string>;
using Lists = std::map<uint64_t, std::vector<uint32_t>>;

constexpr uint64_t kSelf = 7;
constexpr uint8_t kMask = 0x33;
const LocalPublications::Profiles kLayers = {{kHigh, {1280, 720, 30}}, {kLow, {320, 180, 15}}};

std::string hex_list(const std::vector<uint32_t>& ssrcs) {
  std::string text;
  for (const uint32_t ssrc : ssrcs) text += StringPrintf(" %x", ssrc);
  return text;
}

class SubscribeModuleTest : public testing::Test {
 protected:
  SubscribeModuleTest() {
    module_.start(loop_);
    module_.Reset();
    module_.UpdateSvrUid(0x1000);
  }

  SubscribeCallbacks callbacks() {
    const auto code = [this](const char* name) {
      return [this, name](int result) { note(StringPrintf("%s %d", name, result)); };
    };
    const auto stream = [this](const char* name) {
      return [this, name](uint64_t uid, uint32_t ssrc, int result) {
        note(StringPrintf("%s %lu %x %d", name, uid, ssrc, result));
      };
    };
    return {
        .send_data_callback = [this](ByteView data, Command what) { to_server(data, what); },
        .set_simulcast_ssrc_callback =
            [this](uint32_t ssrc, const auto& profile) {
              note(StringPrintf("layer %x %d", ssrc, profile.width));
            },
        .publish_result_callback =
            [this](const auto& layers, int result) {
              std::string text = "published";
              for (const auto& [res, layer] : layers) {
                text += StringPrintf(" %d:%x:%d", static_cast<int>(res), layer.ssrc,
                                     layer.profile.height);
              }
              note(text + " " + std::to_string(result));
            },
        .unpublish_result_callback = code("unpublished"),
        .subscribe_result_callback = stream("subscribed"),
        .unsubscribe_result_callback = stream("unsubscribed"),
        .subscribe_audio_result_callback = code("audio on"),
        .unsubscribe_audio_result_callback = code("audio off"),
        .remote_publish_callback =
            [this](uint64_t uid, const auto& ssrcs) {
              note("video of " + std::to_string(uid) + hex_list(ssrcs));
              if (on_remote_publish_) on_remote_publish_(uid);
            },
        .remote_unpublish_callback = [this](uint64_t uid) { note("gone " + std::to_string(uid)); },
        .remote_publish_audio_callback =
            [this](uint64_t uid, uint32_t ssrc) {
              note(StringPrintf("audio of %lu %x", uid, ssrc));
            },
        .remote_unpublish_audio_callback =
            [this](uint64_t uid) {
              if (notes_audio_withdrawals_) note("no audio of " + std::to_string(uid));
            },
        .remote_subscribe_callback = [this](const auto& all) { note("wanted" + hex_list(all)); },
        .remote_unsubscribe_callback = [this] { note("unwanted"); },
        .remote_bandwidth_limit_callback =
            [this](const auto& limits) {
              for (auto [ssrc, kbps] : limits) note(StringPrintf("limit %x %d", ssrc, kbps));
            },
    };
  }

  void note(std::string event) { events_.push_back(std::move(event)); }

  void to_server(ByteView payload, Command command) {
    if (command == Command::kConnectKcp) {
      connects_.emplace_back(elapsed_ms_, text_view(scramble(payload, kMask)));
      server_ = {};
    } else if (reachable_) {
      server_.Input(payload, now_ms());
    }
  }

  void run(int duration_ms = 150) {
    for (; duration_ms > 0; duration_ms -= 10) {
      clock_.advance_ms(10);
      elapsed_ms_ += 10;
      loop_.run_ready();
      while (const auto message = server_.Receive()) {
        const std::string text(text_view(scramble(ByteView(*message).subspan(28), kMask)));
        (text.find("HeartBeat") == text.npos ? received_ : heartbeats_).push_back(text);
      }
      for (const Bytes& datagram : server_.Update(now_ms())) module_.on_recv_data(datagram);
    }
  }

  void send_text(std::string_view text, Command command = Command::kConnectKcp) {
    server_.Send(
        wire::make_datagram(SUPER_HEADER(command, 0, 0, 0), scramble(byte_view(text), kMask)));
  }

  // Both return what has happened since the last look.
  Texts events() { return std::exchange(events_, {}); }
  Texts received() {
    run();
    return std::exchange(received_, {});
  }

  Texts send(const std::string& name, const std::string& body) {
    send_text(R"({"cmd":")" + name + R"(","body":)" + body + "}");
    run();
    return events();
  }

  // Answers every request that has come, as often as it came.
  Texts answer(int code = 0, const std::string& extra = R"("audioState":true)") {
    for (const std::string& text : received()) {
      const CommandEnvelope request = CommandEnvelope::parse(text).value();
      if (request.name.ends_with("Res")) continue;
      send_text(StringPrintf(R"({"cmd":"%sRes","body":{"code":%d,"seq":%u,%s}})",
                             request.name.c_str(), code, request.body["seq"].asUInt(),
                             extra.c_str()));
    }
    run();
    return events();
  }

  // `kbps_of` gives some members limits of their own.
  Texts push(const Lists& lists, int max_kbps = 500, const std::map<uint64_t, int>& kbps_of = {}) {
    PlaxPublishMsg message;
    for (const auto& [uid, ssrcs] : lists) {
      PlaxPubStream& member = message.pub_list.emplace_back();
      member.uid = uid;
      const int kbps = kbps_of.contains(uid) ? kbps_of.at(uid) : max_kbps;
      for (const uint32_t ssrc : ssrcs) {
        member.streams.emplace_back().ssrc = ssrc;
        member.streams.back().limits = {900, static_cast<uint16_t>(kbps), 25};
      }
    }
    Texts result = send("Publish", json::compact(message.ToJsonValue()));
    received();
    return result;
  }

  // A push of the others' subscriptions to our streams, `ms` after the last.
  void subscriptions(const std::vector<uint32_t>& ssrcs, int ms) {
    PlaxSubscribeMsg message;
    for (const uint32_t ssrc : ssrcs) message.streams.emplace_back().ssrc = ssrc;
    send_text(R"({"cmd":"Subscribe","body":)" + json::compact(message.ToJsonValue()) + "}");
    run(ms);
  }

  void join(std::initializer_list<uint64_t> uids) {
    for (const uint64_t uid : uids) module_.OnUserJoin(uid, false);
  }

  void relogin() {
    module_.Reset();
    server_ = {};
  }

  // The subscriptions that the next request carries.
  Json::Value subscription_list() {
    module_.subscribe_audio();
    return CommandEnvelope::parse(received().back()).value().body["streams"];
  }

  test::SimulatedClock clock_;
  int elapsed_ms_ = 0;
  Net::EventLoop loop_;
  CKcpConn server_;
  bool reachable_ = true;
  Texts events_, received_, heartbeats_;
  std::vector<std::pair<int, std::string>> connects_;
  std::function<void(uint64_t)> on_remote_publish_;
  bool notes_audio_withdrawals_ = false;
  SubscribeModule module_{{.channel_id = 1001, .client_id = kSelf, .mask = kMask}, 0, callbacks()};
};

TEST_F(SubscribeModuleTest, PublishesAndWithdrawsWithWholeLists) {
  const std::string audio = R"({"maxBr":0,"maxFps":0,"maxFs":0,"minBr":0,"name":"","ssrc":4096})";
  const auto request = [](const std::string& streams, int seq) {
    return R"({"body":{"pubList":[{"streams":[)" + streams + R"(],"uid":7}],"seq":)" +
           std::to_string(seq) + "},\"cmd\":\"Publish\"}\n";
  };
  module_.publish_audio();
  module_.publish_video(kLayers, {{kHigh, {200, 1500}}});
  EXPECT_THAT(events(), ElementsAre("layer 1014 1280", "layer 1011 320"));
  run();
  EXPECT_THAT(
      received_,
      ElementsAre(
          request(audio, 0),
          request(
              audio +
                  R"(,{"maxBr":1500,"maxFps":30,"maxFs":3600,"minBr":200,"name":"","ssrc":4116})"
                  R"(,{"maxBr":0,"maxFps":15,"maxFs":225,"minBr":0,"name":"","ssrc":4113})",
              1)));
  EXPECT_THAT(answer(), ElementsAre("published 0:1014:720 2:1011:180 0"));
  EXPECT_THAT(send("PublishRes", R"({"seq":1})"), IsEmpty()) << "a second answer";

  module_.unpublish_video();
  run();
  EXPECT_THAT(received_, ElementsAre(request(audio, 2)));
  EXPECT_THAT(answer(), ElementsAre("unpublished 0"));
}

TEST_F(SubscribeModuleTest, ARefusedPublishOrWithdrawalFailsAndIsNotRecorded) {
  module_.publish_video({{kHigh, {640, 360, 25}}}, {});
  answer();
  module_.publish_video({{kLow, {320, 180, 15}}}, {});
  EXPECT_THAT(answer(403), ElementsAre("layer 1011 320", "published 2:1011:180 -1"));

  // Both times it is the confirmed layer, and only that, which is withdrawn.
  for (const int code : {403, 0}) {
    module_.unpublish_video();
    run();
    EXPECT_THAT(received_, ElementsAre(AllOf(HasSubstr("4113"), Not(HasSubstr("4116")))));
    EXPECT_THAT(answer(code), ElementsAre(code ? "unpublished -1" : "unpublished 0"));
  }
}

TEST_F(SubscribeModuleTest, ANewServerUidEmptiesTheListsAndNoneForbidsPublishing) {
  module_.publish_video(kLayers, {});
  module_.UpdateSvrUid(0x1000);
  module_.publish_audio();
  EXPECT_THAT(received().back(), HasSubstr("4116"));
  module_.UpdateSvrUid(0x2000);
  module_.publish_audio();
  EXPECT_THAT(received(), ElementsAre(AllOf(HasSubstr("8192"), Not(HasSubstr("4116")))));
  module_.UpdateSvrUid(-1);
  module_.publish_audio();
  module_.publish_video(kLayers, {});
  EXPECT_THAT(received(), IsEmpty());
}

// Each new server id numbers the layers afresh, and a long call may see many. The old layers are
// let go, but not before the answer to a request that still names them.
TEST_F(SubscribeModuleTest, LayersOfAnEarlierServerUidGoOnceNoRequestNamesThem) {
  module_.publish_video(kLayers, {});
  module_.UpdateSvrUid(0x2000);
  module_.publish_video(kLayers, {});
  EXPECT_EQ(module_.own_layers_on_record(), 4u);
  events();
  EXPECT_THAT(answer(), ElementsAre("published 0:1014:720 2:1011:180 0",
                                    "published 0:2014:720 2:2011:180 0"));
  EXPECT_EQ(module_.own_layers_on_record(), 2u);

  for (int32_t svr_uid = 0x3000; svr_uid <= 0x8000; svr_uid += 0x1000) {
    module_.publish_video(kLayers, {});
    answer();
    module_.UpdateSvrUid(svr_uid);
    EXPECT_EQ(module_.own_layers_on_record(), 0u) << std::hex << svr_uid;
  }
}

TEST_F(SubscribeModuleTest, SubscribesFromACallbackSwitchesLayerAndWithdraws) {
  join({1});
  on_remote_publish_ = [this](uint64_t uid) { module_.subscribe_video(uid, kHigh); };
  send("Publish", R"({"seq":5,"pubList":[{"uid":1,"streams":[{"ssrc":8192},
      {"ssrc":8212,"maxFs":900,"maxBr":700,"maxFps":25},{"ssrc":8209}]}]})");
  EXPECT_THAT(
      received_,
      ElementsAre("{\"body\":{\"code\":0,\"msg\":\"\",\"seq\":5},\"cmd\":\"PublishRes\"}\n",
                  R"({"body":{"seq":0,"streams":[{"maxBr":700,"maxFps":25,"maxFs":900,"srcId":0,)"
                  R"("ssrc":8212,"subId":1,"subType":1}],"subAudio":false},"cmd":"Subscribe"})"
                  "\n"));
  EXPECT_FALSE(module_.IsSubscribed(1, 0x2014));
  EXPECT_THAT(answer(), ElementsAre("subscribed 1 2014 0"));
  EXPECT_TRUE(module_.IsSubscribed(1, 0x2014) && module_.IsSubscribed(1, kEveryStream));
  EXPECT_FALSE(module_.IsSubscribed(2, 0x2014) || module_.IsSubscribed(2, kEveryStream));

  module_.subscribe_video(1, kLow);
  EXPECT_THAT(answer(), ElementsAre("subscribed 1 2011 0"));
  EXPECT_EQ(subscription_list().size(), 1u);

  module_.subscribe_video(1, kMid);
  module_.unsubscribe_video(2);
  EXPECT_THAT(events(), ElementsAre("subscribed 1 0 -1", "unsubscribed 2 ffffffff -1"));
  module_.unsubscribe_video(kEveryMember);
  EXPECT_THAT(answer(), ElementsAre("unsubscribed 1 2011 0", "unsubscribed 1 2014 0"));
  EXPECT_FALSE(module_.IsSubscribed(1, kEveryStream));
  EXPECT_TRUE(subscription_list().isNull());
}

TEST_F(SubscribeModuleTest, ARefusedVideoRequestFailsOnceAndChangesNothing) {
  join({1});
  push({{1, {0x2014, 0x2011}}});
  module_.subscribe_video(1, kHigh);
  EXPECT_THAT(answer(403), ElementsAre("subscribed 1 2014 -1"));
  module_.subscribe_video(1, kHigh);
  EXPECT_THAT(answer(0, R"("warning":[{"ssrc":8212}])"), ElementsAre("subscribed 1 2014 -1"));
  EXPECT_FALSE(module_.IsSubscribed(1, 0x2014));
  EXPECT_TRUE(subscription_list().isNull());

  module_.subscribe_video(1, kHigh);
  answer();
  module_.subscribe_video(1, kHigh);
  answer(403);
  EXPECT_EQ(subscription_list().size(), 1u) << "what was granted before stays";
  module_.subscribe_video(1, kLow);
  EXPECT_THAT(answer(403), ElementsAre("subscribed 1 2011 -1"));
  const Json::Value kept = subscription_list();
  EXPECT_TRUE(kept.size() == 1 && kept[0]["ssrc"] == 0x2014) << "and is asked for again";
  EXPECT_FALSE(module_.IsSubscribed(1, 0x2011));
  module_.unsubscribe_video(1);
  EXPECT_THAT(answer(403), ElementsAre("unsubscribed 1 2014 -1"));
  EXPECT_TRUE(module_.IsSubscribed(1, 0x2014));
  EXPECT_EQ(subscription_list()[0]["ssrc"], 0x2014) << "and is still asked for";
}

TEST_F(SubscribeModuleTest, AudioStateMeansGranted) {
  const struct {
    bool subscribes, granted;
    const char* event;
    bool subscribed;
  } steps[] = {{true, false, "audio on -1", false},
               {true, true, "audio on 0", true},
               {false, false, "audio off -1", true},
               {false, true, "audio off 0", false}};
  for (const auto& step : steps) {
    step.subscribes ? module_.subscribe_audio() : module_.unsubscribe_audio();
    EXPECT_THAT(answer(0, step.granted ? R"("audioState":true)" : R"("audioState":false)"),
                ElementsAre(step.event));
    EXPECT_EQ(module_.IsAudioSubscribed(), step.subscribed) << step.event;
  }
}

TEST_F(SubscribeModuleTest, PushedListsGiveTheChangesPerMember) {
  join({1, 2});
  EXPECT_THAT(push({{1, {0x2000, 0x2014}}, {kSelf, {0x1014}}}),
              ElementsAre("video of 1 2014", "audio of 1 2000"));
  EXPECT_THAT(push({{1, {0x2000, 0x2014, 0x2011}}, {2, {0x4014}}}),
              ElementsAre("video of 1 2014 2011", "video of 2 4014", "audio of 1 2000"));
  EXPECT_THAT(push({{1, {0x2014, 0x2011}}, {2, {0x4014}}}, 900), IsEmpty()) << "only new limits";
  module_.subscribe_video(2, kHigh);
  EXPECT_THAT(received(), ElementsAre(HasSubstr(R"("maxBr":900)")));
  EXPECT_THAT(push({{1, {0x2011}}, {2, {0x4014}}}, 900), ElementsAre("gone 1"));
  EXPECT_THAT(push({}), ElementsAre("gone 1", "gone 2"));
}

// A member's list may name any stream, another member's or our own among them. Believed, a list
// that named the stream and then did not withdrew it from everyone, one with other limits changed
// them, and a full list or an early claim handed it over.
TEST_F(SubscribeModuleTest, AMembersListChangesNothingOfAnothersStream) {
  join({1, 3});
  EXPECT_THAT(push({{1, {0x2014}}, {2, {0x4014}}}), ElementsAre("video of 1 2014"));
  const Lists claimed = {{1, {0x2014}}, {2, {0x4014}}, {3, {0x2014, 0x4014, 0x1014}}};
  EXPECT_THAT(push(claimed), IsEmpty()) << "taken over, the joined and the waiting one";
  EXPECT_THAT(push(claimed, 500, {{3, 900}}), IsEmpty()) << "changed";
  EXPECT_THAT(push({{1, {0x2014}}, {2, {0x4014}}}), IsEmpty()) << "withdrawn";
  join({2});
  EXPECT_THAT(events(), ElementsAre("video of 2 4014"));
  module_.subscribe_video(1, kHigh);
  EXPECT_THAT(received(), ElementsAre(AllOf(HasSubstr(R"("maxBr":500)"), HasSubstr("8212"))));

  relogin();
  EXPECT_THAT(push(claimed), ElementsAre("video of 1 2014", "video of 2 4014"))
      << "taken over in a full list";
  module_.subscribe_video(2, kHigh);
  EXPECT_THAT(received(), ElementsAre(HasSubstr("16404")));

  // An owner that withdraws its stream around its relogin and publishes it again is received.
  EXPECT_THAT(push({{2, {0x4014}}, {3, {0x2014, 0x4014, 0x1014}}}), ElementsAre("gone 1"));
  EXPECT_THAT(push({{1, {0x2014, 0xA014}}, {2, {0x4014}}, {3, {0x2014, 0x4014, 0x1014}}}),
              ElementsAre("video of 1 2014 a014"));
}

// A hostile member sends its lists as fast as it likes; the refusals are a few lines a second.
TEST_F(SubscribeModuleTest, RefusedClaimsAreAFewLinesWithTheirCount) {
  test::TempFolder folder;
  engine_logger().open({.level = 6, .directory = folder.path(), .name = "engine"});
  join({1, 3});
  push({{1, {0x2014}}});
  for (int i = 0; i < 100; ++i) {
    PlaxPublishMsg message;
    message.pub_list.resize(2);
    message.pub_list[0].uid = 1;
    message.pub_list[1].uid = 3;
    message.pub_list[0].streams.emplace_back().ssrc = 0x2014;
    if (i % 2 == 0) message.pub_list[1].streams.emplace_back().ssrc = 0x2014;
    send_text(R"({"cmd":"Publish","body":)" + json::compact(message.ToJsonValue()) + "}");
    run(10);
  }
  engine_logger().close();
  Texts refusals;
  std::istringstream text(test::read_file(folder / "engine.log"));
  for (std::string line; std::getline(text, line);) {
    if (line.find("of uid 1") != std::string::npos) refusals.push_back(line);
  }
  ASSERT_EQ(refusals.size(), 1000 / LogThrottle::kDefaultIntervalMs);
  EXPECT_THAT(refusals.front(), HasSubstr("uid 3 may not take over the ssrc 2014 of uid 1"));
  EXPECT_THAT(refusals.back(), testing::ContainsRegex(" 2[0-9] refused since the last line"));
  EXPECT_THAT(events(), IsEmpty());
}

// The relay grants server ids in order, so a member may announce the streams of members yet to
// come. The relay sends a stream's media from its owner only: once the owner's media comes on a
// stream that this client asks for, the stream and the audio of its source are the owner's.
TEST_F(SubscribeModuleTest, AClaimMadeBeforeTheOwnerYieldsOnceTheOwnersMediaComes) {
  notes_audio_withdrawals_ = true;
  join({1});
  const Lists claimed = {{1, {0x4000, 0x4014, 0x6000, 0x6014}}};
  EXPECT_THAT(push(claimed), ElementsAre("video of 1 4014 6014", "audio of 1 6000"));
  join({2, 3});
  Lists all = claimed;
  all[2] = {0x4000, 0x4014};
  all[3] = {0x6000, 0x6014};
  EXPECT_THAT(push(all), ElementsAre("audio of 1 6000", "audio of 2 4000"))
      << "the first announcer's for now, but for the audio that the claimant replaced";

  module_.OnMemberVideo(2, Command::kVideoHigh);
  EXPECT_THAT(events(), IsEmpty()) << "media of a stream that this client does not ask for";
  module_.subscribe_video(1, kHigh);
  EXPECT_THAT(received(), ElementsAre(HasSubstr("16404")));
  module_.OnMemberVideo(2, Command::kVideoLow);
  EXPECT_THAT(events(), IsEmpty()) << "no stream of that layer";
  module_.OnMemberVideo(2, Command::kVideoHigh);
  EXPECT_THAT(events(), ElementsAre("gone 1", "video of 1 6014", "video of 2 4014",
                                    "audio of 1 6000", "audio of 2 4000"));
  module_.subscribe_video(2, kHigh);
  EXPECT_THAT(received(), ElementsAre(HasSubstr("16404")));

  // The next of the claims, once it is asked for, and its audio, which the claimant held.
  module_.subscribe_video(1, kHigh);
  received();
  module_.OnMemberVideo(3, Command::kVideoHigh);
  EXPECT_THAT(events(), ElementsAre("gone 1", "video of 3 6014", "no audio of 1", "audio of 2 4000",
                                    "audio of 3 6000"));

  // Neither the claimant's media nor its lists take them back.
  module_.OnMemberVideo(1, Command::kVideoHigh);
  module_.OnMemberMedia(1);
  EXPECT_THAT(events(), IsEmpty());
  all[1] = {0x4014, 0x6014, 0x6000};
  EXPECT_THAT(push(all, 900), ElementsAre("audio of 2 4000", "audio of 3 6000"));
  all[1] = {};
  EXPECT_THAT(push(all), ElementsAre("audio of 2 4000", "audio of 3 6000"));
  module_.subscribe_video(2, kHigh);
  EXPECT_THAT(received(), ElementsAre(AllOf(HasSubstr(R"("maxBr":500)"), HasSubstr("16404"))));
}

// Later lists name a refused stream unchanged, or with new limits, and never announce it again.
TEST_F(SubscribeModuleTest, ARefusedAnnouncementIsTakenWhenItsMediaArrives) {
  join({1, 2});
  EXPECT_THAT(push({{1, {0x4014}}}), ElementsAre("video of 1 4014"));
  const Lists both = {{1, {0x4014}}, {2, {0x4014}}};
  EXPECT_THAT(push(both), IsEmpty());
  EXPECT_THAT(push(both, 500, {{2, 900}}), IsEmpty()) << "changed";
  relogin();
  EXPECT_THAT(push(both, 500, {{2, 900}}), ElementsAre("video of 1 4014")) << "unchanged";
  module_.subscribe_video(1, kHigh);
  received();

  module_.OnMemberVideo(2, Command::kVideoHigh);
  EXPECT_THAT(events(), ElementsAre("gone 1", "video of 2 4014"));
  module_.subscribe_video(2, kHigh);
  EXPECT_THAT(received(), ElementsAre(AllOf(HasSubstr(R"("maxBr":900)"), HasSubstr("16404"))));

  // A claim whose holder has let it go is its member's at the member's first media.
  EXPECT_THAT(push({{1, {0x6014}}, {2, {0x4014, 0x6014}}}), ElementsAre("video of 1 6014"));
  EXPECT_THAT(push({{2, {0x4014, 0x6014}}}), ElementsAre("gone 1"));
  module_.OnMemberMedia(2);
  EXPECT_THAT(events(), ElementsAre("video of 2 4014 6014"));
}

// A member that comes back under a server id that another member has claimed already: this client
// is asked to subscribe to the claimant again, and asks for the stream in question, so that the
// owner's media can come.
TEST_F(SubscribeModuleTest, AClaimedStreamIsAskedForOnceItsOwnerAnnouncesIt) {
  join({1, 2});
  EXPECT_THAT(push({{1, {0x4014, 0x6014}}}), ElementsAre("video of 1 4014 6014"));
  module_.subscribe_video(1, kHigh);
  EXPECT_THAT(received(), ElementsAre(HasSubstr("16404")));
  EXPECT_THAT(push({{1, {0x4014, 0x6014}}, {2, {0x6014}}}), ElementsAre("video of 1 4014 6014"));
  module_.subscribe_video(1, kHigh);
  EXPECT_THAT(received(), ElementsAre(HasSubstr("24596")));
  EXPECT_THAT(push({{1, {0x4014, 0x6014}}, {2, {0x6014}}}, 900), IsEmpty()) << "asked for already";

  module_.OnMemberVideo(2, Command::kVideoHigh);
  EXPECT_THAT(events(), ElementsAre("gone 1", "video of 1 4014", "video of 2 6014"));
}

// A member that copies another's list and withdraws its own stream of that layer: the relay goes
// on sending its media on this client's subscription to that stream until it grants the
// unsubscription, and a packet may still come late. None of it shows the copied stream to be its.
enum class CopiersPacket { kBeforeTheUnsubscription, kDuringIt, kLateOnceTheOwnersMediaCame };

class CopiedListTest : public SubscribeModuleTest,
                       public testing::WithParamInterface<CopiersPacket> {};

TEST_P(CopiedListTest, TheStreamStaysWithItsAnnouncer) {
  join({1, 3});
  EXPECT_THAT(push({{1, {0x4014}}, {3, {0x6014}}}),
              ElementsAre("video of 1 4014", "video of 3 6014"));
  module_.subscribe_video(1, kHigh);
  module_.subscribe_video(3, kHigh);
  answer();
  EXPECT_THAT(push({{1, {0x4014}}, {3, {0x4014}}}), ElementsAre("gone 3"));
  if (GetParam() != CopiersPacket::kBeforeTheUnsubscription) module_.unsubscribe_video(3);
  if (GetParam() == CopiersPacket::kDuringIt) received();
  if (GetParam() == CopiersPacket::kLateOnceTheOwnersMediaCame) {
    module_.OnMemberVideo(1, Command::kVideoHigh);
    EXPECT_THAT(answer(), ElementsAre("unsubscribed 3 6014 0"));
  }

  module_.OnMemberVideo(3, Command::kVideoHigh);
  module_.OnMemberVideo(3, Command::kKeyVideoHigh);
  module_.OnMemberMedia(3);
  EXPECT_THAT(events(), IsEmpty());
  module_.subscribe_video(1, kHigh);
  EXPECT_THAT(received(), ElementsAre(HasSubstr("16404")));
}

INSTANTIATE_TEST_SUITE_P(Packets, CopiedListTest,
                         testing::Values(CopiersPacket::kBeforeTheUnsubscription,
                                         CopiersPacket::kDuringIt,
                                         CopiersPacket::kLateOnceTheOwnersMediaCame));

// A second login of a member announces a stream of the member's numbering, and the relay brings
// the member's media on it to whoever asks for it. So once the member has copied another's list in
// place of its own, its media still comes, and shows nothing of the copied stream: neither while
// the owner's camera is on nor once the owner, back from a pause, takes it from the claim that
// took it meanwhile.
enum class CopierWithASecondLogin { kSendsMedia, kTakesTheStreamWhileTheCameraIsOff };

class SecondLoginTest : public SubscribeModuleTest,
                        public testing::WithParamInterface<CopierWithASecondLogin> {};

TEST_P(SecondLoginTest, TheCopiersMediaShowsNothingOfTheCopiedStream) {
  join({1, 3, 4});
  EXPECT_THAT(push({{1, {0x4014}}, {3, {0x6014}}, {4, {0x6034}}}),
              ElementsAre("video of 1 4014", "video of 3 6014", "video of 4 6034"));
  for (const uint64_t uid : {1, 3, 4}) module_.subscribe_video(uid, kHigh);
  answer();
  const Lists copied = {{1, {0x4014}}, {3, {0x4014}}, {4, {0x6034}}};
  EXPECT_THAT(push(copied), ElementsAre("gone 3"));
  module_.unsubscribe_video(3);
  EXPECT_THAT(answer(), ElementsAre("unsubscribed 3 6014 0"));

  if (GetParam() == CopierWithASecondLogin::kTakesTheStreamWhileTheCameraIsOff) {
    EXPECT_THAT(push({{3, {0x4014}}, {4, {0x6034}}}), ElementsAre("gone 1"));
    module_.OnMemberMedia(3);
    EXPECT_THAT(events(), ElementsAre("video of 3 4014"));
    module_.subscribe_video(3, kHigh);
    answer();
    module_.OnMemberVideo(3, Command::kVideoHigh);
    events();
    EXPECT_THAT(push(copied), ElementsAre("gone 3", "video of 1 4014"));
    module_.subscribe_video(1, kHigh);
    answer();
  }
  module_.OnMemberVideo(3, Command::kVideoHigh);
  module_.OnMemberVideo(3, Command::kKeyVideoHigh);
  module_.OnMemberMedia(3);
  EXPECT_THAT(events(), IsEmpty());
  module_.subscribe_video(1, kHigh);
  EXPECT_THAT(received(), ElementsAre(HasSubstr("16404")));
}

INSTANTIATE_TEST_SUITE_P(
    Copies, SecondLoginTest,
    testing::Values(CopierWithASecondLogin::kSendsMedia,
                    CopierWithASecondLogin::kTakesTheStreamWhileTheCameraIsOff));

// What a member's own media has shown stays its own while it is there: a copier with a second
// login, whose stream of the copier's numbering brings the copier's media, takes nothing of it
// while the owner's camera is off, and the owner's announcement takes it back. It is free once the
// owner leaves, or once the owner's list publishes another source in its place.
enum class OwnerDoes { kPausesItsCamera, kLeaves, kPublishesAnotherSource };

struct OwnerCase {
  OwnerDoes does;
  // The second login names the copied stream too.
  bool second_login_copies;
};

class ShownStreamTest : public SubscribeModuleTest,
                        public testing::WithParamInterface<OwnerCase> {};

TEST_P(ShownStreamTest, StaysItsOwnersWhileTheOwnerIsThere) {
  const OwnerCase row = GetParam();
  join({1, 3, 4});
  EXPECT_THAT(push({{1, {0x4014}}, {3, {0x6014}}, {4, {0x6034}}}),
              ElementsAre("video of 1 4014", "video of 3 6014", "video of 4 6034"));
  for (const uint64_t uid : {1, 3, 4}) module_.subscribe_video(uid, kHigh);
  answer();
  Lists copied = {{1, {0x4014}}, {3, {0x4014}}, {4, {0x6034}}};
  if (row.second_login_copies) copied[4].push_back(0x4014);
  EXPECT_THAT(push(copied), ElementsAre("gone 3"));
  module_.unsubscribe_video(3);
  EXPECT_THAT(answer(), ElementsAre("unsubscribed 3 6014 0"));
  module_.OnMemberVideo(1, Command::kVideoHigh);
  module_.OnMemberVideo(3, Command::kVideoHigh);
  EXPECT_THAT(events(), IsEmpty());

  Lists without_owner = copied;
  without_owner.erase(1);
  EXPECT_THAT(push(without_owner), ElementsAre("gone 1"));
  module_.unsubscribe_video(1);
  answer();
  if (row.does == OwnerDoes::kLeaves) module_.CheckUserRecorder(1);
  if (row.does == OwnerDoes::kPublishesAnotherSource) {
    without_owner[1] = {0x4034};
    EXPECT_THAT(push(without_owner), ElementsAre("video of 1 4034"));
  }
  module_.OnMemberVideo(3, Command::kVideoHigh);
  module_.OnMemberMedia(3);
  module_.OnMemberMedia(4);
  if (row.does != OwnerDoes::kPausesItsCamera) {
    EXPECT_THAT(events(), ElementsAre("video of 3 4014"));
    return;
  }
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_THAT(push(without_owner, 900), IsEmpty()) << "changed by the copier";

  EXPECT_THAT(push(copied), ElementsAre("video of 1 4014"));
  module_.subscribe_video(1, kHigh);
  answer();
  module_.OnMemberVideo(3, Command::kVideoHigh);
  module_.OnMemberMedia(3);
  EXPECT_THAT(events(), IsEmpty());
  module_.subscribe_video(1, kHigh);
  EXPECT_THAT(received(), ElementsAre(HasSubstr("16404")));
}

void PrintTo(const OwnerCase& row, std::ostream* out) {
  constexpr const char* kDoes[] = {"pauses its camera", "leaves", "publishes another source"};
  *out << kDoes[static_cast<int>(row.does)]
       << (row.second_login_copies ? ", the second login copying" : "");
}

INSTANTIATE_TEST_SUITE_P(Owners, ShownStreamTest,
                         testing::Values(OwnerCase{OwnerDoes::kPausesItsCamera, false},
                                         OwnerCase{OwnerDoes::kPausesItsCamera, true},
                                         OwnerCase{OwnerDoes::kLeaves, true},
                                         OwnerCase{OwnerDoes::kPublishesAnotherSource, true}));

// A claimant's media on its own stream hands nothing over, and reports nothing again.
TEST_F(SubscribeModuleTest, AClaimantsMediaOnItsOwnStreamReportsNothing) {
  join({1, 3});
  EXPECT_THAT(
      push({{1, {0x4000, 0x4014}}, {3, {0x6000, 0x6014, 0x4014}}}),
      ElementsAre("video of 1 4014", "video of 3 6014", "audio of 1 4000", "audio of 3 6000"));
  module_.subscribe_video(3, kHigh);
  answer();
  module_.OnMemberVideo(3, Command::kVideoHigh);
  module_.OnMemberMedia(3);
  EXPECT_THAT(events(), IsEmpty());
}

// The owner's media shows its stream before any claim is on hold, and that holds it while the
// owner's camera is off: a copy of the owner's list made then is a claim like any other.
TEST_F(SubscribeModuleTest, ACopyMadeWhileTheOwnersCameraIsOffTakesNothing) {
  join({1, 3, 4});
  EXPECT_THAT(push({{1, {0x4014}}, {3, {0x6014}}, {4, {0x6034}}}),
              ElementsAre("video of 1 4014", "video of 3 6014", "video of 4 6034"));
  for (const uint64_t uid : {1, 3, 4}) module_.subscribe_video(uid, kHigh);
  answer();
  ASSERT_FALSE(module_.HasClaimsOnHold());
  module_.OnMemberVideo(1, Command::kVideoHigh);
  EXPECT_THAT(push({{3, {0x6014}}, {4, {0x6034}}}), ElementsAre("gone 1"));

  const Lists copied = {{3, {0x4014}}, {4, {0x6034, 0x4014}}};
  EXPECT_THAT(push(copied), ElementsAre("gone 3"));
  EXPECT_TRUE(module_.HasClaimsOnHold());
  module_.OnMemberVideo(3, Command::kVideoHigh);
  module_.OnMemberMedia(3);
  EXPECT_THAT(events(), IsEmpty());
  Lists back = copied;
  back[1] = {0x4014};
  EXPECT_THAT(push(back), ElementsAre("video of 1 4014"));
}

// Media proves a stream only where it can have come on no other. A third login that announces the
// second login's own stream lets the second login's media come beside the copier's; the second
// login's stream of the copier's numbering, which it holds, is not shown by that to be its own,
// and once the third login withdraws, the copier's media still shows nothing of the copied stream.
TEST_F(SubscribeModuleTest, AThirdLoginLendsTheCopierNothing) {
  join({1, 3, 4, 5});
  EXPECT_THAT(push({{1, {0x4014}}, {3, {0x4014}}, {4, {0x6034}}, {5, {0x8014}}}),
              ElementsAre("video of 1 4014", "video of 4 6034", "video of 5 8014"));
  for (const uint64_t uid : {1, 4, 5}) module_.subscribe_video(uid, kHigh);
  answer();
  for (const uint64_t uid : {1, 4, 3}) module_.OnMemberVideo(uid, Command::kVideoHigh);
  EXPECT_THAT(events(), IsEmpty());

  EXPECT_THAT(push({{1, {0x4014}}, {3, {0x4014}}, {4, {0x6034}}}), ElementsAre("gone 5"));
  module_.unsubscribe_video(5);
  EXPECT_THAT(answer(), ElementsAre("unsubscribed 5 8014 0"));
  for (const uint64_t uid : {3, 1, 3, 4}) module_.OnMemberVideo(uid, Command::kVideoHigh);
  module_.OnMemberMedia(3);
  EXPECT_THAT(events(), IsEmpty());
  module_.subscribe_video(1, kHigh);
  EXPECT_THAT(received(), ElementsAre(HasSubstr("16404")));
}

// The relay sends the low layer that stands in for a member's paused high one on the member's
// high stream, so it shows nothing of a low stream that the member's list names.
TEST_F(SubscribeModuleTest, TheLowLayerInPlaceOfTheHighOneShowsNothingOfALowStream) {
  join({1, 3});
  EXPECT_THAT(push({{1, {0x4014, 0x4011}}, {3, {0x6014}}}),
              ElementsAre("video of 1 4014 4011", "video of 3 6014"));
  EXPECT_THAT(push({{1, {0x4014, 0x4011}}, {3, {0x6014, 0x4011}}}), IsEmpty());
  module_.subscribe_video(1, kLow);
  module_.subscribe_video(3, kHigh);
  answer();

  module_.OnMemberVideo(3, Command::kVideoLowAsHigh);
  module_.OnMemberVideo(3, Command::kKeyVideoLowAsHigh);
  module_.OnMemberVideo(1, Command::kVideoLow);
  EXPECT_THAT(events(), IsEmpty());
  module_.subscribe_video(1, kLow);
  EXPECT_THAT(received(), ElementsAre(HasSubstr("16401")));
}

// An owner whose high layer is paused sends its low layer on the high stream that this client asks
// for. That shows the high stream to be the owner's, and the low one of its source too, for the
// packets are the low stream's and go into it.
TEST_F(SubscribeModuleTest, AnOwnersPausedHighLayerTakesItsStreamsFromAClaimMadeBefore) {
  join({1});
  const Lists claimed = {{1, {0x4000, 0x4014, 0x4011}}};
  EXPECT_THAT(push(claimed), ElementsAre("video of 1 4014 4011", "audio of 1 4000"));
  join({2});
  Lists all = claimed;
  all[2] = {0x4000, 0x4014, 0x4011};
  EXPECT_THAT(push(all), ElementsAre("audio of 1 4000"));
  module_.subscribe_video(1, kHigh);
  EXPECT_THAT(received(), ElementsAre(HasSubstr("16404")));

  module_.OnMemberVideo(2, Command::kVideoLowAsHigh);
  EXPECT_THAT(events(), ElementsAre("gone 1", "video of 2 4014 4011", "audio of 2 4000"));
  module_.subscribe_video(2, kLow);
  EXPECT_THAT(received(), ElementsAre(HasSubstr("16401")));
}

// An owner that withdraws its stream, as when its camera goes off, lets a claim that names it take
// it at the claimant's next media. The owner's announcement when the camera comes on again takes it
// back, and the claimant's media does not take it again.
TEST_F(SubscribeModuleTest, AnOwnersAnnouncementAfterAPauseTakesItsStreamBack) {
  join({1, 3});
  EXPECT_THAT(push({{1, {0x4014}}, {3, {0x6014}}}),
              ElementsAre("video of 1 4014", "video of 3 6014"));
  const Lists named = {{1, {0x4014}}, {3, {0x6014, 0x4014}}};
  EXPECT_THAT(push(named), IsEmpty());
  EXPECT_THAT(push({{3, {0x6014, 0x4014}}}), ElementsAre("gone 1"));
  module_.OnMemberMedia(3);
  EXPECT_THAT(events(), ElementsAre("video of 3 6014 4014"));

  EXPECT_THAT(push(named), ElementsAre("gone 3", "video of 3 6014", "video of 1 4014"));
  module_.OnMemberVideo(3, Command::kVideoHigh);
  module_.OnMemberMedia(3);
  EXPECT_THAT(events(), IsEmpty());
  module_.subscribe_video(1, kHigh);
  EXPECT_THAT(received(), ElementsAre(HasSubstr("16404")));
}

// A claimant that let the stream go does not take it back by naming it again once the owner's
// media has shown it to be the owner's.
TEST_F(SubscribeModuleTest, AClaimThatLetTheStreamGoDoesNotTakeBackWhatMediaShowed) {
  join({1, 2});
  EXPECT_THAT(push({{1, {0x4014}}}), ElementsAre("video of 1 4014"));
  EXPECT_THAT(push({{1, {0x4014}}, {2, {0x4014}}}), IsEmpty());
  EXPECT_THAT(push({{2, {0x4014}}}), ElementsAre("gone 1"));
  module_.OnMemberMedia(2);
  EXPECT_THAT(events(), ElementsAre("video of 2 4014"));
  module_.subscribe_video(2, kHigh);
  answer();
  module_.OnMemberVideo(2, Command::kVideoHigh);

  EXPECT_THAT(push({{1, {0x4014}}, {2, {0x4014}}}), IsEmpty());
  module_.subscribe_video(2, kHigh);
  EXPECT_THAT(received(), ElementsAre(HasSubstr("16404")));
}

// An owner back under an id that another member claimed: until the relay grants the request that
// lets the owner's old stream go, its media may come on that stream; then it shows the new one.
TEST_F(SubscribeModuleTest, AnOwnerBackUnderAClaimedIdTakesItOnceItsOldStreamIsLetGo) {
  join({1, 2});
  EXPECT_THAT(push({{1, {0x6014, 0x8014}}, {2, {0x4014}}}),
              ElementsAre("video of 1 6014 8014", "video of 2 4014"));
  module_.subscribe_video(2, kHigh);
  answer();
  EXPECT_THAT(push({{1, {0x6014, 0x8014}}, {2, {0x8014}}}), ElementsAre("gone 2"));
  module_.unsubscribe_video(2);
  module_.subscribe_video(1, kHigh);
  run();

  module_.OnMemberVideo(2, Command::kVideoHigh);
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_THAT(answer(), ElementsAre("unsubscribed 2 4014 0", "subscribed 1 8014 0"));
  module_.OnMemberVideo(2, Command::kVideoHigh);
  EXPECT_THAT(events(), ElementsAre("gone 1", "video of 1 6014", "video of 2 8014"));
}

// A member that leaves and one that is granted its former server id may be in one list.
TEST_F(SubscribeModuleTest, WithdrawalsComeBeforeAdditionsInOnePush) {
  join({1, 2, 3});
  EXPECT_THAT(push({{2, {0x4014}}, {3, {0x6014}}}),
              ElementsAre("video of 2 4014", "video of 3 6014"));
  EXPECT_THAT(push({{1, {0x4014}}, {3, {0x6014}}}), ElementsAre("video of 1 4014", "gone 2"));
  relogin();
  EXPECT_THAT(push({{1, {0x4014}}, {2, {0x6014}}}),
              ElementsAre("video of 1 4014", "video of 2 6014", "gone 3"));
}

TEST_F(SubscribeModuleTest, AnotherMembersAudioIdChangesNothing) {
  EXPECT_THAT(push({{1, {0x2000}}, {2, {0x4000}}}),
              ElementsAre("audio of 1 2000", "audio of 2 4000"));
  const Lists claimed = {{1, {0x2000, 0x4000}}, {2, {0x4000}}};
  EXPECT_THAT(push(claimed), ElementsAre("audio of 1 2000", "audio of 2 4000")) << "taken over";
  EXPECT_THAT(push({{1, {0x2000}}, {2, {0x4000}}}),
              ElementsAre("audio of 1 2000", "audio of 2 4000"))
      << "withdrawn";
  EXPECT_THAT(push(claimed), ElementsAre("audio of 1 2000", "audio of 2 4000"));
  relogin();
  EXPECT_THAT(push({{1, {0x2000}}, {2, {0x4000}}}),
              ElementsAre("audio of 1 2000", "audio of 2 4000"))
      << "withdrawn in a full list";
}

// What a member's own audio withdrawal tells, and only that.
TEST_F(SubscribeModuleTest, AWithdrawnAudioIdIsReported) {
  notes_audio_withdrawals_ = true;
  push({{1, {0x2000}}, {2, {0x4000}}});
  EXPECT_THAT(push({{1, {0x2000}}}), ElementsAre("no audio of 2", "audio of 1 2000"));
  EXPECT_THAT(push({{1, {0x2000, 0x2020}}}), ElementsAre("audio of 1 2020")) << "replaced";
}

TEST_F(SubscribeModuleTest, VideoWaitsForItsMemberToJoin) {
  EXPECT_THAT(push({{1, {0x2014, 0x2011}}, {2, {0x4014}}, {3, {0x6014}}, {4, {0x8014}}}),
              IsEmpty());
  EXPECT_THAT(push({{1, {0x2014}}, {2, {0x4014}}, {3, {0x6014}}, {4, {0x8014}}}), IsEmpty());
  relogin();
  push({{1, {0x2014}}, {2, {0x4014}}, {4, {0x8014}}});

  module_.CheckUserRecorder(2);
  module_.OnUserJoin(4, true);
  join({1, 2, 3});
  EXPECT_THAT(events(), ElementsAre("video of 1 2014"));
}

TEST_F(SubscribeModuleTest, AfterAReloginReportsWhoStillPublishesAndWhoStopped) {
  join({1, 2, 3});
  push({{1, {0x2014, 0x2011}}, {2, {0x4014, 0x4011}}, {3, {0x6014}}});
  relogin();
  EXPECT_THAT(push({{1, {0x2011}}, {3, {0x6014}}}),
              ElementsAre("video of 1 2011", "video of 3 6014", "gone 2"));
  module_.subscribe_video(3, kHigh);
  EXPECT_THAT(received(), ElementsAre(HasSubstr(R"("subId":4)")));
}

TEST_F(SubscribeModuleTest, SubIdsAreFreedWithTheirStreams) {
  join({1, 3});
  for (int round = 0; round < 5; ++round) {
    // Audio, announced, pending and duplicate streams; then all of them replaced.
    const Lists lists = {{1, {0x2000, 0x2014}}, {2, {0x4014, 0x4011}}, {3, {0x2014}}};
    push(lists);
    relogin();
    push(lists, 600);
    if (round % 2) module_.CheckUserRecorder(2);
    push({});
  }
  push({{1, {0x2011, 0x2012, 0x2013, 0x2015, 0x2016, 0x2017, 0x2018, 0x2014}}});
  module_.subscribe_video(1, kHigh);
  EXPECT_THAT(received(), ElementsAre(HasSubstr(R"("subId":7)")));
}

TEST_F(SubscribeModuleTest, FollowsTheOthersSubscriptions) {
  module_.publish_video({{kHigh, {640, 360, 25}}}, {});
  answer();
  EXPECT_THAT(send("Subscribe", R"({"seq":3,"streams":[{"ssrc":4116},{"ssrc":4113,"subId":2}]})"),
              ElementsAre("wanted 1011 1014"));
  EXPECT_THAT(received(),
              ElementsAre(R"({"body":{"audioState":true,"code":0,"seq":3,"warning":[{"msg":)"
                          R"("Source unavailable","ssrc":4113,"state":101,"subId":2}]},)"
                          "\"cmd\":\"SubscribeRes\"}\n"));
  module_.publish_audio();
  EXPECT_THAT(send("Subscribe", R"({"streams":[{"ssrc":4116,"maxBw":800},{"ssrc":4113}]})"),
              ElementsAre("limit 1014 800"));
  EXPECT_THAT(received().back(), HasSubstr(R"("warning":null)"));
  EXPECT_THAT(send("Subscribe", R"({"streams":[{"ssrc":4113}]})"), ElementsAre("wanted 1011"));
  EXPECT_TRUE(module_.IsSsrcMarked(0x1011) && !module_.IsSsrcMarked(0x1014));
  EXPECT_THAT(send("Subscribe", R"({"streams":null})"), ElementsAre("unwanted"));
}

// A member's subscriptions named hundreds of our streams twenty times a second, and each entry
// wrote a line or two, which took most of a core to open and close the log.
TEST_F(SubscribeModuleTest, SubscriptionListsLogEachEntryOfAFewAndCountTheRest) {
  test::TempFolder folder;
  engine_logger().open({.level = 6, .directory = folder.path(), .name = "engine"});
  const auto lines = [&](const char* kind) {
    Texts found;
    std::istringstream text(test::read_file(folder / "engine.log"));
    for (std::string line; std::getline(text, line);) {
      if (line.find(kind) != std::string::npos) found.push_back(line.substr(line.find("[pub")));
    }
    return found;
  };
  subscriptions({0x1014, 0x1011, 0x1012}, 1000);
  EXPECT_THAT(lines("add_stream"),
              ElementsAre(HasSubstr("ssrc 1014"), HasSubstr("ssrc 1011"), HasSubstr("ssrc 1012")));

  std::vector<uint32_t> flood[2];
  for (uint32_t i = 0; i < 600; ++i) flood[i % 2].push_back(0x1014 + (i + 1) * 32);
  for (int i = 0; i < 20; ++i) subscriptions(flood[i % 2], 50);
  run(1000);
  subscriptions({0x1014}, 1000);
  engine_logger().close();
  const Texts added = lines("add_stream");
  const Texts removed = lines("remove_stream");
  // The honest lists whole; of the flood, the first list of every 250 ms, each with a few entries
  // and the count of the rest.
  EXPECT_LE(added.size(), 3 + 5 * (ListLog::kEntriesPerList + 1));
  EXPECT_LE(removed.size(), 3 + 5 * (ListLog::kEntriesPerList + 1));
  EXPECT_EQ(std::ranges::count_if(added,
                                  [](const std::string& line) {
                                    return line.starts_with(
                                        "[pub_sub][subscribe_updated][add_stream] ssrc 1014 ");
                                  }),
            2);
  EXPECT_THAT(added.back(), HasSubstr("] 600 entries not written since the last line"));
}

TEST_F(SubscribeModuleTest, ASilentServiceGetsThreeConnectRequestsARound) {
  run(5000);
  EXPECT_EQ(heartbeats_.size(), 5u);
  run(6000);
  std::vector<int> times_ms;
  for (const auto& [time_ms, text] : connects_) times_ms.push_back(time_ms);
  ASSERT_THAT(times_ms, ElementsAre(5050, 5300, 5350, 10'650, 10'900, 10'950));
  EXPECT_EQ(connects_[0].second,
            "{\"body\":{\"timestamp\":1700000005050},\"cmd\":\"ConnectKcp\"}\n");
}

TEST_F(SubscribeModuleTest, OnlyWellFormedKnownCommandsCountAsLife) {
  run(4000);
  send("HeartBeat", "{}");
  run(4000);
  send("HeartBeat", "null");
  send("GetPub", "{}");
  EXPECT_THAT(connects_, IsEmpty());
  run(1000);
  EXPECT_FALSE(connects_.empty());
}

TEST_F(SubscribeModuleTest, RequestsAreAnsweredOnceAcrossAReconnect) {
  reachable_ = false;
  module_.publish_video({{kLow, {320, 180, 15}}}, {});
  events();
  run(5050);
  ASSERT_EQ(connects_.size(), 1u);
  reachable_ = true;
  module_.subscribe_audio();  // Held back until the connection is confirmed.
  send("ConnectKcpRes", "{}");
  EXPECT_THAT(received_,
              ElementsAre(HasSubstr("Publish"), HasSubstr("Publish"), HasSubstr("Subscribe")));
  EXPECT_THAT(answer(), ElementsAre("published 2:1011:180 0", "audio on 0"));

  module_.unpublish_video();
  relogin();
  EXPECT_THAT(answer(), ElementsAre("unpublished 0"));
  relogin();
  EXPECT_THAT(received(), IsEmpty());
}

TEST_F(SubscribeModuleTest, RequestsThatOverflowTheBacklogFail) {
  for (int i = 0; i < 202; ++i) module_.subscribe_audio();
  run(300);
  EXPECT_EQ(events(), Texts(201, "audio on -1"));
  EXPECT_THAT(answer(), ElementsAre("audio on 0"));
}

TEST_F(SubscribeModuleTest, MalformedMessagesAreDroppedAndBlockNothing) {
  join({1});
  module_.subscribe_audio();
  received();
  server_.Send({});
  server_.Send(Bytes(27, 0xFF));
  send_text(R"({"cmd":"SubscribeRes","body":{"seq":0}})", Command::kPubSub);
  for (const std::string& text :
       Texts{"", "{", "[]", "null", std::string(50'000, '['), R"({"cmd":[],"body":{}})",
             R"({"cmd":"Publish","body":7})", R"({"cmd":"Publish","body":{"pubList":[7]}})",
             R"({"cmd":"Subscribe","body":{"seq":-1}})", R"({"cmd":"PublishRes","body":{"seq":0}})",
             R"({"cmd":"SubscribeRes","body":{"seq":0,"audioState":"yes"}})"}) {
    send_text(text);
  }
  EXPECT_THAT(received(), IsEmpty());
  EXPECT_THAT(send("SubscribeRes", R"({"seq":0,"audioState":true})"), ElementsAre("audio on 0"));
  EXPECT_THAT(push({{1, {0x2014}}}), ElementsAre("video of 1 2014"));
}

TEST_F(SubscribeModuleTest, TakesRequestsFromAnotherThread) {
  std::thread caller([this] {
    for (int i = 0; i < 100; ++i) {
      module_.subscribe_audio();
      module_.IsSubscribed(1, kEveryStream);
    }
  });
  size_t answers = answer().size();
  caller.join();
  answers += answer().size();
  EXPECT_EQ(answers, 100u);
}

}  // namespace
}  // namespace plax
