// What the jitter buffer decides, what it last did, and how it can fail.
#pragma once

namespace plax::neteq {

// How the next 10 ms are made.
enum class Operation {
  Undefined,  // restart the timeline at the next packet
  Normal,
  Merge,   // join decoded audio to concealment
  Expand,  // conceal
  Accelerate,
  PreemptiveExpand,
  Rfc3389Cng,
  Rfc3389CngNoPacket,
  CodecInternalCng,
  Dtmf,
  AlternativePlc,
  AlternativePlcIncreaseTimestamp,
  AudioRepetition,
  AudioRepetitionIncreaseTimestamp,
};

// How the last 10 ms were made.
enum class Mode {
  Normal,
  Expand,
  Merge,
  AccelerateSuccess,
  AccelerateLowEnergy,
  AccelerateFail,
  PreemptiveExpandSuccess,
  PreemptiveExpandLowEnergy,
  PreemptiveExpandFail,
  Cng,
  CodecInternalCng,
  Dtmf,
  Error,
};

constexpr bool is_stretched(Mode mode) {
  return mode == Mode::AccelerateSuccess || mode == Mode::AccelerateLowEnergy ||
         mode == Mode::PreemptiveExpandSuccess || mode == Mode::PreemptiveExpandLowEnergy;
}

constexpr bool is_comfort_noise(Mode mode) {
  return mode == Mode::Cng || mode == Mode::CodecInternalCng;
}

enum class OutputType { Normal, Plc, Cng, PlcToCng, VadPassive };

enum class PlayoutMode {
  kAdaptive = 0,
  kFax = 1,         // no time stretching; gaps are filled by the decoder or with silence
  kRepetition = 2,  // no time stretching; gaps repeat the last block
  kStreaming = 3,   // adaptive, with a more cautious target until the timeline restarts
};

// What long concealment decays to.
enum class BackgroundNoiseMode { kOn = 0, kFade = 1, kOff = 2 };

enum class Error {
  kNoPacket = -1,  // the timeline must restart, but there is nothing to restart it at
  kNone = 0,
  kInsertError = 1,
  kUnknownCngPayloadType = 3,
  kInvalidPointer = 8,  // a packet without payload
  kAccelerateError = 9,
  kPreemptiveExpandError = 10,
  kComfortNoiseError = 11,
  kDecodeFailed = 13,
  kInvalidOperation = 14,
  kOutputShort = 19,
  kDecodedTooMuch = 20,
};

}  // namespace plax::neteq
