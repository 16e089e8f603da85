/*
 * Runs a call in virtual time, one millisecond per step. Encoders make zero-filled frames of the
 * size that the QoS layer last asked for; the transmissions turn them into packets, which pass
 * through the pacer and the link to receive(). There the peer's QoS layer may produce feedback,
 * which travels over the return link back into qos and changes the encoder settings through the
 * callbacks. Totals gathered on the way become the figures of run_s().
 */
#include "engine/qos/simulated_call.h"

#include <algorithm>

#include "engine/congestion/call_datagram.h"

namespace plax::test {
namespace {

// The pacer's socket callback ignores the destination, so packets go to the simulated link
// whatever stands here.
const Net::InetAddress kRelay{"127.0.0.1", 9};

// Both QoS layers are built from this, so the two ends agree on the call's mode and rates.
SessionConfig config_for(const SimulatedCall::Options& options) {
  return {.call_mode = options.streams.empty() ? CallMode::kAudio : CallMode::kVideo,
          .rates = {.audio_max_kbps = 32, .audio_min_kbps = 15, .rtt_base_ms = 700},
          .use_bbr = options.bbr};
}

// The sender labels video packets with this and the receiver uses it to label what arrives, so
// both ends classify a command alike. Whatever is neither audio nor RTX counts as video.
MediaType media_type_of(Command command) {
  if (command == Command::kAudio) return MediaType::kAudio;
  if (command == Command::kRtx) return MediaType::kAudioRtx;
  return is_key_video(command) ? MediaType::kKeyVideo : MediaType::kVideo;
}

}  // namespace

// qos is declared before options_, encoders and tags_, so it is built from the parameter, and
// callbacks() may only create lambdas at this point. A callback that ran before the remaining
// members exist would touch unbuilt objects.
SimulatedCall::SimulatedCall(const Options& options)
    : qos(config_for(options), callbacks(), false),
      options_(options),
      peer_(config_for(options), {}, false),
      audio_(std::make_shared<AudioTransmission>(4, 5, TransmissionMode::kMediaSession, false)) {
  audio_->set_fec_version(3);
  audio_->packet_output = [this](ByteView packet, const SendContext& context) {
    ++totals_.audio_sent;
    send(Command::kAudio, packet, MediaType::kAudio, context);
  };
  qos.set_audio_transmission(audio_);
  qos.start_pace_sender();
  qos.set_pacer_socket([this](const Net::InetAddress&, ByteView bytes) {
    // The view is valid only during this call, while delivery happens later, so the closure owns a
    // copy.
    link.send(bytes.size(), [this, copy = to_bytes(bytes)] { receive(copy); });
  });
  const QosParams params = qos.set_encode_mode(options.encode_mode, false);
  // Both ends need the same parameters, and they are set before pacing starts.
  qos.init_qos_param(params);
  peer_.init_qos_param(params);
  qos.set_peer_version(options.peer_version);
  qos.start_pace_send_and_bandwidth_detect(true);

  if (options.streams.size() == 2) qos.set_simulcast_mode(SimulcastMode::kHighAndLow);
  std::vector<uint32_t> ssrcs;
  for (const auto& [ssrc, profile] : options.streams) {
    add_stream(ssrc, profile);
    ssrcs.push_back(ssrc);
  }
  // Comes after the loop, so that the total covers the streams just added.
  qos.update_simulcast_total_bitrate();
  qos.set_subscribed_ssrcs(ssrcs);
}

QosCallbacks SimulatedCall::callbacks() {
  return {.audio_sample_rate = [this](uint32_t hz) { audio_hz = hz; },
          .audio_packet_length = [this](uint32_t ms) { audio_packet_ms = ms; },
          .audio_codec_rate = [this](uint32_t kbps) { audio_kbps = kbps; },
          .codec_setting =
              [this](uint32_t kbps, int32_t fps, float ratio, VideoSimulcastRes layer) {
                encoders[layer].setting = {kbps, fps, ratio};
              },
          .frame_jump =
              [this](bool enable, uint32_t interval, VideoSimulcastRes layer) {
                // An interval of 0 means one skipped frame, whatever the layer and enable say.
                // Otherwise kUnknown switches the skipping for all streams, and a known layer
                // pauses just its own encoder.
                if (interval == 0) {
                  skip_next_frame_ = true;
                } else if (layer == VideoSimulcastRes::kUnknown) {
                  skipping_all_frames = enable;
                } else {
                  encoders[layer].paused = enable;
                }
              },
          .high_stream_state = [this](uint32_t, uint32_t,
                                      bool stopped) { high_stream_stops.push_back(stopped); },
          .network_state = [this](uint64_t, NetGrade new_grade) { grade = new_grade; },
          .get_padding_packet =
              [this](PacedPacket& packet) {
                // The tag belongs to the payload, so it goes in front before the datagram is
                // wrapped around it. Since the command is kRtx, the receiver classes padding as
                // kAudioRtx.
                const auto tag = tags_.alloc(TagType::kPadding).bytes();
                packet.bytes.insert(packet.bytes.begin(), tag.begin(), tag.end());
                packet.bytes = datagram(Command::kRtx, packet.bytes);
                packet.destination = kRelay;
                return true;
              }};
}

// A stream has two transmissions, one for key frames and one for the rest. Their output counts
// media and repair packets together in all_packets; encode_video() counts the media packets alone,
// and the difference gives the FEC share.
void SimulatedCall::add_stream(uint32_t ssrc, const qal::VoVideoProfile& profile) {
  const auto make = [this](MediaKind kind, Command command) {
    auto video =
        std::make_shared<VideoTransmission>(4, 5, kind, TransmissionMode::kMediaSession, false);
    video->set_fec_version(3);
    video->packet_output = [=, this](ByteView packet, const SendContext& context) {
      ++totals_.all_packets;
      send(command, packet, media_type_of(command), context);
    };
    return video;
  };
  qos.set_video_transmissions(ssrc, make(MediaKind::kVideo, Command::kVideo),
                              make(MediaKind::kKeyVideo, Command::kKeyVideo));
  qos.set_simulcast_ssrc(ssrc, profile);
  const VideoSimulcastRes layer = ssrc_to_stream_index(ssrc);
  // A starting value of half the resolution's bitrate, in force until the first codec_setting
  // callback replaces it.
  encoders[layer].setting = {qos.get_set_bitrate_by_resolution(profile, layer) / 2, profile.fps};
}

// Continues the call from where it stands and resets just the totals, so a test can let the call
// settle in one run and measure in the next. The seconds must be above 0, as they are a divisor.
// Levels are sampled ten times a second, and each sample adds its share of the mean.
SimulatedCall::Figures SimulatedCall::run_s(int seconds) {
  totals_ = {};
  Figures figures;
  const int samples = seconds * 10;
  for (int sample = 0; sample < samples; ++sample) {
    for (int ms = 0; ms < 100; ++ms) run_one_ms();
    figures.audio_codec_kbps += 1.0 * audio_kbps / samples;
    figures.audio_red_level += 1.0 * qos.take_statistics().audio_red_level / samples;
    figures.link_queue_ms += static_cast<double>(link.queue_ms()) / samples;
  }
  // For example, 250,000 bytes in 2 seconds are 2000 kilobits, or 1000 kbps.
  figures.video_kbps = totals_.high_bytes * 8 / 1000 / seconds;
  // Packets in flight at either end of the stretch count where they arrive, so the share can be
  // slightly off and even pass 1.
  figures.audio_arrived_share = totals_.audio_arrived / totals_.audio_sent;
  // 120 packets for 100 media packets give 20. The lower bound of 1 keeps an audio call, with no
  // video packets, at 0 instead of dividing by zero.
  figures.fec_percent =
      100 * (totals_.all_packets - totals_.media_packets) / std::max(totals_.media_packets, 1.0);
  return figures;
}

// The clock moves first, so the whole step sees one time. Encoding comes before the pacer, so new
// packets can leave in the same step, and link delivery comes before the periodic checks, so these
// see the latest feedback.
void SimulatedCall::run_one_ms() {
  clock.advance_ms(1);
  if (now_ms() >= next_audio_ms_) encode_audio();
  for (const auto& [ssrc, profile] : options_.streams) encode_video(ssrc);
  if (now_ms() % 5 == 0) qos.process_pacer();
  link.deliver();
  return_link_.deliver();
  if (now_ms() % 1000 == 0) qos.check_qos(1, 1, 100);
  if (now_ms() % 2000 == 0) qos.check_upstream_net_state(qos.calc_upstream_loss_rate(), 1);
}

void SimulatedCall::encode_audio() {
  next_audio_ms_ = now_ms() + audio_packet_ms;
  if (options_.bbr) qos.drop_video_frame_if_need();
  // Kilobits per second times milliseconds are bits: 32 * 20 / 8 = 80 bytes, plus 12, make a
  // packet of 92.
  audio_->send_audio_packet(Bytes(12 + audio_kbps * audio_packet_ms / 8),
                            static_cast<uint64_t>(now_ms()));
}

void SimulatedCall::encode_video(uint32_t ssrc) {
  VideoEncoder& encoder = encoders[ssrc_to_stream_index(ssrc)];
  if (now_ms() < encoder.next_frame_ms) return;
  const auto interval_ms = static_cast<uint32_t>(1000 / encoder.setting.fps);
  // Set before the skip check, so a skipped frame uses up its slot instead of being tried again a
  // millisecond later. At 25 fps the slots are 40 ms apart.
  encoder.next_frame_ms = now_ms() + interval_ms;
  // The exchange runs only if nothing else stops the frame, so a single skip waits out a pause.
  // The flag is shared, and the first stream with a frame due uses it up.
  if (encoder.paused || skipping_all_frames || std::exchange(skip_next_frame_, false)) return;

  // At 2000 kbps and 40 ms this is 10,000 bytes.
  const Bytes frame(encoder.setting.kbps * interval_ms / 8);
  if (ssrc == kHighSsrc) totals_.high_bytes += static_cast<double>(frame.size());
  // Read before the counter rises below: the first frame is a key frame and goes out as number 1.
  // Skipped frames don't count towards the next 100.
  const bool key = encoder.frames % 100 == 0;
  totals_.media_packets +=
      static_cast<double>(qos.pack_video_fec({frame, ssrc, key, ++encoder.frames}));
}

Bytes SimulatedCall::datagram(Command command, ByteView payload) const {
  return wire::make_datagram(SUPER_HEADER(command, 1, 2, 3), TurnData(to_bytes(payload)));
}

void SimulatedCall::send(Command command, ByteView payload, MediaType type,
                         const SendContext& context) {
  qos.send_packet_to_pacer({.bytes = datagram(command, payload),
                            .destination = kRelay,
                            .media_type = type,
                            .ssrc = context.ssrc});
}

void SimulatedCall::receive(const Bytes& datagram) {
  PPN::Unpack unpack(datagram);
  const auto header = wire::read<SUPER_HEADER>(unpack);
  if (header.command == Command::kAudio) ++totals_.audio_arrived;
  // The peer's version decides the kind of feedback: one per transport-wide sequence for newer
  // peers, one per media packet's TSN for older ones. Each kind has its own entry point in qos. In
  // both, the feedback may be absent, and it is captured by value because the return link delivers
  // it after this function has ended.
  if (options_.peer_version >= CallConditions::kFirstTransportWideVersion) {
    if (const auto feedback = peer_.on_recv_transport_seq_packet(header, 4, 3)) {
      return_link_.send(100, [=, this] { qos.new_qos_v2(feedback->body, 1, 0); });
    }
  } else if (const auto feedback = peer_.on_recv_media_packet(
                 header, peek_call_datagram(datagram).tsn, media_type_of(header.command), 4, 3)) {
    return_link_.send(100, [=, this] { qos.new_qos(feedback->body, 1, 0); });
  }
}

}  // namespace plax::test
