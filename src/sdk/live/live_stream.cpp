/*
 * Carries a live session from the request for a push URL to encoded sound and pictures handed to
 * the push engine. The answer of the push-URL service fills `config_`, UdpStartLive starts or
 * restarts the engine with it, and the engine's report of success starts the media loop. That loop
 * mixes and encodes sound, composes and encodes pictures, and samples statistics for a report. A
 * failed start tries the next server of the answer, while a lost connection asks for a new URL.
 * `push_` ties late answers to the push that asked for them, so it has to change before a push is
 * torn down.
 */
#include "sdk/live/live_stream.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <filesystem>

#include "base/compress.h"
#include "base/engine_log.h"
#include "base/file_util.h"
#include "base/json.h"
#include "base/machine/machine_id.h"
#include "base/sdk_log.h"
#include "base/string_util.h"
#include "base/time_util.h"
#include "media/codec/video/video_encoder_factory.h"
#include "sdk/cloud/http_request.h"
#include "sdk/config/plax_config.h"
#include "sdk/live/push_url_answer.h"

namespace plax_livestream {
namespace {

using plax::LiveFrameType;

constexpr int kAudioBlocksPerTick = 2;     // of 10 ms
constexpr uint64_t kTicksPerSample = 100;  // 2 s
// At one sample every 2 s of media steps, a report covers about a minute.
constexpr size_t kSamplesPerReport = 30;
constexpr int64_t kMinKeyFrameIntervalMs = 200;
constexpr int kPushUrlTimeoutMs = 5000;
// The longest the live thread blocks in EndEngine for the engine to confirm its stop.
constexpr auto kStopWait = std::chrono::milliseconds(1000);
// These sources stay out of the sound until SetAudioSourcesMuted unmutes them.
constexpr uint32_t kMutedAtFirst =
    PLAX_SOURCE_MICROPHONE | PLAX_SOURCE_LOOPBACK | PLAX_SOURCE_CUSTOM | PLAX_SOURCE_AUDIO_HOOK;

int32_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - since)
                                  .count());
}

// Rounds down to an even number. Both bounds are inclusive and tested before the rounding, so with
// 21 to 1919 a value of 21 gives 20 and 641 gives 640; outside them the fallback is returned as it
// is.
int even_in(int value, int low, int high, int fallback) {
  return value >= low && value <= high ? value & ~1 : fallback;
}

}  // namespace

// The recording is given `session_id_` and not the parameter, which has been moved from by then.
// This relies on `session_id_` being declared before `recording_`, since members are initialized
// in the order of their declaration.
LiveStream::LiveStream(std::string session_id, int log_index, std::string log_folder, Poster post,
                       PreviewSink preview)
    : session_id_(std::move(session_id)),
      log_index_(log_index),
      post_(std::move(post)),
      preview_(std::move(preview)),
      recording_(session_id_, log_index),
      client_(std::make_unique<oru_live_net::ClientLive>(std::move(log_folder))) {
  mixer_.set_mute_mask(kMutedAtFirst);
  aac_.Init(kAudioRateHz);
  Log("-------------------------------- live session id:%s------------------------------",
      session_id_.c_str());
}

LiveStream::~LiveStream() {
  {
    // Report calls the callback under this mutex, so taking it waits for a call in progress, and
    // after this block the callback is not called again.
    std::lock_guard lock(report_mutex_);
    state_cb_ = nullptr;
  }
  ++push_;
  // Joined before the client goes, because the media thread sends through `client_`.
  StopMedia();
  recording_.Close(0, nullptr, nullptr);
  // The engine's callbacks hold a plain `this` and use the mutexes and flags of the session, so
  // the engine has to end while those still exist.
  client_.reset();
}

// The text is cut at 1023 characters. It is formatted only when the line is enabled, and passed on
// through "%s" so that a percent sign in a URL or an answer is not read as a format.
void LiveStream::Log(const char* format, ...) const {
  const plax::LogLine line(plax::kLogSlotLive + log_index_, plax::SdkLogLevel::kInfo);
  if (!line.enabled()) return;
  va_list arguments;
  va_start(arguments, format);
  char text[1024];
  vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  line.Printf("%s", text);
}

// The callback runs with the mutex held, which lets the destructor wait for it. It must not come
// back on the same thread into anything that takes `report_mutex_`, which is not recursive.
// Without a callback the report is dropped.
void LiveStream::Report(int state, int code) {
  std::lock_guard lock(report_mutex_);
  if (state_cb_) state_cb_(state, session_id_.c_str(), code, "", state_user_data_);
}

void LiveStream::PostForPush(uint64_t push, std::function<void(LiveStream&)> task) {
  post_([weak = weak_from_this(), push, task = std::move(task)] {
    const auto self = weak.lock();
    // Compared when the task runs, not when it is posted: a stop that was queued ahead of the task
    // has raised `push_` by then, and the task does nothing. `self` keeps the session alive while
    // the task runs.
    if (self && self->push_ == push) task(*self);
  });
}

// ---- Start and stop ----

void LiveStream::StartLiveStream(const std::string& url, const PLAXLsParam& param) {
  Log("StartLiveStream sessionid:%s, url:%s,live_type:%d,send width:%d,send height:%d live "
      "stream state:%d",
      session_id_.c_str(), url.c_str(), param.live_type, param.width, param.height,
      static_cast<int>(state_));
  if (state_ != State::kIdle) {
    // The refusal goes to the callback of this call; the running push keeps its own callback and
    // settings.
    if (param.cb) param.cb(0, session_id_.c_str(), PLAX_LS_ALREADY_STARTED, "", param.user_data);
    return;
  }
  state_ = State::kRequestingUrl;
  // A value outside its range leaves what the session had before, at first 640x480 at 25 frames
  // and 460800 bits per second. For example, 1281x721 is sent as 1280x720, and a frame rate of 0
  // changes nothing.
  send_width_ = even_in(param.width, 21, 1919, send_width_);
  send_height_ = even_in(param.height, 21, 1079, send_height_);
  if (param.frame_rate >= 1 && param.frame_rate <= 49) send_fps_ = param.frame_rate;
  if (param.bitrate > 10000) send_bitrate_ = param.bitrate;
  // Before the request, which a quick answer could otherwise overtake.
  live_type_ = param.live_type;
  qos_strategy_ = param.qos_strategy;
  relogin_count_ = 0;
  {
    std::lock_guard lock(report_mutex_);
    state_cb_ = param.cb;
    state_user_data_ = param.user_data;
  }
  RequestPushUrl(url);
}

// The order matters: `push_` rises first so that late reports find an older number, the media
// thread is joined before the engine it sends through is ended, and the state is idle before the
// caller is told. A call while idle takes the same steps and reports nothing.
void LiveStream::StopLiveStream(bool report) {
  Log("StopLiveStream");
  recording_.Close(0, nullptr, nullptr);
  const State was = state_;
  ++push_;  // Answers and reports of the push that ends are dropped from here on.
  StopMedia();
  // Read before EndEngine stops the engine. If none was running, state 2 is left out and only
  // state 1 is reported.
  const bool engine_ran = client_->front().running();
  EndEngine();
  state_ = State::kIdle;
  relogin_count_ = 0;
  sources_.Clear();
  if (report && was != State::kIdle) {
    if (engine_ran) Report(2, PLAX_LS_DISCONNECTED);
    Report(1, PLAX_LS_OK);
  }
}

// Stops a running engine and waits until it confirms or kStopWait is over, so the live thread is
// held for a bounded time.
void LiveStream::EndEngine() {
  if (client_->front().running()) {
    {
      std::lock_guard lock(stop_mutex_);
      // Cleared before the stop is requested; cleared later, it could wipe out a quick
      // confirmation, and the wait would run its full second.
      stop_done_ = false;
    }
    // Called without `stop_mutex_`, which the engine's stop report takes itself.
    client_->front().stop_udp_live();
    std::unique_lock lock(stop_mutex_);
    stop_done_cv_.wait_for(lock, kStopWait, [this] { return stop_done_; });
  }
  // Outside the condition, so the client is given the empty config also when no engine was
  // running.
  client_->start({});
}

void LiveStream::SetPaused(bool paused) {
  Log("%s", paused ? "PauseLiveStream" : "ResumeLiveStream");
  // Only a flag: the media thread goes on and reads it in AudioStep, and PushVideoFrame refuses
  // pictures while it is set. The next successful start, a relogin included, clears it.
  paused_ = paused;
}

void LiveStream::SetQosStrategy(int strategy) {
  if (strategy == qos_strategy_) return;
  qos_strategy_ = strategy;
  // Without a push there is no engine to tell; the next start takes its own strategy.
  if (client_->front().running()) ApplyQosStrategy();
}

// Depends on nothing but the strategy, which decides two of the values: `linear_qp_profile` and
// `encode_mode`. The others are the same for every push.
plax::LiveSendParams LiveSendParamsFor(int qos_strategy) {
  plax::LiveSendParams params;
  // One resolution, at least ten frames at any size, and the linear QP profile only for the
  // strategy that never lowers the resolution.
  params.video = {.levels = {0},
                  .min_dimension = 180,
                  .minFps = 10,
                  .minFpsOnMinResolution = 10,
                  .quality = plax::VideoQuality::kHighest,
                  .rate_factor_mode = plax::RateFactorMode::kNone,
                  .rate_factor_step = 0,
                  .linear_qp_profile = qos_strategy == PLAX_ENCODE_SCREEN,
                  .x264 = true};
  // Music audio.
  params.modes = {.i_turnOffVideo = 3,
                  .videoInitBitrateMode = 1,
                  .i_audioMode = 3,
                  .i_minKeepAudioMode = 1,
                  .i_use_rtmp_arq = 2};
  params.encode_mode = qos_strategy;
  return params;
}

// Used at two moments: by UdpStartLive between starting the engine and starting the push, and by
// SetQosStrategy on an engine that is already running.
void LiveStream::ApplyQosStrategy() {
  auto& front = client_->front();
  ELOG(kInfo, "[VOIP] encodeMode is %d", qos_strategy_);
  const plax::LiveSendParams params = LiveSendParamsFor(qos_strategy_);
  front.set_video_send_params(params);
  front.get_set_bitrate(static_cast<uint32_t>(send_width_), static_cast<uint32_t>(send_height_),
                        static_cast<uint32_t>(send_fps_));
  const plax::QosModes& modes = params.modes;
  Log("udp livestream set qos_strategy %d, video_init_bitrate_mode %d, audio qos mode %d(music "
      "open %d), i_use_rtmp_arq %d",
      qos_strategy_, modes.videoInitBitrateMode, modes.i_audioMode, modes.i_minKeepAudioMode,
      modes.i_use_rtmp_arq);
}

// ---- The push-URL service ----

void LiveStream::RequestPushUrl(const std::string& url) {
  const plax::ServiceSettings service = plax::PLAXConfig::GetInstance()->service();
  // Looked up at each request, so adding or removing the file takes effect with the next start or
  // relogin.
  const bool test = std::filesystem::exists(plax::GetAppFilePath("udp_test"));
  const std::string endpoint =
      (test ? service.live_push_test_server : service.live_push_server) + "/getudppushurl";
  const std::string body = PushUrlRequestBody(plax::GetCachedMachineId(), url);
  Log("request udp server server:%s,json:%s", endpoint.c_str(), body.c_str());
  // Copied now, because the answer arrives later and must be compared with the push that is
  // current then.
  const uint64_t push = push_;
  const auto weak = weak_from_this();
  // Captures copies and a weak pointer instead of `this`, so an answer that comes after the
  // session has gone is harmless to run. The answer is handled on the live thread, where the
  // push's state may be changed.
  auto deliver = [weak, post = post_, push, url](bool ok, int code, const std::string& answer) {
    post([weak, push, url, ok, code, answer] {
      if (const auto self = weak.lock()) self->OnPushUrlResponse(push, url, ok, code, answer);
    });
  };
  plax::HttpRequest request(endpoint, body, deliver);
  request.AsPost(plax::kJsonContentType).SetTimeout(kPushUrlTimeoutMs);
  // A request that could not be sent is delivered as a failed answer; otherwise the session would
  // stay in kRequestingUrl with nothing to move it on.
  if (!request.Post()) deliver(false, 0, "");
}

// A failed request does not end the start: the answer then has no servers, `has_server` is false,
// and the engine is still started.
void LiveStream::OnPushUrlResponse(uint64_t push, const std::string& url, bool ok, int code,
                                   const std::string& body) {
  Log("request udp server ret:%d,response:%d, json:%s", ok ? 1 : 0, code,
      MaskedAnswer(body).c_str());
  if (push != push_) return;  // Stopped meanwhile.
  const PushUrlAnswer answer = ParsePushUrlAnswer(ok, code, body);
  servers_ = answer.servers;
  // A new answer brings a new list, so the attempts begin again with its first server.
  server_index_ = 0;
  config_.has_server = !servers_.empty();
  config_.server = servers_.empty() ? std::string() : servers_[0];
  // The URL of this request, also when it failed and the default server is tried.
  config_.push_url = push_url_ = url;
  config_.token = answer.token;
  config_.token_type = answer.token_type;
  UdpStartLive(false);
}

// Adds the engine's callbacks to a copy of `config_`. Those that change the push's state go
// through PostForPush and run on the live thread; the others act where the engine calls them and
// touch only an atomic, a flag under its mutex, or the log.
oru_live_net::UDPLiveConfig LiveStream::ConfigWithReports(uint64_t push) {
  oru_live_net::UDPLiveConfig config = config_;
  config.on_start_live = [this, push](uint32_t code) {
    PostForPush(push, [code](LiveStream& self) { self.OnStartResult(self.push_, code); });
  };
  config.on_server_disconnect = [this, push](int32_t code) {
    PostForPush(push, [code](LiveStream& self) { self.OnServerLost(self.push_, code); });
  };
  // Not posted: the live thread is blocked in EndEngine waiting for this flag and could not run a
  // task. Nor is it tagged, as `push_` has already risen when the engine is stopped.
  config.on_stop_live = [this] {
    Log("UdpStopLiveCallback");
    std::lock_guard lock(stop_mutex_);
    stop_done_ = true;
    stop_done_cv_.notify_all();
  };
  config.on_force_key_frame = [this](uint32_t code) {
    Log("UdpForceEncodeKeyFrameCallback code:%u", code);
    // Taken up by the next VideoStep on the media thread.
    need_key_frame_ = true;
  };
  // A code of a push that has ended is dropped: a stop reports its own code itself.
  config.on_live_code = [this, push](uint32_t code) {
    // Only the low 16 bits are the code that is reported: 65941 (0x10195) gives 405.
    const int low_bits = static_cast<int>(code & 0xFFFF);
    Log("UdpLiveCodeCallback code:%d", low_bits);
    PostForPush(push, [low_bits](LiveStream& self) { self.Report(2, low_bits); });
  };
  // This report and the next are only logged; the encoder keeps its bitrate and frame rate.
  config.on_video_send_rate_change = [this](uint32_t kbps, int32_t fps, float ratio) {
    Log("UdpVideoSendRateChangeCallback bitrate:%u frameRate:%d,resRate:%f", kbps, fps,
        static_cast<double>(ratio));
  };
  config.on_netstat_change = [this](uint64_t id, int16_t status, const plax::NetstatInfo&) {
    Log("UdpNetstatChangeCallback clientid:%llu status:%d", static_cast<unsigned long long>(id),
        status);
  };
  return config;
}

// Expects the server, token and URL in `config_`. A further attempt on a running engine only
// restarts its connection; in other cases the client gets the whole config with its callbacks and
// a new engine is started.
void LiveStream::UdpStartLive(bool next_server) {
  Log("UdpStartLive live state:%d server ip:%s", static_cast<int>(state_), config_.server.c_str());
  state_ = State::kStarting;
  auto& front = client_->front();
  // `relogin_count_` stays above zero from a lost connection until a start succeeds. The engine
  // must also be running, since a restart has nothing to work on otherwise.
  if ((relogin_count_ > 0 || next_server) && front.running()) {
    // The engine takes the address of every attempt.
    front.restart_udp_live(config_.server, config_.has_server, config_.token,
                           static_cast<uint32_t>(config_.token_type), 1);
    return;
  }
  const plax::ServiceSettings service = plax::PLAXConfig::GetInstance()->service();
  plax::LivePushSettings settings;
  settings.default_host = service.live_default_host;
  settings.test_host = service.live_test_host;
  settings.public_key = service.live_public_key;
  settings.check_text = service.live_check_text;
  client_->start(ConfigWithReports(push_), std::move(settings));
  // Without an engine no start report would come, so the failure is told from here.
  if (!client_->start_engine()) {
    state_ = State::kIdle;
    Report(0, PLAX_LS_LOGIN_TIMEOUT);
    return;
  }
  ApplyQosStrategy();
  // The login names no device: servers have always been given an empty one.
  front.start_udp_live(config_.has_server, config_.push_url, "", config_.token,
                       static_cast<uint32_t>(config_.token_type));
}

// Handles the result of a first start, of a further server and of a relogin alike.
void LiveStream::OnStartResult(uint64_t push, int code) {
  Log("UdpStartLiveCallback code:%d", code);
  if (push != push_) return;
  if (code == PLAX_LS_OK) {
    // The limit counts relogins in a row: after a success the next loss has all kMaxRelogins
    // attempts again.
    relogin_count_ = 0;
    paused_ = false;
    state_ = State::kLive;
    start_time_ms_ = plax::time_ms_ftime();
    Log("UdpStartLiveCallback cid:%llu", static_cast<unsigned long long>(client_->get_cid()));
    // Does nothing after a relogin, because the media thread was left running.
    StartMedia();
    Report(0, PLAX_LS_OK);
    return;
  }
  // With three servers, failures move the index to 1 and 2, and the third failure makes it 3 and
  // ends the push. With an empty list the first failure ends it.
  if (++server_index_ < servers_.size()) {
    config_.server = servers_[server_index_];
    Log("connect to server:%s......", config_.server.c_str());
    UdpStartLive(true);
    return;
  }
  // Raised before the engine is stopped, so what it still reports about this push is dropped. The
  // video sources stay, unlike after StopLiveStream.
  ++push_;
  StopMedia();
  EndEngine();
  state_ = State::kIdle;
  Report(0, code);
}

// A relogin keeps `push_`, the media thread and the engine, so the callbacks made for this push
// remain valid through it.
void LiveStream::OnServerLost(uint64_t push, int code) {
  Log("UdpServerDisconnCallback code:%d", code);
  if (push != push_) return;
  // Only a plain disconnection is tried again. The count goes from 0 to 4 over four losses in a
  // row, and a fifth ends the push.
  if (code == PLAX_LS_DISCONNECTED && relogin_count_ < kMaxRelogins) {
    Log("Relogin num:%d,url:%s", relogin_count_, push_url_.c_str());
    ++relogin_count_;
    RequestPushUrl(push_url_);
    return;
  }
  // Stops without its own reports, so that the caller hears only the code of the loss, and hears
  // it when the session is already idle.
  StopLiveStream(false);
  Report(2, code);
}

// ---- Sources ----

void LiveStream::AddVideoSource(const std::string& device_id, PLAXLsVideoLayout layout) {
  Log("AddVideoSource device_id:%s", device_id.c_str());
  Log("SetVideoDisplayRect device_id:%s pos:%u-%u wxh:%u-%u", device_id.c_str(), layout.x, layout.y,
      layout.width, layout.height);
  // Within the send size as it stands: a position beyond it is the origin, and a size of 0 or
  // beyond it is the whole picture.
  const auto width = static_cast<uint32_t>(send_width_);
  const auto height = static_cast<uint32_t>(send_height_);
  // The four numbers are checked one by one. At a send size of 640x480, a layout at 700,100 of
  // size 0x300 becomes 0,100 of size 640x300.
  if (layout.x > width) layout.x = 0;
  if (layout.y > height) layout.y = 0;
  if (layout.width == 0 || layout.width > width) layout.width = width;
  if (layout.height == 0 || layout.height > height) layout.height = height;
  sources_.Add(device_id, layout);
}

void LiveStream::RemoveVideoSource(const std::string& device_id) {
  Log("RemoveVideoSource device_id:%s", device_id.c_str());
  sources_.Remove(device_id);
}

void LiveStream::MoveLayerBack(const std::string& device_id) {
  Log("AdjustVideoLayer device_id:%s", device_id.c_str());
  sources_.MoveBack(device_id);
}

void LiveStream::SendToBack(const std::string& device_id) {
  Log("SetVideoBackLayer device_id:%s", device_id.c_str());
  sources_.SendToBack(device_id);
}

void LiveStream::SetWaterMark(const std::string& path, uint32_t x, uint32_t y) {
  // Each coordinate is checked alone: at 640x480, a position of 700,50 becomes 0,50.
  sources_.SetWaterMark(path, x < static_cast<uint32_t>(send_width_) ? x : 0,
                        y < static_cast<uint32_t>(send_height_) ? y : 0);
}

void LiveStream::SwitchWaterMark(bool on) {
  Log("SwitchVideoWaterMark on:%d", on ? 1 : 0);
  sources_.SwitchWaterMark(on);
}

void LiveStream::PushVideoFrame(const std::string& device_id,
                                std::shared_ptr<const plax::PicRegion> picture) {
  // Pictures are refused unless the push is live, so nothing from before a start or from a pause
  // waits for composition.
  if (state_ != State::kLive || live_type_ == PLAX_LS_AUDIO || paused_) return;
  // Stamped with the clock VideoStep uses for its tick; the choice of the picture nearest to the
  // tick needs both times from one clock.
  sources_.AddPicture(device_id, std::move(picture), plax::time_ms_ftime());
}

void LiveStream::PushAudioData(int source, int rate_hz, int channels, plax::PcmView pcm) {
  // Sound is still accepted while paused, because AudioStep takes it from the mixer and blanks it.
  if (state_ != State::kLive || live_type_ == PLAX_LS_VIDEO) return;
  mixer_.PushData(source, pcm, rate_hz, channels);
}

// ---- Media ----

void LiveStream::StartMedia() {
  // After a relogin the thread is still running, and its audio times and encoder go on without a
  // break.
  if (media_thread_) return;
  {
    std::lock_guard lock(media_mutex_);
    media_stop_ = false;
  }
  // Zero tells AudioStep to take the time of the first frame from the clock.
  audio_pts_ms_ = 0;
  mixer_.Clear();
  media_thread_ = std::make_unique<BASE::Thread>("udp live media", [this] { MediaLoop(); });
  // A thread that did not start is let go, so StopMedia does not join it and a later start can try
  // again.
  if (!media_thread_->start()) media_thread_.reset();
}

// Must not be called from the media thread, which it joins. That includes the preview sink, which
// runs on that thread.
void LiveStream::StopMedia() {
  if (!media_thread_) return;
  {
    std::lock_guard lock(media_mutex_);
    // Set under the mutex the loop waits with, so the change cannot fall between its check and its
    // wait and be missed.
    media_stop_ = true;
  }
  media_cv_.notify_all();
  media_thread_->join();
  media_thread_.reset();
  // Only after the join, as the media thread uses the encoder without a lock. The next push makes
  // one for its own size and bitrate.
  encoder_.reset();
}

std::chrono::steady_clock::time_point NextMediaStep(std::chrono::steady_clock::time_point due,
                                                    std::chrono::steady_clock::time_point now) {
  // Running at 90 ms, the step due at 0 sets the next to 20, which is already past, and so on
  // until the steps have caught up. Running at 1500 ms, it sets the next to 1520. A delay of
  // exactly 1000 ms is still caught up.
  return now - due > kMediaStallLimit ? now + kMediaTick : due + kMediaTick;
}

void LiveStream::MediaLoop() {
  auto next = std::chrono::steady_clock::now();
  bool late = false;
  for (uint64_t tick = 0;; ++tick) {
    {
      std::unique_lock lock(media_mutex_);
      // The stop flag is checked before any waiting, so a stop is also noticed between steps that
      // are being caught up, when `next` lies in the past.
      if (media_cv_.wait_until(lock, next, [this] { return media_stop_; })) return;
    }
    const auto now = std::chrono::steady_clock::now();
    const int32_t delay_ms = elapsed_ms(next);
    // Once per stretch of catching up.
    if (delay_ms > 200 && !std::exchange(late, true)) {
      Log("OnTimerSendPkt, cur time peek delay %d", static_cast<int>(delay_ms));
    }
    if (delay_ms <= 200) late = false;
    next = NextMediaStep(next, now);
    if (live_type_ != PLAX_LS_VIDEO) AudioStep();
    // Every second tick, so a picture is due each 40 ms.
    if (live_type_ != PLAX_LS_AUDIO && tick % 2 == 0) VideoStep();
    // True at ticks 99, 199 and so on, when a full hundred steps have run.
    if (tick % kTicksPerSample == kTicksPerSample - 1) SampleStatistics();
  }
}

void LiveStream::AudioStep() {
  // Two blocks of 10 ms match the 20 ms tick: 882 samples per channel at 44100 Hz.
  plax::Pcm pcm = mixer_.GetMixedData(kAudioBlocksPerTick, kAudioRateHz, true);
  // A paused session sends silence, so that its frames and their times go on; the sound captured
  // meanwhile is taken and dropped, never sent on resume.
  if (paused_) std::ranges::fill(pcm, 0);
  const auto encode_start = std::chrono::steady_clock::now();
  const std::vector<plax::Bytes> encoded = aac_.Encode(pcm);
  // The encoder may give no frame for a tick; the time of the last tick that gave one is then kept
  // for the statistics.
  if (!encoded.empty()) audio_encode_ms_ = elapsed_ms(encode_start);
  for (const plax::Bytes& adts : encoded) {
    // Skips an entry that is no more than its ADTS header, which would leave an empty frame.
    if (adts.size() <= plax::kAdtsHeaderBytes) continue;
    // The clock sets only the first frame's time. Later times follow from the number of samples,
    // so irregular ticks do not show in them.
    if (audio_pts_ms_ == 0) audio_pts_ms_ = static_cast<double>(plax::time_ms_ftime());
    plax::LiveAudioFrame frame;
    frame.sample_rate = kAudioRateHz;
    frame.duration_ms = 23;
    frame.timestamp_ms = static_cast<int64_t>(audio_pts_ms_);
    frame.data.assign(adts.begin() + plax::kAdtsHeaderBytes, adts.end());
    client_->send_audio(frame);
    // Kept with its fraction: a frame of 1024 samples lasts 23.22 ms, and steps of a whole 23 ms
    // would fall 22 ms behind after 100 frames.
    audio_pts_ms_ += 1000.0 * plax::AACEncoder::kFrameSamples / kAudioRateHz;
  }
}

// While paused no picture is taken, so the sources show the last ones they had.
void LiveStream::VideoStep() {
  // One time serves the choice of pictures, the spacing of key frames and the timestamp of the
  // frame that is sent.
  const int64_t now = plax::time_ms_ftime();
  const I420Picture canvas = sources_.Compose(send_width_, send_height_, now);
  // Before the encoder is needed, so the preview goes on even if none can be made.
  if (preview_) preview_(session_id_, canvas);
  // Made with the first canvas and tried again at each video step while there is none. The rate is
  // given as 1000 over whole milliseconds per frame: 25 gives 1000/40. With `send_fps_` between 1
  // and 49 the divisor is at least 20.
  if (!encoder_ && !plax::CreateVideoEncoder(encoder_,
                                             {.width = canvas.width,
                                              .height = canvas.height,
                                              .fps_numerator = 1000,
                                              .fps_denominator = 1000 / send_fps_,
                                              .bitrate_bps = send_bitrate_},
                                             true)) {
    return;
  }
  // The request is cleared even when it comes too soon. After a forced key frame at 10000 ms, one
  // seen at 10160 is dropped and one at 10240 is carried out. Only forced key frames count for the
  // interval.
  if (need_key_frame_.exchange(false) && now - last_key_frame_ms_ > kMinKeyFrameIntervalMs) {
    last_key_frame_ms_ = now;
    encoder_->ForceKeyFrame();
  }
  const auto encode_start = std::chrono::steady_clock::now();
  auto encoded = encoder_->Encode(canvas.data, now);
  video_encode_ms_ = elapsed_ms(encode_start);
  // The encoder may give nothing for a picture; there is then nothing to record or send.
  if (encoded.data.empty()) return;
  plax::LiveVideoFrame frame;
  frame.width = static_cast<uint32_t>(canvas.width);
  frame.height = static_cast<uint32_t>(canvas.height);
  frame.timestamp_ms = now;
  frame.frame_type = encoded.type == plax::EncodedVideoFrame::Type::kKey ? LiveFrameType::kKey
                                                                         : LiveFrameType::kDelta;
  frame.data = std::move(encoded.data);
  // The recording takes the same encoded bytes that are sent, so it needs no encoder of its own.
  if (const plax::Mp4FrameCallback record = recording_.video_input()) {
    plax::PicRegion encoded_picture;
    encoded_picture.format = plax::PixelFormat::kOpaque;
    encoded_picture.width = canvas.width;
    encoded_picture.height = canvas.height;
    encoded_picture.time_ms = now;
    encoded_picture.data = frame.data;
    record(encoded_picture, plax::MP4RecordType::kH264);
  }
  client_->front().send_udp_live_video(frame);
}

}  // namespace plax_livestream

namespace plax_livestream {

// ---- Recording ----

void LiveStream::StartRecord(const std::string& path, PLAXLsRecordCallback callback,
                             const void* user_data) {
  // A failure of the writer ends the file and is told to whoever started it.
  auto on_failure = [post = post_, weak = weak_from_this()](int code) {
    // Posted so that the closing runs on the live thread and not inside the writer's own call. If
    // the session has gone meanwhile, nothing is done.
    post([weak, code] {
      if (const auto self = weak.lock()) self->recording_.CloseAfterFailure(code);
    });
  };
  // A key frame is requested only when the recording did start.
  if (recording_.Start(path, callback, user_data, std::move(on_failure))) {
    need_key_frame_ = true;  // The file begins with a key frame.
  }
}

void LiveStream::StopRecord(PLAXLsRecordCallback callback, const void* user_data) {
  recording_.Stop(callback, user_data);
}

}  // namespace plax_livestream

namespace plax_livestream {

// ---- Statistics ----

void LiveStream::SampleStatistics() {
  // Runs on the media thread, which also writes the two encoding times, so they need no lock.
  PushSample sample = TakeSample(client_->get_statistics(), send_width_, send_height_);
  sample.video_encode_ms = video_encode_ms_;
  sample.audio_encode_ms = audio_encode_ms_;
  stats_samples_.push_back(sample);
  if (stats_samples_.size() < kSamplesPerReport) return;
  // Takes the samples out and leaves the list empty for the next minute. The report is made on the
  // live thread because it reads `push_url_` and `servers_`. It is not tied to the push, so a stop
  // does not discard samples already handed over.
  post_([weak = weak_from_this(), samples = std::exchange(stats_samples_, {})] {
    if (const auto self = weak.lock()) self->ReportStatistics(samples);
  });
}

void LiveStream::ReportStatistics(const std::vector<PushSample>& samples) {
  PushReportHeading heading;
  heading.create_time_ms = start_time_ms_;
  heading.device_id = plax::GetCachedMachineId();
  heading.push_url = push_url_;
  // With no server list, when the default server is used, the heading's `turn_url` is not set.
  if (server_index_ < servers_.size()) heading.turn_url = servers_[server_index_];
  heading.session_id = client_->get_cid();
  const std::string json = PushReportJson(heading, samples);
  Log("udp statics info:%s", json.c_str());
  const std::string url = plax::PLAXConfig::GetInstance()->service().live_report_server +
                          "/statics/report/vodLive/udpPushLog";
  const std::string packed = plax::GzipCompress(json);
  // The handler gets only this number, as the answer may come when the session no longer exists.
  const auto log_index = log_index_;
  plax::HttpRequest request(
      url, packed.empty() ? json : packed, [log_index](bool ok, int code, const std::string& body) {
        const auto answer = plax::json::parse_object(body);
        // A code in the body takes the place of the HTTP status: status 200 with {"code":500} is
        // logged as error 500. A body without one leaves the status to decide.
        if (ok && answer) code = plax::json::get<int>(*answer, "code", code);
        if (code == 200) return;
        const plax::LogLine line(plax::kLogSlotLive + log_index, plax::SdkLogLevel::kError);
        if (line.enabled()) {
          line.Printf("Report Udp Statics Info Error code:%d-%s", code, body.c_str());
        }
      });
  request.AsPost(plax::kJsonContentType).SetTimeout(kPushUrlTimeoutMs);
  // Must follow the same test as the choice of the body above: when compression gives nothing,
  // plain JSON is sent and must not be labelled gzip.
  if (!packed.empty()) request.AddHeader("Content-Encoding", "gzip");
  request.Post();
}

}  // namespace plax_livestream
