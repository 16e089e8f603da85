/*
 * Cuts captured PCM into frames of the set length and makes each one a packet of head and payload.
 * A pushed block is checked and appended to the pending samples, which are then drained frame by
 * frame; what does not fill a frame waits for the next block. The setters change one settings
 * record under the lock that also covers checking, draining and encoding, so a block is processed
 * with one set of values. Finished packets are handed out after the lock is released.
 */
#include "engine/audio/audio_sender.h"

#include "base/clock.h"
#include "base/engine_log.h"
#include "engine/protocol/audio_head.h"

namespace plax {
namespace {

using Head = QALVideoChatAudioHead;

constexpr size_t kMaxEncodedBytes = 8192;
constexpr int kShortFrameMs = 20;
constexpr int kLongFrameMs = 60;
constexpr int kMaxFrameMs = 120;
constexpr int kMinRateHz = 1000;
constexpr int kMaxRateHz = 384000;
constexpr int kKilobitsBelow = 100;
constexpr uint32_t kHeadFieldMask = 0xF;
constexpr uint8_t kFiller[] = {0};

}  // namespace

QALVoipAudioSender::QALVoipAudioSender() : encoded_(kMaxEncodedBytes) {
  ELOG(kInfo, "[QAL]QALVoipAudioSender::QALVoipAudioSender, init QALVoipAudioSender");
}

QALVoipAudioSender::~QALVoipAudioSender() {
  ELOG(kInfo, "[QAL]QALVoipAudioSender::~QALVoipAudioSender, uninit QALVoipAudioSender");
}

int QALVoipAudioSender::PacketSendBuffer(const AudioFrameInfo& info, PcmView pcm,
                                         const AudioPacketSink& sink) {
  std::unique_lock lock(mutex_);
  if (!take_block(info, pcm)) return -1;
  const std::vector<Packet> packets = drain_frames(static_cast<uint32_t>(info.timestamp_ms));
  // The packets own their bytes and the observer is held by a shared pointer, so both remain
  // usable after the unlock.
  const auto observer = observer_;
  lock.unlock();

  // -1 means that no frame was completed, and 0 also stands for frames that were all sent
  // unencoded; otherwise the last encoded frame gives the level.
  int level = packets.empty() ? -1 : 0;
  for (const Packet& packet : packets) {
    if (packet.encoded) level = packet.level;
    if (observer) (*observer)(packet.frame_ms, packet.bytes.size() - Head::kSize);
    if (sink) sink(packet.bytes);
  }
  return level;
}

bool QALVoipAudioSender::take_block(const AudioFrameInfo& info, PcmView pcm) {
  // The product is formed in 64 bits because length times rate can exceed 32. For 20 ms of 48 kHz
  // mono it asks for 960 samples. The channel limit is also the number of per-channel states in
  // the resampler.
  if (info.channels < 1 || info.channels > FrameResampler::kMaxChannels ||
      pcm.size() != uint64_t{info.length_ms} * info.sample_rate_hz * info.channels / 1000) {
    ELOG(kError,
         "[QAL]VoipAudioSender::PacketSendBuffer fail, data.size() = %zu, rate = %d, frame_size = "
         "%d",
         pcm.size_bytes(), info.sample_rate_hz, info.length_ms);
    return false;
  }
  const InputFormat format{static_cast<int>(info.sample_rate_hz), static_cast<int>(info.channels)};
  // Checked for each block because OnSetAudioEncodeLength() stores any length. The two minimums
  // also make a frame at least one sample long (1 ms at 1000 Hz), without which the loop in
  // drain_frames() would not end.
  if (settings_.frame_ms < 1 || settings_.frame_ms > kMaxFrameMs || format.rate_hz < kMinRateHz ||
      format.rate_hz > kMaxRateHz) {
    ELOG(kError,
         "[QAL]VoipAudioSender::PacketSendBuffer, size error, audio_frame_size = %d, "
         "audio_sample_rate = %d",
         settings_.frame_ms, format.rate_hz);
    return false;
  }

  // Samples of another rate or channel count cannot share a frame with the new ones, so an
  // unfinished frame is dropped.
  if (format != input_) {
    ELOG(kInfo,
         "[QAL]VoipAudioSender::PacketSendBuffer, first audio_frame_size_ = %d, "
         "audio_sample_rate_ = %d",
         settings_.frame_ms, format.rate_hz);
    input_ = format;
    pending_.clear();
  }
  pending_.insert(pending_.end(), pcm.begin(), pcm.end());
  return true;
}

std::vector<QALVoipAudioSender::Packet> QALVoipAudioSender::drain_frames(uint32_t time_tag_ms) {
  const int64_t started_ms = now_ms();
  const size_t frame_samples = settings_.frame_ms * input_.rate_hz / 1000 * input_.channels;
  std::vector<Packet> packets;
  PcmView rest = pending_;
  for (; rest.size() >= frame_samples; rest = rest.subspan(frame_samples)) {
    // Keeps the tags rising across blocks too. If the last one was 1040 and this block is stamped
    // 1000, its first frame gets 1041 and a following 20 ms frame gets 1061.
    if (time_tag_ms <= last_time_tag_ms_) time_tag_ms = last_time_tag_ms_ + 1;
    packets.push_back(make_packet(rest.first(frame_samples), time_tag_ms));
    encode_timer_.add(started_ms, now_ms());
    last_time_tag_ms_ = time_tag_ms;
    time_tag_ms += settings_.frame_ms;
  }
  // `rest` is a view into `pending_`, so its size is taken before the erase invalidates it; only
  // the unfinished tail stays.
  pending_.erase(pending_.begin(), pending_.end() - std::ssize(rest));
  return packets;
}

QALVoipAudioSender::Packet QALVoipAudioSender::make_packet(PcmView frame, uint32_t time_tag_ms) {
  const int level = CalcPcmRms(frame);
  const ByteView payload = encode(frame);
  // Opus decodes at any rate. Naming the input's rate while congestion control has the encoder at
  // 16 kHz spares the peers a new jitter buffer at every switch.
  const bool reduced = settings_.codec == AudioCodecType::kOpus && input_.rate_hz == 48000 &&
                       settings_.encode_rate_hz == 16000;
  // A frame that failed is sent all the same: peers play it as silence and see no loss.
  const Head head(audio_frame_code_by_ms(settings_.frame_ms),
                  payload.empty() ? Head::kEmptyFrame : Head::kAudioFrame,
                  static_cast<uint32_t>(settings_.codec) & kHeadFieldMask,
                  AacIndexFromSampleRate(reduced ? input_.rate_hz : settings_.encode_rate_hz),
                  time_tag_ms, static_cast<uint16_t>(level),
                  static_cast<uint16_t>(input_.channels));

  PPN::BlockBuffer buffer;
  PPN::Pack pack(buffer);
  head.marshal(pack);
  pack.push(payload.empty() ? ByteView(kFiller) : payload);
  return {to_bytes(pack.bytes()), settings_.frame_ms, level, !payload.empty()};
}

ByteView QALVoipAudioSender::encode(PcmView frame) {
  const int rate_hz = settings_.encode_rate_hz;
  if (!CheckAudioEncoderInit(encoder_, settings_.codec, rate_hz, settings_.inband_fec,
                             input_.channels))
    return {};
  if (settings_.bitrate_bps != 0) encoder_->SetBitrate(settings_.bitrate_bps);
  encoder_->SetPacketLossRate(settings_.loss_fraction);

  Pcm converted = resampler_.convert(frame, input_.channels, input_.rate_hz, rate_hz);
  // Gives the encoder exactly one frame even when the resampler returns fewer samples: 25 ms of
  // mono taken from 48 to 16 kHz comes back as 320 samples, and 80 zeros fill it up to 400.
  converted.resize(settings_.frame_ms * rate_hz / 1000 * input_.channels);
  // A negative result becomes an empty view, which make_packet() treats as a failed frame, just as
  // it does a result of 0.
  return ByteView(encoded_).first(std::max(encoder_->Encode(converted, encoded_), 0));
}

void QALVoipAudioSender::SetEncodedFrameCallback(EncodedFrameObserver observer) {
  std::lock_guard lock(mutex_);
  // An empty observer is ignored and does not take the single place.
  if (!observer_ && observer)
    observer_ = std::make_shared<const EncodedFrameObserver>(std::move(observer));
}

bool QALVoipAudioSender::is_adaptive() const {
  return settings_.codec == AudioCodecType::kOpus &&
         settings_.mode == AudioQualityMode::kAdaptive && input_.channels == 1;
}

// Imposes the codec's fixed rate and frame length on the settings. It has to follow the changes
// made by the application's setters for mode, codec and length: wideband mode with G.711 first
// sets 16000 Hz and ends at 8000.
void QALVoipAudioSender::apply_codec_limits() {
  const AudioCodecType codec = settings_.codec;
  if (codec == AudioCodecType::kG711 || codec == AudioCodecType::kIlbc)
    settings_.encode_rate_hz = 8000;
  if (codec == AudioCodecType::kG722) settings_.encode_rate_hz = 16000;
  if (codec == AudioCodecType::kIlbc) settings_.frame_ms = kLongFrameMs;
}

void QALVoipAudioSender::OnSetAudioQualityMode(AudioQualityMode mode) {
  std::lock_guard lock(mutex_);
  settings_.mode = mode;
  switch (mode) {
    case AudioQualityMode::kAdaptive:
      settings_.frame_ms = kShortFrameMs;
      settings_.inband_fec = false;
      break;
    case AudioQualityMode::kWideband:
      settings_.encode_rate_hz = 16000;
      [[fallthrough]];
    case AudioQualityMode::kNarrowband:
      settings_.frame_ms = kLongFrameMs;
      break;
  }
  apply_codec_limits();
  ELOG(kInfo,
       "[QAL]VoipAudioSender::OnSetAudioQualityMode, audio_quality_mode = %d, "
       "audio_sample_rate_ = %d, audio_frame_size_ = %d",
       static_cast<int>(mode), input_.rate_hz, settings_.frame_ms);
}

void QALVoipAudioSender::OnSetAudioCodecType(AudioCodecType type) {
  std::lock_guard lock(mutex_);
  settings_.codec = type;
  apply_codec_limits();
  ELOG(kInfo,
       "[QAL]VoipAudioSender::OnSetAudioCodecType, codec_type = %d, audio_encode_sample_rate_ = %d",
       static_cast<int>(type), settings_.encode_rate_hz);
}

void QALVoipAudioSender::OnSetAudioEncodeLength(int frame_ms) {
  std::lock_guard lock(mutex_);
  settings_.frame_ms = frame_ms;
  apply_codec_limits();
  ELOG(kInfo, "[QAL]VoipAudioSender::OnSetAudioEncodeLength, audio_frame_size_ = %d",
       settings_.frame_ms);
}

void QALVoipAudioSender::OnSetAudioBitrateMode(int bitrate_bps) {
  std::lock_guard lock(mutex_);
  settings_.bitrate_bps = bitrate_bps;
  ELOG(kInfo, "[QAL]VoipAudioSender::OnSetAudioBitrateMode, bitrate = %d", bitrate_bps);
}

void QALVoipAudioSender::SetAudioPackLength(int frame_ms) {
  std::lock_guard lock(mutex_);
  // No codec limits need applying here, as being adaptive implies Opus, which has none.
  if (is_adaptive() && frame_ms >= 1) settings_.frame_ms = frame_ms;
  ELOG(kInfo, "[QAL]QALVoipAudioSender::SetAudioPackLength, audio_frame_size_ = %d",
       settings_.frame_ms);
}

void QALVoipAudioSender::SetAudioSampleRate(int rate_hz) {
  if (rate_hz != 48000 && rate_hz != 16000 && rate_hz != 8000) return;
  std::lock_guard lock(mutex_);
  if (is_adaptive()) settings_.encode_rate_hz = rate_hz;
  ELOG(kInfo, "[QAL]QALVoipAudioSender::SetAudioSampleRate, audio_encode_sample_rate_ = %d",
       settings_.encode_rate_hz);
}

void QALVoipAudioSender::SetAudioBitrate(int bitrate) {
  std::lock_guard lock(mutex_);
  // 64 becomes 64000 and 96000 stays as it is; a negative value becomes 0, with which encode()
  // sets no bitrate.
  settings_.bitrate_bps = bitrate < kKilobitsBelow ? std::max(bitrate, 0) * 1000 : bitrate;
}

void QALVoipAudioSender::OnPacketLossRateChange(unsigned percent) {
  std::lock_guard lock(mutex_);
  settings_.loss_fraction = static_cast<float>(percent / 100.0);
  ELOG(kInfo, "[QAL]VoipAudioSender::OnPacketLossRateChange, fraction_ = %f",
       settings_.loss_fraction);
}

}  // namespace plax
