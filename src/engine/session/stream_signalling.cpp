/*
 * Carries the publish and subscribe exchange between the relay, the subscribe module and the rest
 * of the session. Bodies of kPubSub packets go to the module, which answers through the callbacks
 * made here; a result is entered in the stream directory, the QoS, the sender or the jitter
 * buffers before the host is told of it. While the high layer is paused the low one can stand in
 * for it, and on_remote_subscribe() and switch_high_stream() keep the wanted list in step with
 * that.
 */
#include "engine/session/stream_signalling.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/clock.h"
#include "base/engine_log.h"
#include "engine/protocol/peer_messages.h"

namespace plax {
namespace {

// The upper bounds, in pixels, of the size classes 1 to 7 that the keep-alives report.
constexpr std::array<int64_t, 8> kResolutionBounds = {0,       38'400,  153'600,   230'400,
                                                      409'920, 921'600, 2'073'600, 2'147'483'647};

// Each class includes its upper bound: 640x360 is 230,400 pixels and class 3, 1280x720 is 921,600
// and class 5, and one pixel more makes class 6. Zero or negative counts, and those above the last
// bound, give 0. The loop stops one short of the end because it reads entry i + 1.
uint16_t resolution_type_of(int64_t pixels) {
  for (size_t i = 0; i + 1 < kResolutionBounds.size(); ++i) {
    if (pixels > kResolutionBounds[i] && pixels <= kResolutionBounds[i + 1]) {
      return static_cast<uint16_t>(i + 1);
    }
  }
  return 0;
}

// The results name no layer but the high and the low one.
bool is_reported_layer(VideoSimulcastRes layer) {
  return layer == VideoSimulcastRes::kHigh || layer == VideoSimulcastRes::kLow;
}

}  // namespace

StreamSignalling::StreamSignalling(const SessionServices& services, SubscribeModule& module,
                                   Links links)
    : context_(services.context), route_(services.route), module_(module), links_(links) {
  // Registered for packets from the relay. The handler holds `this`, so this object must live as
  // long as the table may still call it.
  services.commands.add(Command::kPubSub, Senders::kRelay,
                        [this](const RecvPacket& packet) { module_.on_recv_data(packet.body); });
}

SubscribeCallbacks StreamSignalling::callbacks() {
  // Some callbacks below keep this reference, so the context must outlive the module that is given
  // them.
  const SessionCallbacks& engine = context_.callbacks;
  return {
      .send_data_callback = [this](ByteView payload,
                                   Command command) { send_data(payload, command); },
      .set_simulcast_ssrc_callback =
          [this](uint32_t ssrc, const qal::VoVideoProfile& profile) {
            links_.qos.set_simulcast_ssrc(ssrc, profile);
          },
      .publish_result_callback = [this](const auto& layers,
                                        int code) { on_publish_result(layers, code); },
      .unpublish_result_callback =
          [&engine](int code) {
            ELOG_SINK(kInfo, "[pub_sub]unpublish_result_callback errCode %d", code);
            call_if_set(engine.on_unpublish_result, code);
          },
      .subscribe_result_callback = [this](uint64_t uid, uint32_t ssrc,
                                          int code) { on_subscribe_result(uid, ssrc, code); },
      .unsubscribe_result_callback = [this](uint64_t uid, uint32_t ssrc,
                                            int code) { on_unsubscribe_result(uid, ssrc, code); },
      .subscribe_audio_result_callback = [this](int code) { on_audio_result(true, code); },
      .unsubscribe_audio_result_callback = [this](int code) { on_audio_result(false, code); },
      .remote_publish_callback = [this](uint64_t uid,
                                        const auto& ssrcs) { on_remote_publish(uid, ssrcs); },
      .remote_unpublish_callback =
          [&engine](uint64_t uid) {
            ELOG_SINK(kInfo, "[pub_sub]remote_unpublish_callback, uid %" PRIu64, uid);
            call_if_set(engine.on_remote_unpublish, uid);
          },
      .remote_publish_audio_callback =
          [this](uint64_t uid, uint32_t ssrc) { links_.streams.set_audio_ssrc(uid, ssrc); },
      .remote_unpublish_audio_callback =
          [this](uint64_t uid) { links_.streams.forget_audio_ssrc(uid); },
      .remote_subscribe_callback = [this](const auto& ssrcs) { on_remote_subscribe(ssrcs); },
      .remote_unsubscribe_callback = [this] { on_remote_unsubscribe(); },
      .remote_bandwidth_limit_callback =
          [this](const std::map<uint32_t, uint16_t>& limits) { on_downstream_limits(limits); },
  };
}

void StreamSignalling::on_downstream_limits(const std::map<uint32_t, uint16_t>& limits) {
  limits_log_.start_list(limits.size(), now_ms());
  for (const auto& [ssrc, kbps] : limits) {
    // Decides about the log line alone; the limit is applied whether or not it is written.
    if (limits_log_.admit()) {
      ELOG(kInfo, "[simulcast] remote downstream bandwidth limit to:%u for ssrc:%x", kbps, ssrc);
    }
    // A limit of 0 is not passed to the QoS, but it is stored below and handed out by
    // downstream_limits().
    if (kbps != 0) links_.qos.set_downstream_limit(ssrc, kbps);
    // Locked for each entry and not around the loop, so the QoS is never called with the lock
    // held. A reader may therefore see a list that is only partly entered.
    const std::lock_guard lock(limits_mutex_);
    // Kept by layer, not by SSRC. If two SSRCs belong to one layer, the higher one wins, since the
    // map is walked in ascending order.
    downstream_limits_[ssrc_to_stream_index(ssrc)] = kbps;
  }
  if (const uint64_t held = limits_log_.take_held_back()) {
    ELOG(kInfo,
         "[simulcast] remote downstream bandwidth limits, %" PRIu64
         " not written since the last line",
         held);
  }
}

// Behind a header of its own command, which names the relay in use.
void StreamSignalling::send_data(ByteView payload, Command command) {
  route_.send_to_relay(command, payload);
}

void StreamSignalling::publish_video(const PerLayer<qal::VoVideoProfile>& layers) {
  ELOG(kInfo, "[simulcast] video stream_count:%zu", layers.size());
  // One, two or three layers become the modes with the values 0, 1 and 2. The check for empty also
  // keeps the unsigned size() - 1 from wrapping round; any other number of layers leaves the mode
  // as it was.
  if (!layers.empty() && layers.size() <= 3) {
    links_.qos.set_simulcast_mode(static_cast<SimulcastMode>(layers.size() - 1));
  }
  // A layer left out of a later set keeps its rates.
  for (const auto& [layer, profile] : layers) {
    const auto bitrates = links_.qos.bitrates_for(profile);
    rates_[layer] = {bitrates.min_kbps, bitrates.initial_kbps};
  }
  // `rates_` can hold more layers than `layers`, since it keeps those of earlier sets.
  module_.publish_video(layers, rates_);
}

void StreamSignalling::on_publish_result(
    const std::map<VideoSimulcastRes, VoVideoProfileWithSSRC>& layers, int code) {
  PerLayer<qal::VoVideoProfile> reported;
  int32_t widest = 0;
  int32_t tallest = 0;
  for (const auto& [layer, published] : layers) {
    reported[layer] = published.profile;
    // After a failure the host still gets the list of layers, but nothing of them is entered
    // anywhere.
    if (code == kPubSubFailed) continue;
    ELOG_SINK(kInfo, "[pub_sub]publish_result_callback ssrc %u, errCode %d", published.ssrc, code);
    widest = std::max(widest, published.profile.width);
    tallest = std::max(tallest, published.profile.height);
    links_.sender.add_own_stream(published.ssrc);
    links_.sender.on_stream_published(published.ssrc);
    links_.encode_usage.add_stream(published.ssrc);
    // After a relogin under a new base the layer has a new SSRC, which is the one subscribed to.
    // What the old one had goes with it, or each new server id would add a stream that takes a
    // share of the rate and answers for the layer.
    const VideoSimulcastRes own_layer = ssrc_to_stream_index(published.ssrc);
    // Read before set_own_stream() overwrites it. An unchanged SSRC must not be retired, or the
    // stream that was added just above would be removed again.
    const std::optional<uint32_t> replaced = links_.streams.own_ssrc(own_layer);
    links_.streams.set_own_stream(own_layer, published.ssrc);
    if (replaced && *replaced != published.ssrc) retire_own_stream(*replaced);
  }
  if (code != kPubSubFailed) {
    // After the loop, so that the total is worked out with the new streams in and the replaced
    // ones gone.
    links_.qos.update_simulcast_total_bitrate();
    // Width and height are the largest of any layer, each taken by itself: 1280x720 with 640x360
    // gives 921,600 pixels and class 5. The product is made in 64 bits, as two large 32-bit sides
    // could overflow.
    resolution_type_ = resolution_type_of(int64_t{widest} * tallest);
    ELOG(kInfo, "[VOIP]resolution type: %d", resolution_type_);
  }
  call_if_set(context_.callbacks.on_publish_result, reported, code);
}

// Undoes what on_publish_result() and the module's SSRC callback entered for the old stream. The
// directory needs no step, as the layer's entry already holds the new SSRC, and the old one's
// frame number is kept.
void StreamSignalling::retire_own_stream(uint32_t ssrc) {
  ELOG(kInfo, "[pub_sub]own stream %x replaced, let go", ssrc);
  links_.sender.remove_own_stream(ssrc);
  links_.encode_usage.remove_stream(ssrc);
  links_.qos.remove_simulcast_ssrc(ssrc);
}

void StreamSignalling::on_subscribe_result(uint64_t uid, uint32_t ssrc, int code) {
  ELOG_SINK(kInfo, "[pub_sub]subscribe_result_callback uid %" PRIu64 ", ssrc %u, errCode %d", uid,
            ssrc, code);
  if (code == kPubSubFailed) {
    // A failure is reported for the high layer, whatever `ssrc` holds, and changes no state.
    call_if_set(context_.callbacks.on_subscribe_result, uid, VideoSimulcastRes::kHigh, code);
    return;
  }
  if (links_.members.find(uid)) {
    add_jitter_buffer(uid, ssrc);
    links_.receiver.mark_key_frame_request(uid);
    links_.streams.set_received(uid, ssrc);
  } else {
    // The member left while the request was on its way, and its leave has removed what was of
    // it: a buffer made now would stay for the rest of the call. What the service granted is
    // withdrawn.
    ELOG_SINK(kInfo, "[pub_sub]subscribe_result_callback, uid %" PRIu64 " has left, ssrc %u", uid,
              ssrc);
    module_.unsubscribe_video(uid);
  }
  // Also reached when the member has left, so that the host still gets the answer to its request.
  const VideoSimulcastRes layer = ssrc_to_stream_index(ssrc);
  if (!is_reported_layer(layer)) {
    ELOG_SINK(kError, "[pub_sub]subscribe_result_callback error, uid %" PRIu64 ", ssrc %u", uid,
              ssrc);
    return;
  }
  call_if_set(context_.callbacks.on_subscribe_result, uid, layer, code);
}

void StreamSignalling::on_unsubscribe_result(uint64_t uid, uint32_t ssrc, int code) {
  ELOG_SINK(kInfo, "[pub_sub]unsubscribe_result_callback uid %" PRIu64 ", ssrc %u, errCode %d", uid,
            ssrc, code);
  // A refused request leaves the buffer alone, because the stream may go on arriving.
  if (code != kPubSubFailed) links_.jitter_buffers.reset_buffer(uid);
  const VideoSimulcastRes layer = ssrc_to_stream_index(ssrc);
  if (!is_reported_layer(layer)) return;
  call_if_set(context_.callbacks.on_unsubscribe_result, uid, layer, code);
}

void StreamSignalling::on_remote_publish(uint64_t uid, const std::vector<uint32_t>& announced) {
  ELOG_SINK(kInfo, "[pub_sub]remote_publish_callback uid %" PRIu64, uid);
  PublishedStreams published = take_published_streams(announced);
  if (!published.refused.empty()) {
    ELOG(kWarning,
         "[pub_sub]remote_publish_callback uid %" PRIu64
         ", %zu streams refused from ssrc %x: a member publishes at most %zu layers of %zu sources",
         uid, published.refused.size(), published.refused.front(), kMaxVideoLayersPerSource,
         kMaxVideoSourcesPerMember);
  }
  // Worked out before `taken` is moved into the directory. There is one entry per stream, so a
  // member with two sources may have the same layer in it twice.
  std::vector<VideoSimulcastRes> layers;
  layers.reserve(published.taken.size());
  for (const uint32_t ssrc : published.taken) layers.push_back(ssrc_to_stream_index(ssrc));
  // Entered before the roster is told, since that call gets the member's id but not the list.
  links_.streams.set_published(uid, std::move(published.taken));
  links_.roster.add_video_streams(uid);
  call_if_set(context_.callbacks.on_remote_publish, uid, layers);
}

void StreamSignalling::on_remote_subscribe(const std::vector<uint32_t>& requested) {
  subscribed_log_.start_list(requested.size(), now_ms());
  for (const uint32_t ssrc : requested) {
    if (subscribed_log_.admit()) {
      ELOG_SINK(kInfo, "[pub_sub]remote_subscribe_callback ssrc %u", ssrc);
    }
  }
  if (const uint64_t held = subscribed_log_.take_held_back()) {
    ELOG_SINK(kInfo,
              "[pub_sub]remote_subscribe_callback, %" PRIu64
              " ssrcs not written since the last line",
              held);
  }
  ELOG_SINK(kInfo, "[pub_sub]remote_subscribe_callback, is_turn_off_bigstream %d",
            paused_high_.paused());
  // From here on this list counts, not `requested`: the directory and the QoS must both know of
  // the low layer when it stands in for the high one.
  const std::vector<uint32_t> ssrcs = paused_high_.with_stand_in(requested);
  if (paused_high_.paused()) {
    // The stand-in's receivers must never see the frame numbers go back.
    const auto high = links_.streams.own_ssrc(VideoSimulcastRes::kHigh);
    // An SSRC of 0 is taken as not set, and skipping it keeps a meaningless entry out of the frame
    // number table. With the high layer at 500 and the low one at 120, the next low frame gets
    // 501.
    if (high && *high != 0 && paused_high_.low_ssrc() != 0) {
      StreamDirectory::catch_up_frame_num(paused_high_.low_ssrc(), *high);
    }
  }
  const std::vector<qal::VoVideoRemoteSubInfo> wanted =
      paused_high_.report(ssrcs, module_.IsSsrcMarked(paused_high_.low_ssrc()));
  // Both lists are in place before key frames are asked for below, so that is_wanted() already
  // says yes when one comes.
  links_.streams.set_wanted(ssrcs);
  links_.qos.set_subscribed_ssrcs(ssrcs);
  // A new receiver can only start at a key frame.
  for (const auto& layer : wanted) {
    call_if_set(context_.callbacks.video_force_I_frame_callback, 1u, layer.layer);
  }
  if (!wanted.empty()) call_if_set(context_.callbacks.on_remote_subscribe, wanted);
}

// The QoS layer decides on its own thread, and a list of wanted streams may come on the session
// thread meanwhile: made there too, the change and the list are reported in the order they are
// made, so the last report names what the call must send.
void StreamSignalling::on_high_stream_state(uint32_t low_ssrc, uint32_t high_ssrc, bool stopped) {
  // On the session thread already: posting would put the change behind the tasks that are waiting.
  if (context_.loop.in_loop_thread()) return switch_high_stream(low_ssrc, high_ssrc, stopped);
  context_.post(
      [this, low_ssrc, high_ssrc, stopped] { switch_high_stream(low_ssrc, high_ssrc, stopped); });
}

// With the high layer at 500 and the low one at 120, a stop makes the low one wanted and lets it
// go on at 501. If it has reached 800 when the high one returns, that goes on at 801. When the
// high SSRC is not marked in the module, the wanted list stays as it is and only the pause and the
// publish state are dealt with.
void StreamSignalling::switch_high_stream(uint32_t low_ssrc, uint32_t high_ssrc, bool stopped) {
  StreamDirectory& streams = links_.streams;
  const bool high_marked = module_.IsSsrcMarked(high_ssrc);
  if (high_marked) {
    // The high layer is not taken off the wanted list while it is stopped; the low one is added
    // beside it.
    if (stopped) {
      streams.add_wanted(low_ssrc);
      StreamDirectory::catch_up_frame_num(low_ssrc, high_ssrc);
    } else {
      if (!module_.IsSsrcMarked(low_ssrc)) streams.remove_wanted(low_ssrc);
      StreamDirectory::catch_up_frame_num(high_ssrc, low_ssrc);
      streams.add_wanted(high_ssrc);
    }
    links_.qos.set_subscribed_ssrcs(streams.wanted());
  }
  // True for a low layer added just now and for one that was wanted before. Receivers that come
  // over from the high layer need a key frame to start from.
  if (stopped && streams.is_wanted(low_ssrc)) {
    call_if_set(context_.callbacks.video_force_I_frame_callback, 1u,
                ssrc_to_stream_index(low_ssrc));
  }
  // Set before publish_state() and report() are asked, so that both answer for the new state.
  paused_high_.set(low_ssrc, stopped);
  const bool low_marked = module_.IsSsrcMarked(low_ssrc);
  const PublishState state = paused_high_.publish_state(streams.wanted(), low_marked);
  if (!state.empty()) call_if_set(context_.callbacks.on_publish_state, state);
  // The call sends a layer only while somebody takes it, and nobody may take the low one by
  // name: it hears of the stand-in, and of its end, as of any change of the wanted layers.
  if (!high_marked) return;
  const auto wanted = paused_high_.report(streams.wanted(), low_marked);
  if (!wanted.empty()) call_if_set(context_.callbacks.on_remote_subscribe, wanted);
}

void StreamSignalling::on_remote_unsubscribe() {
  ELOG_SINK(kInfo, "[pub_sub]remote_unsubscribe_callback");
  links_.streams.set_wanted({});
  links_.qos.set_subscribed_ssrcs({});
  call_if_set(context_.callbacks.on_remote_unsubscribe);
}

void StreamSignalling::on_audio_result(bool subscribe, int code) {
  ELOG_SINK(kInfo, "[pub_sub]%s_audio_result_callback errCode %d",
            subscribe ? "subscribe" : "unsubscribe", code);
  if (context_.config.av_sync) links_.jitter_buffers.enable_av_sync(subscribe);
  call_if_set(subscribe ? context_.callbacks.on_subscribe_audio_result
                        : context_.callbacks.on_unsubscribe_audio_result,
              code);
}

void StreamSignalling::add_jitter_buffer(uint64_t uid, uint32_t ssrc) {
  // The lambdas below hold `this` and references into the context, so both must outlive the buffer
  // that gets them.
  const SessionCallbacks& engine = context_.callbacks;
  VideoJitterCallbacks callbacks;
  callbacks.send_app_data = [this](const std::string& text, uint64_t target) {
    AppNotifyData notice;
    notice.data = text;
    notice.target_id = target;
    route_.send_to_relay(Command::kAppNotify, notice);
  };
  callbacks.audio.timestamp_ms = engine.last_decoded_audio_time_tag;
  callbacks.audio.holds_delay = engine.is_audio_output_muted;
  callbacks.on_frame = [&engine](const UnpackedVideoFrame& frame) {
    // The host gets a view of the payload, not a copy of its own, and must be done with it when
    // the callback returns.
    call_if_set(engine.on_video_frame, ByteView(frame.payload), frame.uid,
                static_cast<uint32_t>(frame.frame_id), frame.kind);
  };
  CalcDelay& delays = context_.frame_delays;
  // The names on the two sides do not match: the receive notice calls on_frame_complete(), and the
  // output notice below calls on_receive_frame(). Both cut the frame id to its low 32 bits, so
  // they still agree on the frame.
  callbacks.on_receive_notice = [&delays](const UnpackedVideoFrame& frame) {
    delays.on_frame_complete(frame.uid, static_cast<uint32_t>(frame.frame_id));
  };
  callbacks.on_output_notice = [&delays](const UnpackedVideoFrame& frame) {
    delays.on_receive_frame(frame.uid, static_cast<uint32_t>(frame.frame_id),
                            static_cast<uint32_t>(frame.payload.size()));
  };
  callbacks.on_buffer_delay = [this, uid](uint32_t mean_ms) {
    const std::lock_guard lock(delays_mutex_);
    // Only the latest mean of a member is kept until take_buffer_delays() collects it.
    buffer_delays_[uid] = mean_ms;
  };
  const QosStrategy strategy = context_.strategy();
  const auto buffer = links_.jitter_buffers.add_jitterbuffer(
      {.uid = uid,
       .ssrc = ssrc,
       .stuck_threshold_ms = context_.config.video_stuck_threshold_ms,
       .slow_key_requests = !strategy.fast_key_requests,
       .low_latency = context_.config.no_arq},
      std::move(callbacks));
  // A buffer may be made in the middle of a call, so it starts with what the QoS says about ARQ at
  // this moment.
  buffer->set_nack_enabled(links_.qos.conditions().arq_usable);
  buffer->enable_av_sync(context_.config.av_sync);
}

std::map<VideoSimulcastRes, uint16_t> StreamSignalling::downstream_limits() const {
  const std::lock_guard lock(limits_mutex_);
  return downstream_limits_;
}

std::map<uint64_t, uint32_t> StreamSignalling::take_buffer_delays() {
  const std::lock_guard lock(delays_mutex_);
  // Leaves the table empty, so a member whose buffer reports nothing before the next call is
  // missing from that result and does not show an old value.
  return std::exchange(buffer_delays_, {});
}

}  // namespace plax
