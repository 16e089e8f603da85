/*
 * Tries the decision to start, force or stop pacing as a table, with one row for each combination
 * of an event and a state of the call. A row builds a Call, conditions() turns it into the
 * CallConditions that the rules read, and pacing_verdict() answers with an action. The rows share
 * no state, so their order is free and a new rule needs just a new row.
 */
#include "engine/qos/pacing_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace plax {
namespace {

using Action = PacingVerdict::Action;
using enum PacingEvent;

// The defaults describe a two-party audio call with a current peer, the strategy's switch on,
// redundancy on and pacing not yet running. A row therefore spells out just what differs, and
// changing a default here changes the meaning of every row that leaves that field out.
struct Call {
  bool meeting = false;
  bool video = false;
  bool audience = false;
  bool pacing = false;
  uint16_t peer_version = kProtocolVersion;
  bool controller = true;  // The strategy's pacing switch.
  bool red = true;
  // Kept apart from peer_version: the row for an old remote sets this flag while the peer version
  // stays current, and that is enough to stop pacing.
  bool remote_incompatible = false;

  CallConditions conditions() const {
    CallConditions call;
    call.meeting_mode = meeting;
    // Video and meeting are independent, so a meeting whose row does not set video is passed on as
    // an audio call.
    call.voip_mode = video ? CallMode::kVideo : CallMode::kAudio;
    call.audience_mode = audience;
    call.pace_send_and_bandwidth_detect_flag = pacing;
    call.peer_version = peer_version;
    call.strategy.controller_path = controller;
    call.audio_red_mode = red;
    call.remoteInompatible = remote_incompatible;
    return call;
  }
};

// Each rule, its exceptions, and the rule that a call already in the wanted state is left alone.
TEST(PacingRules, EachEventStartsOrStopsPacingWhereTheCallCanUseIt) {
  // The same peer version can count differently by event and kind of call: version 31 rules out
  // pacing when video is sent to a single peer, yet a meeting starts on that event, while version
  // 43 keeps a meeting from starting at login. Forced and plain starts are told apart as well, so
  // a row that expects kStart fails on kForceStart.
  const struct {
    const char* what;
    PacingEvent event;
    Call call;
    Action action;
  } cases[] = {
      {"a meeting paces from its login", kLoggedIn, {.meeting = true}, Action::kForceStart},
      {"even one of audio alone", kLoggedIn, {.meeting = true, .red = false}, Action::kForceStart},
      {"but not an audience", kLoggedIn, {.meeting = true, .audience = true}, Action::kNone},
      {"nor with the switch off", kLoggedIn, {.meeting = true, .controller = false}, Action::kNone},
      {"nor with a reduced peer", kLoggedIn, {.meeting = true, .peer_version = 43}, Action::kNone},
      {"an audience stops at login", kLoggedIn, {.audience = true, .pacing = true}, Action::kStop},
      {"a video call paces from login", kLoggedIn, {.video = true}, Action::kStart},
      {"an audio call waits for its peer", kLoggedIn, {}, Action::kNone},
      {"a watching video call does not",
       kLoggedIn,
       {.video = true, .audience = true},
       Action::kNone},
      {"the peer's first echo", kPeerConnected, {}, Action::kForceStart},
      {"from a peer too old to feed back", kPeerConnected, {.peer_version = 31}, Action::kNone},
      {"from a reduced peer", kPeerConnected, {.peer_version = 40}, Action::kNone},
      {"in an audience", kPeerConnected, {.audience = true}, Action::kNone},
      {"with the switch off", kPeerConnected, {.controller = false}, Action::kNone},
      {"video to a peer that feeds back", kVideoSent, {.video = true}, Action::kStart},
      {"video to an old peer", kVideoSent, {.video = true, .peer_version = 31}, Action::kNone},
      {"video in a meeting of old peers",
       kVideoSent,
       {.meeting = true, .peer_version = 31},
       Action::kStart},
      {"video already paced", kVideoSent, {.video = true, .pacing = true}, Action::kNone},
      {"a change to video", kCallModeChanged, {.video = true}, Action::kStart},
      {"a change to audio", kCallModeChanged, {}, Action::kNone},
      {"a change of an audience",
       kCallModeChanged,
       {.audience = true, .pacing = true},
       Action::kStop},
      {"watching", kAudienceChanged, {.audience = true, .pacing = true}, Action::kStop},
      {"watching, unpaced", kAudienceChanged, {.audience = true}, Action::kNone},
      {"leaving the audience of a video call", kAudienceChanged, {.video = true}, Action::kStart},
      {"audio with redundancy", kPeriodicCheck, {}, Action::kForceStart},
      {"audio without", kPeriodicCheck, {.red = false}, Action::kNone},
      {"video", kPeriodicCheck, {.video = true}, Action::kNone},
      {"an old remote",
       kMediaReceived,
       {.pacing = true, .remote_incompatible = true},
       Action::kStop},
      {"a remote that feeds back", kMediaReceived, {.pacing = true}, Action::kNone},
  };
  for (const auto& c : cases) {
    // Just the action of the verdict is compared; the text of the row identifies it when it fails.
    EXPECT_EQ(pacing_verdict(c.event, c.call.conditions()).action, c.action) << c.what;
  }
}

}  // namespace
}  // namespace plax
