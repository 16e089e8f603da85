/*
 * Makes the audio for one block by the operation in the plan, and hands it out. run puts the
 * decoded samples in audio_, dispatch picks the method that reworks them there, and the result is
 * appended to the sync buffer, from which read_block then copies a block to the caller. last_mode_
 * carries the kind of audio made last from block to block; it steers transitions, resets and
 * whether background noise may be learnt, so learn_background_noise belongs after run.
 */
#include "engine/audio/neteq/synthesizer.h"

#include "engine/audio/neteq/audio_jitter_decoder.h"
#include "engine/audio/neteq/jitter_log.h"

namespace plax::neteq {
namespace {

using StretchResult = PLAX_TimeStretch::Result;

Mode mode_after(StretchResult result, Mode success, Mode low_energy, Mode fail) {
  if (result == StretchResult::kSuccess) return success;
  return result == StretchResult::kSuccessLowEnergy ? low_energy : fail;
}

}  // namespace

Synthesizer::Synthesizer(Format format, BackgroundNoiseMode noise_mode,
                         PLAX_DecoderDatabase& database, PLAX_StatisticsCalculator& statistics)
    : format_(format),
      database_(database),
      statistics_(statistics),
      sync_buffer_(format),
      background_noise_(format, noise_mode),
      expand_(format, sync_buffer_, background_noise_),
      merge_(format, expand_, sync_buffer_),
      normal_(format, database, background_noise_, expand_),
      accelerate_(format, background_noise_),
      preemptive_expand_(format, background_noise_),
      comfort_noise_(format, database, sync_buffer_),
      audio_(format.channels),
      gains_q14_(format.channels, kUnityQ14) {}

Error Synthesizer::run(const BlockPlan& plan, SampleView decoded) {
  audio_.Clear();
  audio_.PushBackInterleaved(decoded);
  const Error error = dispatch(plan);
  // For Expand, nothing is left to append unless `decoded` held samples, since DoExpand writes to
  // the sync buffer itself.
  sync_buffer_.PushBack(audio_);

  // Consecutive Expand blocks continue one concealment, so its state must survive; for Normal it
  // is left in place for normal_, which was given expand_.
  if (plan.operation != Operation::Normal && plan.operation != Operation::Expand) expand_.Reset();
  // dispatch has already updated last_mode_, so a run of comfort noise blocks keeps its generator
  // state and the first other mode clears it.
  if (last_mode_ != Mode::Cng) comfort_noise_.Reset();
  if (!plan.dtmf) tone_generator_.Reset();
  return error;
}

Error Synthesizer::dispatch(const BlockPlan& plan) {
  switch (plan.operation) {
    case Operation::Normal:
      DoNormal();
      break;
    case Operation::Merge:
      DoMerge();
      break;
    case Operation::Expand:
      DoExpand();
      break;
    case Operation::Accelerate:
      return DoAccelerate();
    case Operation::PreemptiveExpand:
      return DoPreemptiveExpand();
    case Operation::Rfc3389Cng:
    case Operation::Rfc3389CngNoPacket:
      return DoRfc3389Cng(plan.packets);
    case Operation::CodecInternalCng:
      DoCodecInternalCng();
      break;
    case Operation::Dtmf:
      DoDtmf(plan.dtmf.value());
      break;
    case Operation::AlternativePlc:
    case Operation::AlternativePlcIncreaseTimestamp:
      DoAlternativePlc(plan.operation != Operation::AlternativePlc);
      break;
    case Operation::AudioRepetition:
    case Operation::AudioRepetitionIncreaseTimestamp:
      repeat_last_block(plan.operation != Operation::AudioRepetition);
      break;
    case Operation::Undefined:
      JITTER_LOG(kError, "[Neteq]operation error");
      mark_error();
      return Error::kInvalidOperation;
  }
  return Error::kNone;
}

void Synthesizer::DoNormal() {
  normal_.Process(audio_, last_mode_, gains_q14_);
  // Without samples the old mode stands, so the next block still sees what really came before.
  if (!audio_.Empty()) last_mode_ = Mode::Normal;
}

void Synthesizer::DoMerge() {
  const auto decoded = static_cast<int64_t>(audio_.Size());
  merge_.Process(audio_, gains_q14_);
  // Merging 480 decoded samples into 500 counts 20 as concealment; a shorter result counts
  // negative and is taken off later concealment.
  statistics_.count_expansion(static_cast<int64_t>(audio_.Size()) - decoded, concealment_muted());
  last_mode_ = Mode::Merge;
}

// Adds periods until a whole block is playable, which may take several passes or none. The event
// is counted on the first pass only, because last_mode_ is Expand from then on, also across
// blocks.
void Synthesizer::DoExpand() {
  // Each period goes into the sync buffer at once, since the next one blends into its end.
  while (sync_buffer_.playable() < static_cast<int>(format_.block())) {
    const PLAX_AudioMultiVector period = expand_.Process();
    sync_buffer_.PushBack(period);
    statistics_.count_expansion(static_cast<int64_t>(period.Size()), concealment_muted());
    if (last_mode_ != Mode::Expand) statistics_.count_concealment_event();
    last_mode_ = Mode::Expand;
  }
}

Error Synthesizer::DoAccelerate() {
  const size_t borrowed = borrow_history(accelerate_.required_length());
  const size_t length = audio_.Size();
  const StretchResult result = accelerate_.Process(audio_);
  // Borrowed samples are in both sizes and cancel out, leaving just what was cut.
  statistics_.count_accelerated(length - audio_.Size());
  return_history(borrowed);
  last_mode_ =
      mode_after(result, Mode::AccelerateSuccess, Mode::AccelerateLowEnergy, Mode::AccelerateFail);
  return result == StretchResult::kTooShort ? Error::kAccelerateError : Error::kNone;
}

Error Synthesizer::DoPreemptiveExpand() {
  const size_t borrowed = borrow_history(preemptive_expand_.required_length());
  // Of 200 borrowed samples with 50 still unplayed, the first 150 have been played already.
  const size_t played = borrowed - std::min(borrowed, sync_buffer_.FutureLength());
  const size_t length = audio_.Size();
  const StretchResult result = preemptive_expand_.Process(audio_, played);
  statistics_.count_preemptive(audio_.Size() - length);
  return_history(borrowed);
  last_mode_ = mode_after(result, Mode::PreemptiveExpandSuccess, Mode::PreemptiveExpandLowEnergy,
                          Mode::PreemptiveExpandFail);
  return result == StretchResult::kTooShort ? Error::kPreemptiveExpandError : Error::kNone;
}

// Tops up audio_ at the front with the newest samples in the sync buffer: with 240 required and
// 160 decoded, 80 are copied. They stay in the buffer too, so each call needs a matching
// return_history, or they would be appended twice.
size_t Synthesizer::borrow_history(size_t required) {
  const size_t borrowed = required - std::min(required, audio_.Size());
  for (size_t c = 0; c < format_.channels; ++c) {
    const SampleView history = sync_buffer_.tail(c, borrowed);
    audio_[c].insert(audio_[c].begin(), history.begin(), history.end());
  }
  return borrowed;
}

// Writes the reworked start back over the borrowed samples and leaves the rest for run to append.
// With 80 borrowed and 60 left, 60 are written and the buffer shifts by 20, so that it ends with
// the last of them and the playing position moves along.
void Synthesizer::return_history(size_t borrowed) {
  sync_buffer_.ReplaceAtIndex(audio_, borrowed, sync_buffer_.Size() - borrowed);
  // If less comes back than was taken, the stale rest is pushed off the end.
  if (audio_.Size() < borrowed) sync_buffer_.InsertZerosAtIndex(borrowed - audio_.Size(), 0);
  audio_.PopFront(borrowed);
}

Error Synthesizer::DoRfc3389Cng(const PacketList& descriptors) {
  if (!descriptors.empty()) comfort_noise_.UpdateParameters(descriptors.front());
  // Set before generating, so that a failure also counts as comfort noise and run does not reset
  // the generator.
  last_mode_ = Mode::Cng;
  switch (comfort_noise_.Generate(format_.block(), audio_)) {
    case PLAX_ComfortNoise::Result::kUnknownPayloadType:
      return Error::kUnknownCngPayloadType;
    case PLAX_ComfortNoise::Result::kInternalError:
      return Error::kComfortNoiseError;
    default:
      return Error::kNone;
  }
}

void Synthesizer::DoCodecInternalCng() {
  if (PLAX_AudioDecoder* decoder = database_.GetActiveDecoder()) {
    // The scratch buffer has to take the longest frame; only the length that the decoder returns
    // is used.
    PLAX_AudioVector noise(AudioJitterDecoder::kMaxFrameSamples);
    audio_.PushBackInterleaved(SampleView(noise).first(decoder->Decode({}, noise)));
  }
  normal_.Process(audio_, last_mode_, gains_q14_);
  last_mode_ = Mode::CodecInternalCng;
}

void Synthesizer::DoDtmf(const DtmfEvent& event) {
  generate_tone(event, format_.block());
  sync_buffer_.IncreaseEndTimestamp(format_.block(), "PLAX_NetEqImpl::DoDtmf");
  last_mode_ = Mode::Dtmf;
}

void Synthesizer::DoAlternativePlc(bool increase_timestamp) {
  PLAX_AudioDecoder* decoder = database_.GetActiveDecoder();
  if (decoder && decoder->HasDecodePlc()) {
    PLAX_AudioVector concealed(AudioJitterDecoder::kMaxFrameSamples);
    audio_.PushBackInterleaved(SampleView(concealed).first(decoder->DecodePlc(concealed)));
  } else {
    audio_.Zeros(format_.block());
    statistics_.count_zeros(format_.block());
  }
  if (increase_timestamp)
    sync_buffer_.IncreaseEndTimestamp(audio_.Size(), "PLAX_NetEqImpl::DoAlternativePlc");
}

void Synthesizer::repeat_last_block(bool increase_timestamp) {
  audio_.PushBackFromIndex(sync_buffer_.samples(), sync_buffer_.Size() - format_.block());
  if (increase_timestamp)
    sync_buffer_.IncreaseEndTimestamp(format_.block(), "PLAX_NetEqImpl::GetAudioInternal");
}

void Synthesizer::generate_tone(const DtmfEvent& event, size_t length) {
  // Initialised once per tone, so that it carries on across blocks; run resets the generator when
  // a plan has no event.
  if (!tone_generator_.Initialized())
    tone_generator_.Init(format_.rate_hz, event.event_no, event.volume);
  tone_generator_.Generate(length, audio_);
}

// The tone replaces the block, from where the tone already in the sync buffer ends.
void Synthesizer::DtmfOverdub(const DtmfEvent& event, Samples output) {
  // With a block of 160 and 40 samples of tone outstanding, 120 new ones are made and written from
  // sample 40. audio_ is free for this because run has already appended its contents.
  const size_t start = std::min(sync_buffer_.unplayed_dtmf(), format_.block());
  generate_tone(event, format_.block() - start);
  audio_.ReadInterleavedFromIndex(0, audio_.Size(), output.subspan(start * format_.channels));
}

bool Synthesizer::read_block(const BlockPlan& plan, Samples output) {
  output = output.first(std::min(output.size(), format_.block() * format_.channels));
  // A short read would leave part of the output unset, so all of it is silenced and the caller
  // gets false.
  if (const size_t length = sync_buffer_.read_block(output); length != format_.block()) {
    std::ranges::fill(output, 0);
    JITTER_LOG(kError,
               "[Neteq]samples_from_sync not equal to output_size_samples_, samples_from_sync:%zu, "
               "output_size_samples_:%zu\n",
               length, format_.block());
    return false;
  }
  if (plan.operation == Operation::Dtmf) {
    sync_buffer_.mark_dtmf_end();
  } else if (plan.dtmf) {
    DtmfOverdub(*plan.dtmf, output);
  }
  return true;
}

void Synthesizer::learn_background_noise(const PLAX_PostDecodeVad& vad) {
  // Concealed, merged, stretched or tone blocks do not show the real surroundings, and learning
  // from them would feed made-up sound back into later noise.
  const bool unaltered = last_mode_ == Mode::Normal || last_mode_ == Mode::AccelerateFail ||
                         last_mode_ == Mode::PreemptiveExpandFail || is_comfort_noise(last_mode_);
  if (unaltered) background_noise_.Update(sync_buffer_, vad);
}

}  // namespace plax::neteq
