// The records that the exported engine classes take and hand out. All are plain values that own
// their texts and containers. Texts are UTF-8.
#pragma once

#include <plax/export.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace plax {

// The simulcast layers of a video source, largest picture first.
enum class VideoSimulcastRes : int32_t { kUnknown = -1, kHigh = 0, kMid = 1, kLow = 2 };

enum class CallMode : uint16_t { kAudio = 1, kVideo = 2 };

// The kind of access network. The numbers are the service's; peers may report others.
enum class NetType : uint16_t { kUnknown = 0, k3G = 1, kWifi = 2, k2G = 11, k4G = 12 };

// How a two-party call's media travels.
enum class LinkType : uint16_t {
  kNone = 0,
  kRelay = 1,
  kDirect = 4,
  kRelayFallback = 5,  // Punching was tried and the call stays on the relay.
};

enum class DisconnectReason : int32_t { kRelayLost = 1, kChannelClosed = 2, kKickedOut = 3 };

enum class LeaveType : int32_t { kTimeout = -1, kLogout = 0 };

struct Socks5ProxyInfo {
  std::string type;     // "socks5", or "socks10" for the service's own dialect.
  std::string address;  // "a.b.c.d:port"; empty for no proxy.
  std::string user;
  std::string password;  // Never logged.

  bool operator==(const Socks5ProxyInfo&) const = default;
};

// Where the relays are. Every address is "a.b.c.d:port".
struct RelaySettings {
  // One group per relay; the addresses of a group are tried in turn.
  std::vector<std::vector<std::string>> turn_addrs;
  // Forwarders in front of the relays: proxies are tried before a direct login, re-proxies after.
  std::vector<std::string> proxy_addrs;
  std::vector<std::string> reproxy_addrs;
  bool use_proxy = false;  // Begin with `proxy_addrs`.

  bool operator==(const RelaySettings&) const = default;
};

// The secrets that the engine shares with the service. Never logged.
struct ServiceKeys {
  std::string relay_public_key;  // PEM; protects the media key in the login request.
  std::string default_media_key = "bold paper quiet lanes";  // Until the application sets one.
  uint8_t signalling_mask = 0x5A;  // Scrambles the publish/subscribe commands.

  bool operator==(const ServiceKeys&) const = default;
};

// What a client tells its peer in a two-party call. A codec list is a decimal number whose digits
// are codec ids in order of preference: 452 prefers 4, then 5, then 2.
struct MediaCapabilities {
  uint16_t audio_codec_list = 0;
  uint16_t video_codec_list = 0;  // 12 bits on the wire.
  uint16_t video_size = 0;        // Largest resolution class; 4 bits on the wire.
  uint16_t screen = 0;            // Screen class; 4 bits on the wire.

  bool operator==(const MediaCapabilities&) const = default;
};

// Start values and bounds of the rate control.
struct RateSettings {
  uint32_t audio_max_kbps = 64;
  uint32_t audio_min_kbps = 10;
  uint32_t rtt_base_ms = 500;     // Round trips above this count as a bad network,
  uint32_t rtt_default_ms = 300;  // those below this as a good one.
  uint32_t max_video_kbps = 10000;
  uint32_t min_video_kbps = 100;
  uint32_t initial_video_kbps = 68;

  bool operator==(const RateSettings&) const = default;
};

// Recording by the service.
struct ServerRecordSettings {
  bool audio = false;
  bool video = false;
  int32_t type = 0;
  bool host = false;  // This client is the main speaker of the recording.

  bool operator==(const ServerRecordSettings&) const = default;
};

// The relay's push of the call to a live-streaming server.
struct BypassLiveSettings {
  bool enabled = false;
  bool record = false;
  std::string rtmp_url;
  bool is_host = false;
  uint32_t pos_mode = 0;  // The picture arrangement; 4 and 5 are described by `layout`.
  std::string layout;

  bool operator==(const BypassLiveSettings&) const = default;
};

struct LoginResInfo {
  static constexpr int32_t kOk = 200;
  static constexpr int32_t kTimeout = 101;  // No relay address answered.
  static constexpr int32_t kWrongMode = 102;
  static constexpr int32_t kBadEncryption = 109;

  int32_t code = 0;
  std::string record_addr;
  std::string record_file_name;
  std::string record_video_file_name;
  bool audio_sample_legal = true;  // False: the channel does not allow our audio sample rate.
  std::string public_ip;           // "a.b.c.d:port", as the relay sees us.
};

// The other side of a two-party call.
struct ConnectInfo {
  uint64_t peer_id = 0;
  CallMode call_mode = CallMode::kAudio;  // Ours.
  uint32_t video_codec = 0;               // The codec that both sides agree on.
  uint32_t video_size = 0;
  uint32_t audio_codec_list = 0;
  uint32_t own_version = 0;
  uint32_t other_ver = 0;
  NetType other_net_type = NetType::kUnknown;
  uint16_t other_screen = 0;
  uint16_t other_os = 0;
};

struct PeopleJoinInfo {
  int32_t version = 0;        // The member's protocol version.
  bool rejoin = false;        // The member came back without having logged out.
  bool adaptive_fec = false;  // Our own strategy switch at the time.
};

// Dotted addresses of the route in use.
struct SessionIpInfo {
  std::string turn_ip;
  std::string proxy_ip;
  std::string reproxy_ip;
};

template <typename T>
using PerLayer = std::map<VideoSimulcastRes, T>;

// The sending side's view of the network, refreshed every two seconds.
struct NetstatInfo {
  int32_t push_rtt_ms = 100;
  int32_t audio_loss_percent = 0;
  int32_t video_loss_percent = 0;
  int32_t jitter = 0;       // The congestion controller's mean delay sample.
  int32_t target_kbps = 0;  // The pacing target; 0 while pacing is off.
  int32_t bandwidth_kbps = -1;
  int32_t send_buffer_ms = -1;
  int32_t min_rtt_ms = -1;
  int32_t protocol_version = 0;  // The peer's, or the lowest of the meeting.

  // Extremes of the delay-based estimator within the period.
  int32_t bwe_net_delay_max = -9999;
  int32_t bwe_net_delay_min = 9999;
  int32_t bwe_threshold_max = 6;
  int32_t bwe_threshold_min = 600;

  int32_t audio_send_kbps = 0;
  int32_t padding_send_kbps = 0;  // Retransmissions and padding.
  int32_t audio_red_level = 0;
  int32_t video_queue_delay_ms = 0;  // Mean time in the pacer.
  int32_t audio_queue_delay_ms = 0;
  int32_t av_gap_engine_ms = 0;   // Audio against video time tags, entering the engine
  int32_t av_gap_network_ms = 0;  // and leaving the pacer; -1 when unknown.
  uint64_t video_frames_from_encoder = 0;
  uint64_t audio_packets_from_encoder = 0;

  struct Retransmissions {
    uint32_t total_packets = 0;
    uint32_t resent_packets = 0;
    uint32_t max_send_count = 0;
  };
  Retransmissions video_arq;
  Retransmissions audio_arq;

  bool is_turn_off_bigstream = false;
  uint32_t simulcast_mode = 0;  // The number of layers minus one.

  // A layer has an entry while somebody subscribes to it.
  struct Layer {
    int32_t send_kbps = 0;
    int32_t mean_qp = 0;  // Of the frames encoded in the period; 0 when none was sent.
    int32_t fec_k = 0;
    int32_t fec_n = 0;
    int32_t min_fec_k = 0;
    int32_t redundancy_percent = -1;
    int32_t dropped_frames = 0;
    int32_t key_frames = 0;
    int32_t long_jump = 0;  // 1 while the encoder is told to skip frames on a weak link.
    int32_t encode_usage_percent = 0;
    bool frame_rate_adapted = false;  // Lowered because the encoder cannot keep up.
    bool resolution_adapted = false;
    uint16_t downstream_limit_kbps = 0;
  };
  PerLayer<Layer> layers;
};

// What arrives from one member. Counts run from the member's join, the rest covers the last
// period; -1 stands for "no value".
struct RxReportInfo {
  uint32_t audio_bytes = 0;
  uint32_t video_bytes = 0;
  int32_t video_fec_recovery_percent = 0;  // "vfrr"
  int32_t video_redundancy_percent = 0;    // "vrr"
  int32_t video_min_fec_k = 0;             // "vfkm"
  int32_t video_max_unrecovered = 0;       // "vnrgm"
  int32_t key_frame_attempts = 0;          // "vIbrsm": key frames begun until one came whole
  int32_t video_loss_percent = 0;
  int32_t audio_loss_percent = 0;
  int32_t video_jitter_buffer_delay_ms = 0;
  int32_t video_merge_frame_delay_ms = 0;
  int32_t late_by_1_to_3 = 0;  // Packets that came this many sequence numbers out of order.
  int32_t late_by_4_to_9 = 0;
  int32_t late_by_10_or_more = 0;
  uint32_t video_nacks_given_up = 0;
  uint32_t video_max_arq_delay_ms = 0;
  uint32_t audio_nacks_given_up = 0;
  uint32_t audio_max_arq_delay_ms = 0;
  uint32_t disorder_scale = 0;
  uint32_t disorder_count = 0;
  uint32_t audio_packets = 0;  // As received,
  uint32_t video_packets = 0;
  uint32_t key_frame_packets = 0;
  uint32_t audio_packets_handled = 0;  // and after loss recovery.
  uint32_t video_packets_handled = 0;
  uint32_t key_frame_packets_handled = 0;
};

// The record of 26 32-bit words that IClientChat::GetRxReportInfo returns: one word a field, in
// the order above.
static_assert(sizeof(RxReportInfo) == 26 * 4);
static_assert(offsetof(RxReportInfo, video_fec_recovery_percent) == 2 * 4);
static_assert(offsetof(RxReportInfo, video_jitter_buffer_delay_ms) == 9 * 4);
static_assert(offsetof(RxReportInfo, late_by_1_to_3) == 11 * 4);
static_assert(offsetof(RxReportInfo, video_nacks_given_up) == 14 * 4);
static_assert(offsetof(RxReportInfo, disorder_scale) == 18 * 4);
static_assert(offsetof(RxReportInfo, disorder_count) == 19 * 4);
static_assert(offsetof(RxReportInfo, audio_packets) == 20 * 4);
static_assert(offsetof(RxReportInfo, key_frame_packets_handled) == 25 * 4);

// Call-long receive averages by report key: a number, or a member's id for "other_uid".
using QualityValue = std::variant<int32_t, uint64_t>;
using QualityReport = std::map<std::string, QualityValue>;

// How one member's video was kept in step with their audio since the last query: 13 unsigned
// 64-bit figures, 26 32-bit words, the record that VoMediaEngine::GetStatInfo fills for
// kStatVideo. All zero after construction, and a zero record means no statistics. The word of
// each figure is given beside it; a 64-bit figure takes two words, the low one first.
struct VideoRecvStatInfo {
  // Corrections, by the size of the audio-video difference that called for them.
  struct Steps {
    uint64_t above_1000_ms = 0;
    uint64_t above_500_ms = 0;  // 501 to 1000 ms.
    uint64_t up_to_500_ms = 0;

    uint64_t total() const { return above_1000_ms + above_500_ms + up_to_500_ms; }
  };

  uint64_t max_video_ahead_ms = 0;  // Words 0 and 1: video time stamp minus audio time stamp.
  uint64_t max_audio_ahead_ms = 0;  // Words 2 and 3: audio minus video.
  // Synchronisation moves only the video: it never delays or hurries the audio and never decodes
  // a frame without showing it, so these are always 0 in this engine.
  uint64_t max_audio_delay_ms = 0;  // Words 4 and 5: the largest playout delay given to the audio.
  Steps accelerate_video;           // Words 6 to 11: frames shown for a shorter time.
  Steps decelerate_video;           // Words 12 to 17: frames shown for a longer time.
  uint64_t accelerate_audio_steps = 0;  // Words 18 and 19; always 0, as above.
  uint64_t decelerate_audio_steps = 0;  // Words 20 and 21; always 0.
  uint64_t decode_only_frames = 0;      // Words 22 and 23; always 0.
  uint64_t reserved_last = 0;           // Words 24 and 25; always 0.
};

static_assert(sizeof(VideoRecvStatInfo::Steps) == 6 * 4);
static_assert(offsetof(VideoRecvStatInfo::Steps, above_500_ms) == 2 * 4);
static_assert(offsetof(VideoRecvStatInfo::Steps, up_to_500_ms) == 4 * 4);
static_assert(sizeof(VideoRecvStatInfo) == 26 * 4);
static_assert(offsetof(VideoRecvStatInfo, max_video_ahead_ms) == 0 * 4);
static_assert(offsetof(VideoRecvStatInfo, max_audio_ahead_ms) == 2 * 4);
static_assert(offsetof(VideoRecvStatInfo, max_audio_delay_ms) == 4 * 4);
static_assert(offsetof(VideoRecvStatInfo, accelerate_video) == 6 * 4);
static_assert(offsetof(VideoRecvStatInfo, decelerate_video) == 12 * 4);
static_assert(offsetof(VideoRecvStatInfo, accelerate_audio_steps) == 18 * 4);
static_assert(offsetof(VideoRecvStatInfo, decelerate_audio_steps) == 20 * 4);
static_assert(offsetof(VideoRecvStatInfo, decode_only_frames) == 22 * 4);
static_assert(offsetof(VideoRecvStatInfo, reserved_last) == 24 * 4);

// One member's audio receive statistics: 21 32-bit words, the record that
// VoMediaEngine::GetStatInfo fills for kStatAudio. All zero after construction. The word of each
// figure is given beside it.
struct AudioRecvStatInfo {
  // Words 0 to 13: the member's jitter buffer, since the previous query. The names are those of
  // the NetEq buffer (jitter type 2), which leaves the words marked "pjsip" at 0; its rates are
  // shares in Q14 (16384 is all). The pjsip buffer (jitter type 1) counts frames instead, and
  // fills the words thus: 0 frames held, 1 frames held less discarded ones, 2 its prefetch, 3 its
  // burst level, 4 to 11 how many frames it decoded, concealed, filled with comfort noise, left
  // blank, took from FEC and found missing, and its pulls while buffering and while empty, 12 the
  // mean wait of a frame in ms.
  struct Network {
    int32_t current_buffer_ms = 0;    // Word 0.
    int32_t preferred_buffer_ms = 0;  // Word 1: the target that the buffer works towards.
    int32_t prefetch_frames = 0;      // Word 2 (pjsip).
    int32_t peaks_found = 0;          // Word 3: 1 when delay peaks were found.
    int32_t preemptive_rate = 0;      // Word 4: output stretched ahead of need,
    int32_t expand_rate = 0;          // Word 5: concealed,
    int32_t discard_rate = 0;         // Word 6: packets discarded,
    int32_t accelerate_rate = 0;      // Word 7: output shortened.
    int32_t fec_frames = 0;           // Word 8 (pjsip).
    int32_t packet_loss_rate = 0;     // Word 9: packets lost.
    int32_t buffering_pulls = 0;      // Word 10 (pjsip).
    int32_t empty_pulls = 0;          // Word 11 (pjsip).
    int32_t average_delay_ms = 0;     // Word 12: the mean delay of the buffer.
    int32_t packets_per_second = 0;   // Word 13: packets put into the buffer (0 with pjsip).
  };
  // Words 15 to 19, counted since the buffer was made; the frames are those of the stream.
  struct Expand {
    uint32_t expand_frames = 0;      // Word 15: concealed for want of a packet,
    uint32_t all_frames = 0;         // Word 16: and the others that were played.
    uint32_t concealed_frames = 0;   // Word 17 (pjsip): concealed by the decoder.
    uint32_t discarded_packets = 0;  // Word 18.
    uint32_t expand_percent = 0;     // Word 19: of the pulls.
  };

  Network network;
  int32_t audio_level = 0;  // Word 14: the member's level, from the head of their last packet.
  Expand expand;
  // Word 20: the longest stall of the period in ms, at most 2000. Stalls below the engine's
  // thresholds, and any in the first 4 s of the stream, count as 0.
  int32_t stuck_ms = 0;
};

static_assert(sizeof(AudioRecvStatInfo::Network) == 14 * 4);
static_assert(offsetof(AudioRecvStatInfo::Network, preferred_buffer_ms) == 1 * 4);
static_assert(offsetof(AudioRecvStatInfo::Network, prefetch_frames) == 2 * 4);
static_assert(offsetof(AudioRecvStatInfo::Network, peaks_found) == 3 * 4);
static_assert(offsetof(AudioRecvStatInfo::Network, preemptive_rate) == 4 * 4);
static_assert(offsetof(AudioRecvStatInfo::Network, expand_rate) == 5 * 4);
static_assert(offsetof(AudioRecvStatInfo::Network, discard_rate) == 6 * 4);
static_assert(offsetof(AudioRecvStatInfo::Network, accelerate_rate) == 7 * 4);
static_assert(offsetof(AudioRecvStatInfo::Network, fec_frames) == 8 * 4);
static_assert(offsetof(AudioRecvStatInfo::Network, packet_loss_rate) == 9 * 4);
static_assert(offsetof(AudioRecvStatInfo::Network, buffering_pulls) == 10 * 4);
static_assert(offsetof(AudioRecvStatInfo::Network, empty_pulls) == 11 * 4);
static_assert(offsetof(AudioRecvStatInfo::Network, average_delay_ms) == 12 * 4);
static_assert(offsetof(AudioRecvStatInfo::Network, packets_per_second) == 13 * 4);
static_assert(sizeof(AudioRecvStatInfo::Expand) == 5 * 4);
static_assert(offsetof(AudioRecvStatInfo::Expand, all_frames) == 1 * 4);
static_assert(offsetof(AudioRecvStatInfo::Expand, concealed_frames) == 2 * 4);
static_assert(offsetof(AudioRecvStatInfo::Expand, discarded_packets) == 3 * 4);
static_assert(offsetof(AudioRecvStatInfo::Expand, expand_percent) == 4 * 4);
static_assert(sizeof(AudioRecvStatInfo) == 21 * 4);
static_assert(offsetof(AudioRecvStatInfo, network) == 0 * 4);
static_assert(offsetof(AudioRecvStatInfo, audio_level) == 14 * 4);
static_assert(offsetof(AudioRecvStatInfo, expand) == 15 * 4);
static_assert(offsetof(AudioRecvStatInfo, stuck_ms) == 20 * 4);

// Describes a block of interleaved 16-bit PCM on its way into the engine (SendAudioData) or out of
// it (GetAudioRecData, which sets the channels, rate and length of what it gives): 16 32-bit words,
// the word of each field given beside it. The reserved words are 0.
struct AudioFrameInfo {
  uint32_t skip_pull = 0;  // Word 0. Not 0: VoMediaEngine::GetAudioRecData takes nothing.
  uint32_t reserved_after_skip_pull = 0;  // Word 1.
  // Word 2. SendAudioData takes the block as mono whatever this says.
  uint32_t channels = 1;
  uint32_t sample_rate_hz = 0;                 // Word 3.
  uint32_t length_ms = 0;                      // Word 4.
  uint32_t bytes_per_sample = 2;               // Word 5.
  uint32_t silent = 0;                         // Word 6: 1 when the block is silence, else 0.
  uint32_t reserved_before_timestamp[7] = {};  // Words 7 to 13.
  // Words 14 and 15, the low word first: ms from the start of the call. The call keeps 32 bits of
  // it, sign-extended, and the engine reads the low word alone.
  int64_t timestamp_ms = 0;
};

static_assert(sizeof(AudioFrameInfo) == 16 * 4);
static_assert(offsetof(AudioFrameInfo, skip_pull) == 0 * 4);
static_assert(offsetof(AudioFrameInfo, reserved_after_skip_pull) == 1 * 4);
static_assert(offsetof(AudioFrameInfo, channels) == 2 * 4);
static_assert(offsetof(AudioFrameInfo, sample_rate_hz) == 3 * 4);
static_assert(offsetof(AudioFrameInfo, length_ms) == 4 * 4);
static_assert(offsetof(AudioFrameInfo, bytes_per_sample) == 5 * 4);
static_assert(offsetof(AudioFrameInfo, silent) == 6 * 4);
static_assert(offsetof(AudioFrameInfo, reserved_before_timestamp) == 7 * 4);
static_assert(offsetof(AudioFrameInfo, timestamp_ms) == 14 * 4);

}  // namespace plax

namespace qal {

struct PLAX_API VoMediaEngineConfig {
  // The engine log: `log_dir`/`log_name`.log.
  std::string log_name;
  std::string log_dir;
  uint32_t log_level = 6;
  bool forward_log = true;  // Hand every record to the sink as well.

  // Who calls, and where. The relay interprets everything from `token` to `sdkver`.
  uint64_t client_id = 0;
  uint64_t channel_id = 0;
  std::string token;
  uint16_t login_value = 0;
  uint16_t client_type = 0;
  int16_t app_type = 0;
  uint32_t sdkver = 0;
  uint32_t server_cc = 2;  // What the relay does for a subscriber who cannot keep up.

  plax::CallMode call_mode = plax::CallMode::kAudio;
  bool meeting = false;   // Any number of members; otherwise two.
  bool audience = false;  // Receives only.

  plax::RelaySettings relays;
  plax::ServiceKeys keys;
  bool punching = false;  // Try a direct path in a two-party call,
  bool tunnel = false;    // and give it up when it proves slower than the relay.
  bool use_socks5 = false;
  plax::Socks5ProxyInfo socks5;
  plax::NetType net_type = plax::NetType::kUnknown;
  uint16_t isp = 1;
  uint16_t os_type = 0;
  uint32_t sys_af = 1;  // The address family of the system's network; 1 is IPv4.

  plax::MediaCapabilities capabilities;
  plax::RateSettings rates;
  plax::ServerRecordSettings record;
  plax::BypassLiveSettings live;

  bool use_bbr = true;  // Otherwise GCC.
  bool no_arq = false;  // No retransmissions, and short buffers.
  bool av_sync = true;
  bool media_off = false;       // Send muted audio and withhold received media.
  bool audio_loopback = false;  // Feed sent media back to the receive path.
  bool video_loopback = false;
  uint8_t source_index = 0;         // Tells apart the SSRCs of several sources of one user.
  uint16_t audio_sample_index = 8;  // MPEG-4 sampling-frequency index; 8 is 16 kHz.
  uint32_t audio_jitter_type = 2;   // 1 PjsipJitter, 2 WebrtcJitterRaw.

  // Gaps longer than these count as a freeze in the statistics.
  uint32_t video_stuck_threshold_ms = 400;
  uint32_t audio_stuck_20ms_thd = 80;
  uint32_t audio_stuck_60ms_thd = 120;

  bool operator==(const VoMediaEngineConfig&) const = default;
};

struct PLAX_API VoVideoProfile {
  int32_t width = 0;
  int32_t height = 0;
  int32_t fps = 0;

  bool operator==(const VoVideoProfile&) const = default;
};

// One of our layers that somebody subscribes to.
struct VoVideoRemoteSubInfo {
  plax::VideoSimulcastRes layer = plax::VideoSimulcastRes::kUnknown;
  bool is_turn_off_bigstream = false;  // The low layer stands in for the paused high one.

  bool operator==(const VoVideoRemoteSubInfo&) const = default;
};

// The time that a sent video frame spent in the engine.
struct VoMSenderDelay {
  int64_t total_ms = 0;
  int64_t before_pacer_ms = 0;
  int64_t in_pacer_ms = 0;
};

// The time that a received video frame spent in the engine.
struct VoMReceiverDelay {
  int64_t total_ms = 0;
  int64_t assembly_ms = 0;
  int64_t in_jitter_buffer_ms = 0;
};

}  // namespace qal
