#include "sdk/call/playout_mixer.h"

#include <algorithm>
#include <vector>

#include "base/sdk_log.h"
#include "base/time_util.h"
#include "sdk/call/audio_receiver.h"
#include "sdk/call/call_recorder.h"
#include "sdk/call/speaker_selection.h"

namespace plax {
namespace {

constexpr int kMaxBlocks = 20;
// Pulls without pushes from the device before the pull mixes by itself, counted in twos.
constexpr int kWarmUpLimit = 20;

struct Speaker {
  int level;
  uint64_t uid;
  std::shared_ptr<PlaxVoipAudioReceiver> receiver;
};

}  // namespace

PlayoutMixer::PlayoutMixer(const VoipMemberManager& members, bool meeting, CallRecorder& recorder,
                           int rate_hz, PlaySink play)
    : now_ms(time_ms_ftime),
      members_(members),
      meeting_(meeting),
      recorder_(recorder),
      rate_hz_(rate_hz),
      play_(std::move(play)) {}

void PlayoutMixer::OnPlayDataRequest(int blocks) {
  Pcm mixed = MixReceivedAudio(blocks);
  const int64_t now = now_ms();
  std::lock_guard lock(mutex_);
  warm_up_ = 0;
  // Two bytes a sample: more than half a second means that nobody pulls.
  if (static_cast<int64_t>(pending_.size()) * 2 > rate_hz_) pending_.clear();
  pending_.insert(pending_.end(), mixed.begin(), mixed.end());
  next_block_ms_ = now;
  pending_time_ms_ = now;
}

Pcm PlayoutMixer::GetAudioPlayData(int64_t& time_ms) {
  int blocks = 0;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty() && warm_up_ < kWarmUpLimit) warm_up_ += 2;
    if (!pending_.empty() || warm_up_ < kWarmUpLimit) {
      time_ms = pending_time_ms_;
      return std::exchange(pending_, {});
    }
    const int64_t now = now_ms();
    if (next_block_ms_ <= 0) {
      next_block_ms_ = now - 20;
      blocks = 2;
    } else {
      const int64_t due = (now - next_block_ms_) / 10;
      if (due < 0) {
        time_ms = next_block_ms_;
        return {};
      }
      blocks = static_cast<int>(std::min<int64_t>(due, 1'000'000));
    }
    time_ms = next_block_ms_;
    // A late pull mixes at most kMaxBlocks; the clock skips the rest.
    next_block_ms_ += int64_t{blocks} * 10;
  }
  if (blocks == 0) return {};
  return MixReceivedAudio(blocks);
}

Pcm PlayoutMixer::MixReceivedAudio(int blocks) {
  if (mixing_.exchange(true)) {
    log_warning("get audio rec data, loop work err");
    return {};
  }
  if (blocks > kMaxBlocks) {
    log_warning("get audio rec data,length limit err, blocks {0}", blocks);
    blocks = kMaxBlocks;
  }
  const int64_t now = now_ms();

  std::vector<Speaker> speakers;
  for (auto& [uid, record] : members_.Snapshot()) {
    if (!record.audio) continue;
    speakers.push_back({record.audio->TakeLevelSnapshot(), uid, record.audio});
  }
  // Ascending level, ties in uid order.
  std::stable_sort(speakers.begin(), speakers.end(),
                   [](const Speaker& a, const Speaker& b) { return a.level < b.level; });
  std::vector<int> levels;
  levels.reserve(speakers.size());
  for (const auto& speaker : speakers) levels.push_back(speaker.level);
  const int threshold = SpeakerThreshold(levels);

  AudioMixBlock mixed{{}, rate_hz_, now, 0, false};
  std::map<uint64_t, AudioMixBlock> blocks_by_uid;
  int at_threshold = 0;
  for (const auto& speaker : speakers) {
    AudioMixBlock block{{}, rate_hz_, now, 0, false};
    PlaxVoipAudioReceiver& receiver = *speaker.receiver;
    if (!meeting_) {
      // Two parties: the one peer is all there is to hear.
      block.pcm = receiver.GetAudioRecData(blocks, rate_hz_, true);
      block.level = receiver.TakePeakLevel();
      mixed.pcm = block.pcm;
      blocks_by_uid.emplace(speaker.uid, std::move(block));
      break;
    }
    const bool black = receiver.black();
    bool audible = speaker.level >= threshold && !black;
    if (audible && speaker.level == threshold && ++at_threshold > 3) audible = false;
    const int old_grade = receiver.mix_state().grade;
    const int grade = NextSpeakerGrade(old_grade, audible);
    receiver.set_grade(grade);

    block.pcm = receiver.GetAudioRecData(blocks, rate_hz_, true);
    block.level = receiver.TakePeakLevel();
    block.faded_out = grade >= PlaxVoipAudioReceiver::kFadedOut;
    if (!block.faded_out) {
      const GainRamp gain = SpeakerGain(grade);
      if (gain.start != gain.end && (gain.start == 0 || gain.end == 0)) {
        LogLine(kLogSlotCallEx, SdkLogLevel::kInfo)
            .Printf("%llu audio v grade %d %.3f -> %.3f  v=%d",
                    static_cast<unsigned long long>(speaker.uid), grade, gain.start, gain.end,
                    speaker.level);
      }
      MixPcmWithGainRamp(mixed.pcm, block.pcm, gain.start, gain.end);
    }
    blocks_by_uid.emplace(speaker.uid, std::move(block));
  }
  mixed.level = CalcPcmRms(mixed.pcm);
  HandleMixedAudio(blocks_by_uid, mixed);
  if (play_ && !mixed.pcm.empty()) play_(mixed.pcm, rate_hz_);
  mixing_ = false;
  return std::move(mixed.pcm);
}

void PlayoutMixer::HandleMixedAudio(const std::map<uint64_t, AudioMixBlock>& members,
                                    const AudioMixBlock& mixed) {
  if (!mixed.pcm.empty()) {
    recorder_.PushMixedAudio(mixed.pcm, mixed.rate_hz);
    int level = playout_level_;
    while (mixed.level > level && !playout_level_.compare_exchange_weak(level, mixed.level)) {
    }
  }
  for (const auto& [uid, block] : members) {
    recorder_.PushRecordAudio(uid, block.pcm, block.rate_hz, block.faded_out);
    if (block.faded_out) continue;
    std::lock_guard lock(mutex_);
    auto [entry, added] = volumes_.emplace(uid, block.level);
    if (!added) entry->second = std::max(entry->second, block.level);
  }
}

std::map<uint64_t, int> PlayoutMixer::TakeVolumes() {
  std::lock_guard lock(mutex_);
  return std::exchange(volumes_, {});
}

}  // namespace plax
