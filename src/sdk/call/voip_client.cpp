/*
 * Connects the media parts of one call: packets are routed to the receivers of the member they
 * come from, pictures to the published layers' senders, and settings to an object that senders and
 * receivers share. Packets may arrive on any thread, and the shared pointers from the member
 * manager keep a receiver alive while one is handled. Start() hooks up the playout and two timers,
 * which report volumes and statistics. Counters gather in totals_ between statistics cycles and
 * are cleared by each full one. Shutdown() takes everything apart in a fixed order, and runs once
 * only.
 */
#include "sdk/call/voip_client.h"

#include <chrono>

#include "base/sdk_log.h"
#include "base/system_info.h"
#include "base/thread/post_task.h"
#include "base/thread/thread_id.h"
#include "base/time_util.h"
#include "media/dsp/apm_loader.h"
#include "sdk/call/audio_receiver.h"
#include "sdk/call/audio_sender.h"
#include "sdk/call/decode_threads.h"
#include "sdk/call/playout_mixer.h"
#include "sdk/call/video_receiver.h"
#include "sdk/call/video_sender.h"
#include "sdk/cloud/event_track.h"
#include "sdk/config/plax_config.h"
#include "sdk/device/audio/audio_work_manager.h"

namespace plax {
namespace {

// Sets the timer and stands in for the length of a first or stalled cycle. All other rates are
// worked out from the time that really passed.
constexpr auto kStatisticsPeriod = std::chrono::milliseconds(2000);
constexpr auto kVolumePeriod = std::chrono::milliseconds(200);
// A cycle later than this counts as a normal one: the thread was stalled.
constexpr int64_t kMaxPeriodMs = 10'000;
// Checked only within a statistics cycle, so with cycles of 2 s the line comes about every 46 s.
constexpr int64_t kMemoryLogIntervalMs = 45'000;

// Outside the class, so the interval holds for all calls of the process together, not for each
// one.
std::atomic<int64_t> last_memory_log_ms = 0;

// Multiplies before it divides, so that small counts are not lost: 31 frames in 2000 ms give 31000
// / 2000 = 15, the fraction cut off. `period_ms` must not be 0; RunStatisticsCycle returns early
// in that case.
int per_second(int64_t count, int64_t period_ms) {
  return static_cast<int>(count * 1000 / period_ms);
}

}  // namespace

// The fields are initialized in the order of their declaration, which lets the later ones use the
// earlier: the recorder needs events_, the mixer needs the members and the recorder, the audio
// sender needs the settings. Moving a field in the header can break this. No timer runs and no
// playout is requested before Start().
VoipClient::VoipClient(bool meeting_mode, CallEvents events)
    : events_(std::move(events)),
      settings_(meeting_mode),
      audio_work_(AudioWorkMng::GetInstance()),
      members_(std::make_unique<VoipMemberManager>()),
      recorder_(std::make_unique<CallRecorder>(
          events_, [this](uint64_t uid) { return GetAccountByUid(uid); })),
      playout_(std::make_unique<PlayoutMixer>(
          *members_, meeting_mode, *recorder_, plax_audio::GetApmSampleRate(),
          [work = audio_work_](PcmView pcm, int rate_hz) { work->PushCallAudio(pcm, rate_hz); })),
      audio_sender_(std::make_unique<PlaxVoipAudioSender>(
          settings_, *this, audio_work_->send_mixer(),
          [this](PcmView pcm, int rate_hz, bool silent) {
            // 0 stands for the local user, as in the MP4 recordings.
            recorder_->PushRecordAudio(0, pcm, rate_hz, silent);
          })),
      decode_threads_(std::make_unique<DecodeThreadPool>()) {
  auto& track = *EventTrackStatistic::GetInstance();
  track.SetItem(TrackedFeature::kP2p, !meeting_mode);
  track.SetItem(TrackedFeature::kMeeting, meeting_mode);
  // GetVideoSender() looks a sender up by layer_index(), so kAllLayers has to list the layers in
  // that same order.
  for (const VideoSimulcastRes layer : kAllLayers) {
    video_senders_.push_back(
        std::make_shared<VoipVideoSender>(layer, VoipVideoSender::Context{*this, settings_}));
  }
  // Goes through the setters rather than the settings, so that the tracked features get their
  // starting values as well.
  SetAudioScene(1);
  SetCustomAudio(false);
  SetCustomVideo(false);
}

// Does nothing more when a derived destructor has called Shutdown() before. If not, the hooks
// called from here reach only this class's empty versions.
VoipClient::~VoipClient() {
  Shutdown();
}

// Runs on the call's thread; shut_down_ is a plain bool and only guards against a second call, not
// against two threads.
void VoipClient::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  // Comes ahead of the teardown because the timers and the playout request reach this object
  // through weak closures.
  RevokeWeakCallbacks();
  StopAudioSend();
  audio_work_->SetPlayDataRequestCb({});
  // Closed before the members go, so that their close events still name them.
  recorder_->StopAllMp4(PLAX_RECORD_CLOSED);
  recorder_->StopAudio(PLAX_RECORD_CLOSED);
  // 0 removes everybody, and stops each video receiver on the way.
  RemoveMember(0);
  // Encode tasks share ownership of their sender and can keep it alive after this object, while
  // the sender refers to this object and its settings. Stop() waits for a running encode and turns
  // later tasks into no-ops, so none of them touches the call afterwards.
  for (const auto& sender : video_senders_) sender->Stop();
  // Follows RemoveMember(0), which has stopped the receivers that decode on these threads.
  decode_threads_->Stop();
}

// Drops what was counted before the start, so that the first cycle reports only its own period.
void VoipClient::Start() {
  totals_.ClearPeriod();
  AudioSourceMixer& mixer = audio_work_->play_mixer();
  mixer.Clear();
  audio_work_->SetPlayDataRequestCb(
      MakeWeakClosure([this](int blocks) { playout_->OnPlayDataRequest(blocks); }));
  // Cleared a second time to drop what got into the mixer between the first clearing and the new
  // callback.
  mixer.Clear();
  // The closure runs later on the audio encode thread. It is tied to the sender's own weak
  // callback, not to this object's, because the raw pointer in it is the sender's.
  ubrik::PostTask(
      thread_id::kAudioEncode,
      audio_sender_->MakeWeakClosure([sender = audio_sender_.get()] { sender->Start(); }));
  statistics_timer_.Stop();
  statistics_timer_.Start(kStatisticsPeriod,
                          MakeWeakClosure([this] { RunStatisticsCycle(time_ms_ftime()); }));
  volume_timer_.Stop();
  volume_timer_.Start(kVolumePeriod, MakeWeakClosure([this] { ReportVolumes(); }));
  // The result is dropped here; the first statistics cycle makes the next call and reports that
  // one.
  GetCpuUsage();
  started_ = true;
  // Last, so that an override finds the timers set and started() true.
  InitPubSub();
}

void VoipClient::StopAudioSend() {
  audio_sender_->Stop();
  volume_timer_.Stop();
  statistics_timer_.Stop();
}

// The receivers are set up completely before Add(), since packets on other threads can find them
// from then on. Black lists and accounts may have been set before the member came, so they are
// applied here.
void VoipClient::OnPeopleJoin(uint64_t uid) {
  log_info("people join uid:{0}", uid);
  MemberRecord record;
  record.audio = std::make_shared<PlaxVoipAudioReceiver>(uid, *this);
  record.audio->SetAudioBlack(members_->IsBlack(uid, true));
  record.video = std::make_shared<VoipVideoReceiver>(
      uid, VoipVideoReceiver::Context{*this, settings_, events_});
  record.video->SetBlack(members_->IsBlack(uid, false));
  // No receiver is left out of the measure: the new one is not among the members yet and adds no
  // load.
  record.video->set_decode_thread(
      decode_threads_->AssignNew(time_ms_ftime(), [this] { return MeasureDecodeLoads(nullptr); }));
  if (std::string account = members_->GetAccount(uid); !account.empty()) {
    record.video->set_account(std::move(account));
  }
  // The hook has to run while the old member is still there. A two-party join replaces everybody,
  // hence 0; in a meeting only an earlier record of the same uid can be displaced. Add() returns
  // the displaced records, which are then stopped and counted.
  OnMemberRemoved(settings_.meeting ? uid : 0);
  ReleaseMembers(members_->Add(uid, std::move(record), !settings_.meeting));
  settings_.video.has_members = true;
  log_info("members count {0}", members_->count());
  post_event(events_.on_people_change, uid, PLAXChatMemberStatus::kJoined);
}

// The event is posted even if the uid was no member. Any type other than a logout is reported as
// lost.
void VoipClient::OnPeopleLeave(uint64_t uid, LeaveType type) {
  log_info("people leave uid:{0}, type:{1}", uid, type);
  RemoveMember(uid);
  recorder_->StopMp4(uid, PLAX_RECORD_CLOSED);
  post_event(
      events_.on_people_change, uid,
      type == LeaveType::kLogout ? PLAXChatMemberStatus::kLeft : PLAXChatMemberStatus::kLost);
}

// For an unknown uid the hook still runs, but nothing is released.
void VoipClient::RemoveMember(uint64_t uid) {
  OnMemberRemoved(uid);
  if (uid == 0) {
    ReleaseMembers(members_->RemoveAll());
  } else if (auto record = members_->Remove(uid)) {
    ReleaseMembers({{uid, std::move(*record)}});
  }
  settings_.video.has_members = members_->count() > 0;
  log_info("members count {0}", members_->count());
}

void VoipClient::ReleaseMembers(MemberList removed) {
  for (auto& [uid, record] : removed) {
    // Stopped first, so that no decode still running uses the call once it is gone.
    if (record.video) record.video->Stop();
    // Locked for each member anew and only after its Stop(), so that waiting for a decode never
    // holds up other users of the totals.
    std::lock_guard lock(totals_mutex_);
    if (record.audio) record.audio->Clear(audio_receive_totals_);
    if (record.video) record.video->ReportRecvInfo(video_receive_totals_);
  }
}

DecodeThreadPool::Loads VoipClient::MeasureDecodeLoads(const VoipVideoReceiver* except) const {
  DecodeThreadPool::Loads loads{};
  members_->ForEachVideoReceiver([&](const VoipVideoReceiver& receiver) {
    if (&receiver == except) return;
    // An id below the first decode thread gives a negative difference, which the cast turns into a
    // huge number. The single comparison below thus drops it along with ids past the end; the
    // first id plus 2 is slot 2.
    const size_t slot =
        static_cast<size_t>(receiver.decode_thread() - thread_id::kVideoDecodeFirst);
    if (slot < loads.size()) loads[slot] += receiver.GetDecodeLoad();
  });
  return loads;
}

// Packets of an unknown uid are dropped. The shared pointer keeps the receiver alive until the
// call returns, even if the member leaves meanwhile.
void VoipClient::OnAudioPacket(uint64_t uid, uint32_t packet_id, uint32_t size, uint32_t frame_type,
                               int codec_type, uint32_t sample_rate_index, uint16_t level) {
  if (const auto receiver = members_->GetAudioReceiver(uid)) {
    receiver->OnAudioPacket(packet_id, size, frame_type, codec_type, sample_rate_index, level);
  }
}

void VoipClient::OnVideoPacket(ByteView frame, uint64_t uid, uint32_t frame_id, bool decode_only) {
  const auto receiver = members_->GetVideoReceiver(uid);
  if (!receiver || receiver->black()) return;
  // The receiver's own load is left out, or its present thread would look busy because of the
  // receiver itself: a thread at 30, of which 20 are its own, counts as 10. It is done before
  // OnVideoData(), so that this frame already finds the new thread set.
  if (receiver->NeedsDecodeThreadReassign()) {
    receiver->set_decode_thread(decode_threads_->Assign(MeasureDecodeLoads(receiver.get())));
  }
  if (receiver->TakeFirstPacket()) {
    log_info("{0} {1} pktid {2}", "[Video][IO]rec first video pkt", uid, frame_id);
  }
  receiver->OnVideoData(frame, frame_id, decode_only);
}

std::shared_ptr<VoipVideoReceiver> VoipClient::GetVideoReceiver(uint64_t uid) const {
  return members_->GetVideoReceiver(uid);
}

// The list is written even for an absent member, and OnPeopleJoin applies it when that member
// comes. A receiver that exists already has to be told directly.
void VoipClient::SetMemberBlack(uint64_t uid, bool black, bool audio) {
  members_->SetBlack(uid, black, audio);
  if (audio) {
    if (const auto receiver = members_->GetAudioReceiver(uid)) receiver->SetAudioBlack(black);
  } else if (const auto receiver = members_->GetVideoReceiver(uid)) {
    receiver->SetBlack(black);
  }
}

void VoipClient::SetMembersBlack(const std::vector<uint64_t>& uids, bool black, bool audio) {
  for (const uint64_t uid : uids) SetMemberBlack(uid, black, audio);
}

bool VoipClient::IsMemberBlack(uint64_t uid, bool audio) const {
  return members_->IsBlack(uid, audio);
}

std::vector<uint64_t> VoipClient::GetBlackList(bool audio) const {
  return members_->GetBlackList(audio);
}

void VoipClient::SetMemberAccounts(const std::map<uint64_t, std::string>& accounts) {
  for (const auto& [uid, account] : accounts) {
    // When the uid keeps an earlier account, the receiver must keep its name too, so the two do
    // not drift apart.
    if (!members_->AddAccount(uid, account)) continue;
    if (const auto receiver = members_->GetVideoReceiver(uid)) receiver->set_account(account);
  }
}

uint64_t VoipClient::GetUidByAccount(const std::string& account) const {
  return members_->GetUidByAccount(account);
}

std::string VoipClient::GetAccountByUid(uint64_t uid) const {
  return members_->GetAccount(uid);
}

void VoipClient::SetCustomAudio(bool custom) {
  settings_.audio.custom = custom;
  EventTrackStatistic::GetInstance()->SetItem(TrackedFeature::kCustomAudio, custom);
}

void VoipClient::SetCustomVideo(bool custom) {
  settings_.video.custom = custom;
  EventTrackStatistic::GetInstance()->SetItem(TrackedFeature::kCustomVideo, custom);
}

void VoipClient::SetAutoRotateRemoteVideo(bool rotate) {
  EventTrackStatistic::GetInstance()->SetItem(TrackedFeature::kAutoRotateRemoteVideo, rotate);
  settings_.video.auto_rotate = rotate;
}

void VoipClient::SetAudience(bool audience) {
  // Tracked on a change in either direction; setting the same value again leaves the item alone.
  if (audience != settings_.audience) {
    EventTrackStatistic::GetInstance()->SetItem(TrackedFeature::kActor, 1);
  }
  settings_.audience = audience;
}

// Scenes 1 and 2 are tracked as the same value. A scene outside 0 to 3 is stored as well, but
// leaves the tracked scene as it was.
void VoipClient::SetAudioScene(int scene) {
  settings_.audio.scene = scene;
  auto& track = *EventTrackStatistic::GetInstance();
  track.SetItem(TrackedFeature::kHdAudio, settings_.audio.is_hd() ? 1 : 0);
  if (scene == 0) track.SetItem(TrackedFeature::kAudioScene, 0, 0);
  if (scene == 1 || scene == 2) track.SetItem(TrackedFeature::kAudioScene, 1, 1);
  if (scene == 3) track.SetItem(TrackedFeature::kAudioScene, 1, 2);
}

bool VoipClient::SetVideoQuality(int quality) {
  return settings_.video.quality.Set(quality, settings_.video.simulcast_mode);
}

void VoipClient::SetVideoFrameRate(int code) {
  EventTrackStatistic::GetInstance()->SetItem(TrackedFeature::kFps, 1, code);
  // Stays for every code without a case below, unknown ones included.
  int fps = 15;
  switch (code) {
    case PLAX_FPS_5:
      fps = 5;
      break;
    case PLAX_FPS_10:
      fps = 10;
      break;
    case PLAX_FPS_20:
      fps = 20;
      break;
    case PLAX_FPS_25:
      fps = 25;
      break;
    case PLAX_FPS_30:
      fps = 30;
      break;
    default:
      break;
  }
  // The statistics report this value as it is, while their target rate comes from
  // GetFrameInterval().
  settings_.video.frame_rate = fps;
  settings_.video.SetFrameRate(fps);
  log_info("{0} {1}", "set video frame rate", fps);
}

void VoipClient::SetVideoEncodeRateType(int type) {
  log_info("video encode rate_type {0}", type);
}

bool VoipClient::SetVideoFrameDestScaleType(int type) {
  // Indexed by the type, so the rows must follow the order of the PLAX_CROP constants, and the
  // range check must come before the lookup. 0:0 is the ratio that leaves the picture whole.
  static constexpr int kRatios[][2] = {{0, 0}, {1, 1}, {4, 3}, {16, 9}};
  const bool known = type >= PLAX_CROP_NONE && type <= PLAX_CROP_16_9;
  if (known) {
    settings_.video.crop_width = kRatios[type][0];
    settings_.video.crop_height = kRatios[type][1];
  }
  log_info("SetVideoFrameDestScaleType ret {0}, set_type {1}, cur {2}*{3}", known ? 1 : 0, type,
           settings_.video.crop_width.load(), settings_.video.crop_height.load());
  return known;
}

void VoipClient::SetVideoDropFrame(bool drop, int mode, VideoSimulcastRes layer) {
  if (VoipVideoSender* sender = GetVideoSender(layer)) sender->SetDropFrame(drop, mode);
}

// The pointer is good for as long as the call: the list is filled in the constructor and not
// changed after.
VoipVideoSender* VoipClient::GetVideoSender(VideoSimulcastRes layer) const {
  const int index = layer_index(layer);
  if (index < 0 || index >= static_cast<int>(video_senders_.size())) return nullptr;
  return video_senders_[static_cast<size_t>(index)].get();
}

bool VoipClient::PushVideoFrame(const std::shared_ptr<const PicRegion>& picture) {
  bool taken = false;
  for (const auto& sender : video_senders_) {
    // `|=` does not stop at the first success, so every published layer gets the picture.
    if (sender->published()) taken |= sender->OnVideoFrame(picture);
  }
  return taken;
}

PlayoutAudio VoipClient::GetAudioPlayData() {
  PlayoutAudio audio;
  audio.pcm = playout_->GetAudioPlayData(audio.time_ms);
  return audio;
}

// Reduces the local and the remote case to the same two functions, one that installs the frame
// callback and one that asks for a key frame, so the recorder need not tell them apart. The
// captured shared pointers keep the tapped sender or receiver alive as long as the recorder holds
// them.
bool VoipClient::StartMP4Record(uint64_t uid, const std::string& path,
                                const Mp4RecordOptions& options) {
  FrameTap tap;
  std::function<void()> key_frame;
  if (uid == 0) {
    // Only the first layer is tapped, whichever others are published.
    std::shared_ptr<VoipVideoSender> sender = video_senders_.front();
    tap = [sender](Mp4FrameCallback callback) {
      return sender->SetFrameCallback(std::move(callback));
    };
    key_frame = [sender] { sender->ForceKeyFrame(); };
  } else {
    std::shared_ptr<VoipVideoReceiver> receiver = members_->GetVideoReceiver(uid);
    if (!receiver) return false;
    tap = [receiver](Mp4FrameCallback callback) {
      return receiver->SetFrameCallback(std::move(callback));
    };
    // The remote picture is encoded at the other end, so a key frame has to be requested through
    // the call.
    key_frame = [this, uid] { RequestRemoteKeyFrame(uid); };
  }
  return recorder_->StartMp4(uid, path, options, tap, key_frame);
}

bool VoipClient::StopMP4Record(uint64_t uid, RecordStopCallback done) {
  return recorder_->StopMp4(uid, PLAX_RECORD_CLOSED, std::move(done));
}

bool VoipClient::IsMP4Recording(uint64_t uid) const {
  return recorder_->IsMp4Recording(uid);
}

PLAXRecordCode VoipClient::StartAudioRecord(const std::string& path) {
  return recorder_->StartAudio(path);
}

bool VoipClient::StopAudioRecord(RecordStopCallback done) {
  return recorder_->StopAudio(PLAX_RECORD_CLOSED, std::move(done));
}

bool VoipClient::IsAudioRecording() const {
  return recorder_->IsAudioRecording();
}

void VoipClient::ReportVolumes() {
  const int local = audio_sender_->TakeLocalLevel();
  int loudest = local_level_;
  // Raises local_level_ to `local` but never lowers it. A failed exchange loads the current value
  // into `loudest`, and the loop ends once that is as high. From 40, the levels 55 and then 30
  // leave 55 for the next statistics cycle.
  while (local > loudest && !local_level_.compare_exchange_weak(loudest, local)) {
  }
  post_event(events_.on_volume, playout_->TakeVolumes(), local);
}

void VoipClient::RunStatisticsCycle(int64_t now_ms) {
  // The first cycle and a stalled one are taken as 2000 ms long. With the last at 5,000 and now at
  // 20,000, the gap of 15,000 exceeds the limit, the last becomes 18,000 and the period 2,000.
  if (last_cycle_ms_ == 0 || now_ms - last_cycle_ms_ > kMaxPeriodMs) {
    last_cycle_ms_ = now_ms - kStatisticsPeriod.count();
  }
  const int64_t period_ms = now_ms - last_cycle_ms_;
  // A clock that was set back, or two calls in the same millisecond, would spoil the divisions
  // below. The counters are not cleared then and go on adding up.
  if (period_ms <= 0) return;
  last_cycle_ms_ = now_ms;

  const NetstatInfo network = GetNetstatInfo();
  VoipStaticInfo info;
  info.network = network;
  info.frame_rate = settings_.video.frame_rate;
  info.applied_quality = settings_.video.quality.applied_step();
  // At least 1, since it is a divisor below: an interval of 66 ms gives a target of 1000 / 66 = 15
  // fps.
  const int interval = std::max(1, settings_.video.GetFrameInterval());
  for (const VideoSimulcastRes layer : GetSimulcastResList(settings_.video.simulcast_mode)) {
    const VoipVideoSender* sender = GetVideoSender(layer);
    if (!sender) continue;
    LayerCounters& counters = totals_.layers[static_cast<size_t>(layer_index(layer))];
    VoipStaticInfo::Layer& out = info.layers[layer];
    out.published = sender->published();
    out.subscribed = sender->subscribed();
    out.long_drop = sender->long_drop();
    out.target_fps = 1000 / interval;
    out.sent_fps = per_second(counters.frames_sent, period_ms);
    out.skipped_fps = per_second(counters.frames_skipped, period_ms);
    // Bits per millisecond equal kilobits per second: 1,000,000 bits in 2000 ms are 500 kbps.
    out.sent_kbps = static_cast<int>(counters.bits_sent / period_ms);
    out.encoder_target_kbps = sender->bitrate_bps() / 1000;
    out.width = counters.last_width;
    out.height = counters.last_height;
  }
  for (const auto& [layer, sent] : info.layers) {
    log_detail(
        "static info - video_simulcast_res({0}): Enc.uiSentBitrate {1}, Enc.uiBitrate {2}, "
        "Enc.uiWidth {3}, Enc.uiHeight {4}, Enc.uiFps {5}, Cap.uiWidth {6}, Cap.uiHeight {7}, "
        "Cap.uiFps {8}, real_time_audio_send_bitrate {9}",
        layer, sent.sent_kbps * 1000, sent.encoder_target_kbps * 1000, sent.width, sent.height,
        sent.sent_fps, totals_.capture_width.load(), totals_.capture_height.load(),
        per_second(totals_.captured_frames, period_ms), network.audio_send_kbps * 1000);
  }
  log_detail(
      "sdk qos net info: rtt={0}; audio_lossrate={1};video_lossrate={2}; jitter={3}; "
      "uplink_bandwidth_kbps = {4};audio_send_bitrate_kbps = {5};  padding_send_bitrate_kbps={6};",
      network.push_rtt_ms, network.audio_loss_percent, network.video_loss_percent, network.jitter,
      network.bandwidth_kbps, network.audio_send_kbps, network.padding_send_kbps);
  info.max_encode_kbps = settings_.video.max_bitrate_bps / 1000;
  info.captured_fps = per_second(totals_.captured_frames, period_ms);
  info.refused_fps = per_second(totals_.refused_frames, period_ms);
  info.audio_fps = per_second(totals_.audio_frames, period_ms);
  info.audio_sent_kbps = static_cast<int>(totals_.audio_bytes * 8 / period_ms);
  // Reads and resets in one step, so a level that ReportVolumes stores at the same time counts for
  // this cycle or the next, but is not lost.
  info.local_level = local_level_.exchange(0);
  const AudioDeviceCounters device = audio_work_->TakeCounters();
  info.device_level = device.peak_capture_level;

  const MemoryInfo memory = GetMemoryInfo();
  const CpuUsage cpu = GetCpuUsage();
  info.total_cpu_percent = static_cast<int>(cpu.system_percent);
  info.own_cpu_percent = static_cast<int>(cpu.process_percent);
  info.memory_kb = static_cast<int>(memory.process_kb);
  // While the process shows no CPU use, the time of the last line stays as it is, so the next
  // cycle tries again.
  if (now_ms - last_memory_log_ms > kMemoryLogIntervalMs && cpu.process_percent > 0) {
    LogLine(kLogSlotCallEx, SdkLogLevel::kInfo)
        .Printf("static memory %uMB(%.2f%%-%.2f%%) and cpu %.2f%%-%.2f%%", memory.process_kb / 1000,
                memory.system_load_percent, memory.process_percent, cpu.system_percent,
                cpu.process_percent);
    last_memory_log_ms = now_ms;
  }
  post_event(events_.on_static_info, info);

  RxTxSample sample;
  sample.playout_level = playout_->TakePlayoutLevel();
  sample.captured_audio_ms = std::max(0, device.captured_ms);
  sample.played_audio_ms = std::max(0, device.played_ms);
  sample.period_ms = static_cast<int>(period_ms);
  for (const auto& [uid, record] : members_->Snapshot()) {
    // Every member gets a network entry, but an audio or video sample only when its receiver has
    // figures to give.
    const RxReportInfo report = GetRxReport(uid);
    sample.net.push_back({uid, report});
    VideoRecvStatInfo sync;
    const bool has_sync = GetVideoRecvStat(uid, sync);
    if (record.audio) {
      AudioRecvSample audio;
      audio.report = report;
      if (record.audio->GetRecvStat(audio, period_ms)) {
        if (has_sync) audio.sync = sync;
        sample.audio.push_back(audio);
      }
    }
    if (record.video) {
      VideoRecvSample video;
      video.report = report;
      video.network_kbps = static_cast<int>(report.video_bytes);
      if (record.video->GetRecvStatInfo(video, period_ms)) {
        if (has_sync) video.sync = sync;
        sample.video.push_back(video);
      }
    }
  }
  sample.sending = info;
  // Cleared after both reports have read the counters and before the hook, so that whatever is
  // counted while an override runs belongs to the next period.
  totals_.ClearPeriod();
  OnStaticInfo(std::move(sample));
}

}  // namespace plax
