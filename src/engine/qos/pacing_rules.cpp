/*
 * Maps an event and the current call conditions to a verdict on pacing. pacing_verdict asks
 * rule_of, which picks the rule for the event, and then drops a verdict that would change nothing.
 * The rules keep no state and do not start or stop anything themselves, so they can be asked as
 * often as events come. An empty verdict means that pacing stays as it is.
 */
#include "engine/qos/pacing_rules.h"

namespace plax {
namespace {

using Action = PacingVerdict::Action;

// A meeting's relay feeds back from the start; a two-party call paces for video at once, and for
// anything once the peer shows at its first echo that it feeds back. An audience member sends
// nothing worth pacing.
PacingVerdict on_logged_in(const CallConditions& call) {
  // A meeting member whose controller is not usable falls through to the empty verdict, even with
  // video, because the last test is for two-party calls.
  if (call.meeting_mode && !call.audience_mode && call.controller_usable()) {
    return {Action::kForceStart, "Start pace sender and bandwidth detect on login sucessfull",
            true};
  }
  // Applies to meetings and two-party calls alike, and so stands before the video test.
  if (call.audience_mode) {
    return {Action::kStop, "Stop pace sender and bandwidth detect because of is audience", true};
  }
  if (!call.meeting_mode && call.is_video()) {
    return {Action::kStart,
            "Start pace sender and bandwidth detect on login response for video mode", true};
  }
  return {};
}

// The first version with feedback itself qualifies. The version already answers whether the peer
// feeds back, hence a forced start, which does not ask again.
PacingVerdict on_peer_connected(const CallConditions& call) {
  if (call.meeting_mode || call.audience_mode || !call.controller_usable() ||
      call.peer_version < CallConditions::kFirstVersionWithFeedback) {
    return {};
  }
  return {Action::kForceStart,
          "[VOIP]Start pace sender and badwidth detect on connected to remote clinet in p2p mode"};
}

// Asked for video frames, so it relies on pacing_verdict to return nothing once the call paces.
PacingVerdict on_video_sent(const CallConditions& call) {
  if (!call.peer_gives_feedback() || call.peer_is_reduced()) return {};
  return {Action::kStart,
          "[VOIP] Start pace sender and bandwidth detect because of video stream sending"};
}

PacingVerdict on_call_mode_changed(const CallConditions& call) {
  // Tested before the mode, so an audience member that changes to video is still told to stop.
  if (call.audience_mode) {
    return {Action::kStop,
            "[VOIP] Stop pace sender and bandwidth detect because of voip mode is audience"};
  }
  if (call.voip_mode == CallMode::kAudio || !call.peer_gives_feedback() || call.peer_is_reduced()) {
    return {};
  }
  return {Action::kStart,
          "[VOIP] Start pace sender and bandwidth detect because of voip mode is video"};
}

PacingVerdict on_audience_changed(const CallConditions& call) {
  if (call.audience_mode) {
    return {Action::kStop, "[VOIP] Stop pace sender and bandwidth detect because of is audience"};
  }
  // An audio call gets no start here when it leaves the audience; on_periodic_check can still
  // start it if it uses redundant audio.
  if (!call.is_video()) return {};
  return {Action::kStart,
          "[VOIP] start pace sender and bandwidth detect because out of audience mode"};
}

// Redundant audio needs the controller's loss figures, so an audio call paces whatever its peer.
PacingVerdict on_periodic_check(const CallConditions& call) {
  // Video calls are left to the other rules. The audience test keeps this forced start from
  // undoing, a second later, the stop that on_audience_changed gave.
  if (call.is_video() || call.audience_mode || !call.uses_red() || !call.controller_usable()) {
    return {};
  }
  return {Action::kForceStart};
}

PacingVerdict on_media_received(const CallConditions& call) {
  // Stops pacing only; no rule here starts it when the remote turns out compatible.
  if (!call.remoteInompatible) return {};
  return {Action::kStop,
          "[VOIP] Stop pace sender and bandwidth detect because of remote client incompatible"};
}

PacingVerdict rule_of(PacingEvent event, const CallConditions& call) {
  switch (event) {
    case PacingEvent::kLoggedIn:
      return on_logged_in(call);
    case PacingEvent::kPeerConnected:
      return on_peer_connected(call);
    case PacingEvent::kVideoSent:
      return on_video_sent(call);
    case PacingEvent::kCallModeChanged:
      return on_call_mode_changed(call);
    case PacingEvent::kAudienceChanged:
      return on_audience_changed(call);
    case PacingEvent::kPeriodicCheck:
      return on_periodic_check(call);
    case PacingEvent::kMediaReceived:
      return on_media_received(call);
  }
  // Reached only by a value outside the enumeration, as every named event returns above.
  return {};
}

}  // namespace

PacingVerdict pacing_verdict(PacingEvent event, const CallConditions& call) {
  const PacingVerdict verdict = rule_of(event, call);
  const bool wants_pacing =
      verdict.action == Action::kStart || verdict.action == Action::kForceStart;
  const bool wants_quiet = verdict.action == Action::kStop;
  // Rules may therefore ignore the present state: a kStart while pacing, or a kStop while not,
  // comes back as kNone with no log text, and repeated events neither restart pacing nor fill the
  // log.
  if ((wants_pacing && call.pacing()) || (wants_quiet && !call.pacing())) return {};
  return verdict;
}

}  // namespace plax
