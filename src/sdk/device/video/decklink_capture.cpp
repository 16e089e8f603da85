#include "sdk/device/video/decklink_capture.h"

#include <cstring>

#include "base/sdk_log.h"

namespace plax {
namespace {

constexpr int kAudioTimerMs = 20;
// Channel counts to try, in order, when the card refuses stereo.
constexpr int kChannelFallbacks[] = {1, 2, 4, 6, 8};

}  // namespace

DeckLink::DeckLink(const DeckLinkDeviceEntry& entry,
                   std::unordered_map<uint32_t, std::string> mode_names,
                   std::function<void(const std::string&)> on_streams_stopped)
    : card_(entry.card),
      input_(card_ ? card_->input() : nullptr),
      display_name_(entry.display_name),
      device_id_(entry.device_id),
      mode_names_(std::move(mode_names)),
      on_streams_stopped_(std::move(on_streams_stopped)) {
  if (!input_) {
    log_error("Get IDeckLinkInput instance error.");
    return;
  }
  detects_format_ = card_->detects_input_format();
  audio_timer_.SetCallback([this] { return OnAudioTimer(); });
}

DeckLink::~DeckLink() {
  audio_timer_.Stop();
  audio_timer_.SetCallback({});
  bool running;
  {
    const std::lock_guard lock(stream_mutex_);
    running = streams_running_;
  }
  // A stopped card was left clean, and a newer object may own its input by now.
  if (running && input_) {
    input_->StopStreams();
    Uninit();
  }
}

std::string DeckLink::mode_name(uint32_t mode) const {
  const auto found = mode_names_.find(mode);
  return found == mode_names_.end() ? std::to_string(mode) : found->second;
}

bool DeckLink::Init(int display_mode) {
  {
    const std::lock_guard lock(stream_mutex_);
    if (streams_running_) return true;
  }
  if (!EnableInputs(display_mode) || !input_->StartStreams()) return false;
  const std::lock_guard lock(stream_mutex_);
  streams_running_ = true;
  return true;
}

bool DeckLink::EnableInputs(int display_mode) {
  if (!card_ || !input_) {
    log_error("DeckLink device is not inited yet.");
    return false;
  }
  const uint32_t mode =
      display_mode > 0 ? static_cast<uint32_t>(display_mode) : decklink::kModeNtsc;
  uint32_t pixel_format;
  int channels;
  {
    const std::lock_guard lock(stream_mutex_);
    display_mode_ = mode;
    pixel_format = pixel_format_;
    channels = audio_channels_;
  }
  input_->SetCallback(this);
  if (!input_->EnableVideoInput(mode, pixel_format, detects_format_)) {
    log_info("Couldn't enable video input with the mode \"{0}\".", mode_name(mode));
    input_->SetCallback(nullptr);
    return false;
  }
  bool audio = input_->EnableAudioInput(kAudioRateHz, kAudioSampleBits, channels);
  for (const int fallback : kChannelFallbacks) {
    if (audio) break;
    channels = fallback;
    audio = input_->EnableAudioInput(kAudioRateHz, kAudioSampleBits, channels);
  }
  {
    const std::lock_guard lock(stream_mutex_);
    audio_channels_ = channels;
  }
  if (!audio) {
    log_error("Couldn't enable audio input.");
    input_->SetCallback(nullptr);
    input_->DisableVideoInput();
    return false;
  }
  return true;
}

void DeckLink::Uninit() {
  if (!card_ || !input_) {
    log_error("DeckLink device is not inited yet.");
    return;
  }
  input_->SetCallback(nullptr);
  input_->DisableAudioInput();
  input_->DisableVideoInput();
  log_info("call Uninit DeckLink object is release");
}

bool DeckLink::StopStreams() {
  {
    const std::lock_guard lock(stream_mutex_);
    streams_running_ = false;
  }
  // Without the stream lock: the driver's stop waits for a format change under way.
  const bool stopped = input_ && input_->StopStreams();
  // Left clean, so that the next object of this card can enable it again.
  if (input_) Uninit();
  log_info("DeckLink manager Device {0} video object remove.", device_id_);
  if (on_streams_stopped_) on_streams_stopped_(device_id_);
  return stopped;
}

bool DeckLink::Start(VideoInParam param, VideoFrameCallback on_frame) {
  const std::lock_guard control(control_mutex_);
  if (!Init(param.mode)) return false;
  const std::lock_guard lock(stream_mutex_);
  on_frame_ = std::move(on_frame);
  video_started_ = true;
  return true;
}

bool DeckLink::Stop() {
  const std::lock_guard control(control_mutex_);
  {
    const std::lock_guard lock(stream_mutex_);
    video_started_ = false;
    on_frame_ = nullptr;
    if (audio_started_) return !streams_running_;
  }
  return StopStreams();
}

bool DeckLink::StartAudio(AudioDataCallback callback) {
  const std::lock_guard control(control_mutex_);
  if (!Init(0)) return false;
  audio_timer_.Stop();
  {
    const std::lock_guard lock(stream_mutex_);
    on_audio_ = std::move(callback);
    audio_started_ = true;
  }
  audio_timer_.Start(kAudioTimerMs);
  return true;
}

bool DeckLink::StopAudio() {
  const std::lock_guard control(control_mutex_);
  audio_timer_.Stop();
  {
    const std::lock_guard lock(stream_mutex_);
    audio_started_ = false;
    on_audio_ = nullptr;
    if (video_started_) return true;
  }
  {
    const std::lock_guard lock(audio_mutex_);
    audio_buffer_.clear();
  }
  return StopStreams();
}

bool DeckLink::IsAudioStarted() const {
  const std::lock_guard lock(stream_mutex_);
  return audio_started_;
}

void DeckLink::OnFrameArrived(const decklink::VideoFrame* video,
                              const decklink::AudioPacket* audio) {
  if (video) DeliverVideoFrame(*video);
  if (!audio || audio->sample_frames <= 0) return;
  int channels;
  {
    const std::lock_guard lock(stream_mutex_);
    if (!audio_started_ || !on_audio_) return;
    channels = audio_channels_;
  }
  const size_t bytes = size_t(kAudioSampleBits) * channels * audio->sample_frames / 8;
  if (audio->bytes.size() < bytes) return;
  const std::lock_guard lock(audio_mutex_);
  audio_buffer_.insert(audio_buffer_.end(), audio->bytes.begin(), audio->bytes.begin() + bytes);
}

void DeckLink::DeliverVideoFrame(const decklink::VideoFrame& frame) {
  VideoFrameCallback on_frame;
  {
    const std::lock_guard lock(stream_mutex_);
    // Only while the video side is on: the audio side keeps the stream running after it ends.
    if (!video_started_ || !on_frame_) return;
    on_frame = on_frame_;
    pixel_format_ = frame.pixel_format;
  }
  if (frame.pixel_format != decklink::kPixelFormatBgra) {
    if (frame.pixel_format != decklink::kPixelFormatArgb &&
        frame.pixel_format != decklink::kPixelFormatYuv) {
      log_info("DeckLink pixel format {0} maybe unsupported.", frame.pixel_format);
    }
    return;
  }
  const size_t size = GetVideoFrameSize(frame.width, frame.height, PixelFormat::kRgb32);
  if (size == 0 || frame.bytes.size() < size) return;
  auto picture = std::make_shared<PicRegion>();
  picture->format = PixelFormat::kRgb32;
  picture->width = frame.width;
  picture->height = frame.height;
  picture->data.assign(frame.bytes.begin(), frame.bytes.begin() + size);
  on_frame(picture);
}

int DeckLink::OnAudioTimer() {
  AudioDataCallback on_audio;
  int channels;
  {
    const std::lock_guard lock(stream_mutex_);
    on_audio = on_audio_;
    channels = audio_channels_;
  }
  const size_t block_bytes = size_t(kAudioRateHz) * channels / 50;
  Bytes blocks;
  {
    const std::lock_guard lock(audio_mutex_);
    const size_t whole = audio_buffer_.size() / block_bytes * block_bytes;
    blocks.assign(audio_buffer_.begin(), audio_buffer_.begin() + whole);
    audio_buffer_.erase(audio_buffer_.begin(), audio_buffer_.begin() + whole);
  }
  if (!on_audio) return 0;
  std::vector<int16_t> samples(block_bytes / 2);
  for (size_t offset = 0; offset < blocks.size(); offset += block_bytes) {
    std::memcpy(samples.data(), blocks.data() + offset, block_bytes);
    on_audio(samples, kAudioRateHz, channels);
  }
  return 0;
}

void DeckLink::OnFormatChanged(uint32_t events, uint32_t display_mode, uint32_t detected) {
  uint32_t mode;
  {
    const std::lock_guard lock(stream_mutex_);
    // A stop under way has cleared this, and the object may have left the manager. A stop that
    // comes later waits in the driver until this restart has returned, and then ends it.
    if (!streams_running_) return;
    if (events & decklink::kDisplayModeChanged) {
      log_info("Display mode changed from \"{0}\" to \"{1}\".", mode_name(display_mode_),
               mode_name(display_mode));
      display_mode_ = display_mode;
    }
    if (events & decklink::kColorSpaceChanged) {
      const uint32_t format = detected == decklink::kDetectedRgb444 ? decklink::kPixelFormatBgra
                                                                    : decklink::kPixelFormatYuv;
      if (format != pixel_format_) {
        log_info("Pixel format changed from {0} to {1}.", pixel_format_, format);
        pixel_format_ = format;
      }
    }
    mode = display_mode_;
  }
  input_->StopStreams();
  Uninit();
  if (EnableInputs(static_cast<int>(mode)) && input_->FlushStreams() && input_->StartStreams()) {
    return;
  }
  log_error("Start streams error.");
  const std::lock_guard lock(stream_mutex_);
  streams_running_ = false;
}

}  // namespace plax
