#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tuple>

#include "engine/session/call_summary.h"
#include "engine/session/login_request.h"
#include "engine/session/path_comparison.h"
#include "engine/session/relay_attempts.h"

namespace plax {
namespace {

// Addresses are told apart by their port; an attempt reads "relay/proxy".
std::string attempts_of(const std::vector<int>& turns, const std::vector<int>& proxies,
                        const std::vector<int>& reproxies, bool use_proxy) {
  const auto addresses = [](const std::vector<int>& ports) {
    std::vector<std::string> texts;
    for (const int port : ports) texts.push_back("10.0.0.1:" + std::to_string(port));
    return texts;
  };
  RelayAttempts attempts(addresses(turns),
                         {{}, addresses(proxies), addresses(reproxies), use_proxy});
  std::string text;
  do {
    text += std::to_string(attempts.path().turn_addr.port());
    if (attempts.path().has_proxy())
      text += "/" + std::to_string(attempts.path().proxy_addr.port());
    text += " ";
  } while (attempts.switch_server_addr());
  return text;
}

TEST(RelayAttempts, GoThroughProxiesThenAddressesThenReproxies) {
  EXPECT_EQ(attempts_of({1}, {}, {}, false), "1 ");
  EXPECT_EQ(attempts_of({1, 2}, {}, {5, 6}, false), "1 2 1/5 2/5 1/6 2/6 ");
  EXPECT_EQ(attempts_of({1}, {3, 4}, {}, true), "1/3 1/4 1 ");
  EXPECT_EQ(attempts_of({1, 2}, {3, 4}, {5}, true), "1/3 1/4 1 2 1/5 2/5 ");
  EXPECT_EQ(attempts_of({}, {3}, {5}, true), "0 ");
}

TEST(PathComparison, ThreeSlowPeriodsInARowGiveUpAndFourFastOnesSettle) {
  using enum PathComparison::Verdict;
  // The relay takes 10 ms, so the limit is 120. A negative value is a period without relay sample.
  const std::pair<std::vector<int>, PathComparison::Verdict> cases[] = {
      {{121, 121, 121}, kUseRelay},
      {{120, 120, 120, 120}, kKeepDirect},
      {{121, 121, 120, 121, 121, 121}, kUseRelay},
      {{121, 0, -121, 121, 121}, kUseRelay}};
  for (const auto& [periods, verdict] : cases) {
    PathComparison comparison;
    for (const int& p2p_srtt8 : periods) {
      if (p2p_srtt8 >= 0) comparison.add_relay_sample(10);
      EXPECT_EQ(comparison.check_double_tunnel_stat(std::abs(p2p_srtt8)),
                &p2p_srtt8 == &periods.back() ? verdict : kOpen);
    }
  }
}

TEST(LoginRequest, CarriesWhatTheModeCallsFor) {
  using Properties = decltype(PPN::PROPERTIES::entries);
  Net::EventLoop loop;
  const auto request_for = [&](const SessionConfig& config) {
    const SessionContext context(config, {}, {}, loop);
    TurnReq_1 request = make_login_request(context, config.live.rtmp_url, false);
    EXPECT_EQ(request.props.entries.extract("idty").mapped(), std::to_string(context.identity_ms));
    return request;
  };
  SessionConfig config;
  config.client_id = ~uint64_t{0};
  config.relays.turn_addrs.resize(2);
  config.live = {.enabled = true,
                 .record = true,
                 .rtmp_url = "",
                 .is_host = true,
                 .pos_mode = 41,
                 .layout = "grid"};

  // A host without a URL has no live.
  TurnReq_1 request = request_for(config);
  Properties expected = {{"uid", "-1"}, {"sdkver", "0"},  {"sub_mode", "2"},    {"enc_type", "1"},
                         {"at", "0"},   {"recType", "0"}, {"rtmp_arq_key", "1"}};
  EXPECT_EQ(request.props.entries, expected);
  EXPECT_TRUE(request.multi_relay);
  EXPECT_FALSE(request.bypass_live || request.live_record);

  config.meeting = config.record.host = true;
  config.live.rtmp_url = "rtmp://a";
  config.live.pos_mode = 4;
  request = request_for(config);
  expected.insert({{"server_cc", "2"},
                   {"recHost", "1"},
                   {"rtmp", "rtmp://a"},
                   {"pos", "M-4"},
                   {"layout", "grid"}});
  expected["rtmp_arq_key"] = "2";
  EXPECT_EQ(request.props.entries, expected);
  EXPECT_FALSE(request.multi_relay);
  EXPECT_TRUE(request.bypass_live && request.live_record);
}

TEST(LogoutNotice, MarksImpossibleFigures) {
  CallSummary summary;
  summary.audio = {.packets_sent = 200,
                   .packets_received = 50,
                   .reported_lost = 30,
                   .from_members = {{1, {2, 20}}, {2, {3, 30}}}};
  summary.video.packets_sent = 10;
  summary.video.reported_lost = 12;
  summary.turn_flow = 999;
  SessionConfig config;

  auto notice = make_logout_notice(summary, {100, 50, 51}, config, false);
  EXPECT_THAT(notice.playout, testing::FieldsAre(100, 50, 0));
  EXPECT_EQ(notice.audio_lost, 5u);
  EXPECT_EQ(notice.props.get("li"), "a:200/15;v:10/55");
  EXPECT_FALSE(notice.props.has("ki"));

  config.meeting = true;
  notice = make_logout_notice(summary, {101, 51, 1}, config, true);
  EXPECT_THAT(notice.playout, testing::FieldsAre(0, 0, 1));
  EXPECT_EQ(notice.props.get("li"), "a:200/10;v:10/80");
  EXPECT_EQ(notice.props.get("ki"), "999/0/0");
  EXPECT_EQ(make_logout_notice({}, {}, config, false).props.get("li"), "a:0/0;v:0/0");
}

// The loss word's bytes are audio, P-frame, I-frame and time gap; a lost I-frame packet weighs
// 11/10 in the weighted video sum, truncated per report.
TEST(RelayLossSums, KeepThePlainWeightedAndTimeGapSums) {
  RelayLossSums sums;
  EXPECT_FALSE(sums.any());
  EXPECT_EQ(sums.weighted_audio, -1);
  EXPECT_EQ(sums.weighted_video, -1);
  TurnRefreshMultiRes report;
  report.audio_loss = 1;
  report.p_frame_loss = 2;
  report.i_frame_loss = 3;
  report.time_gap = 4;
  sums.add(report);
  EXPECT_TRUE(sums.any());
  EXPECT_EQ(
      std::tuple(sums.audio, sums.weighted_audio, sums.video, sums.weighted_video, sums.time_gap),
      std::tuple(1u, 1, 5u, 5, 4u));
  report = {};
  report.i_frame_loss = 10;
  report.time_gap = 1;
  sums.add(report);
  EXPECT_EQ(
      std::tuple(sums.audio, sums.weighted_audio, sums.video, sums.weighted_video, sums.time_gap),
      std::tuple(1u, 1, 15u, 16, 5u));
}

}  // namespace
}  // namespace plax
