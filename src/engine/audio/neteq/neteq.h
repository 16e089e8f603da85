// The adaptive jitter buffer of one remote audio stream: packets go in as they arrive, and blocks
// of 10 ms come out at the pace of playout. It conceals what is missing and stretches time to keep
// its delay near what the network's jitter needs. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/bytes.h"
#include "engine/audio/neteq/audio_jitter_decoder.h"
#include "engine/audio/neteq/codes.h"
#include "engine/audio/neteq/packet.h"
#include "engine/audio/neteq/statistics.h"

namespace plax::neteq {

class PLAX_NetEq {
 public:
  struct Config {
    int sample_rate_hz = 16000;  // anything but 8, 16, 32 or 48 kHz is taken as 8 kHz
    int channels = 1;
    int frame_ms = 30;  // of one packet; rounded down to whole blocks
    int max_packets = 50;
    int max_delay_ms = 1000;
    BackgroundNoiseMode background_noise_mode = BackgroundNoiseMode::kOff;
    PlayoutMode playout_mode = PlayoutMode::kAdaptive;
  };

  struct BlockInfo {
    size_t samples_per_channel = 0;
    size_t channels = 0;
    OutputType type = OutputType::Normal;
  };

  struct BufferStat {
    size_t packets;
    size_t capacity;
  };

  // `decoder` must outlive the object.
  static std::unique_ptr<PLAX_NetEq> Create(const Config& config, AudioJitterDecoder& decoder);

  virtual ~PLAX_NetEq() = default;

  // False on failure, with the cause in `LastError`. A duplicate is dropped, and is no failure.
  virtual bool InsertPacket(const PacketHeader& header, ByteView payload) = 0;
  // Writes the next block, interleaved. False on failure, with the cause in `LastError`; after a
  // decoding error the block has been written all the same.
  virtual bool GetAudio(std::span<int16_t> output, BlockInfo& info) = 0;

  // Takes a new rate, channel count and frame length. Follow it with `FlushBuffers`.
  virtual void Reset(const Config& config) = 0;
  // Drops all audio; the next packet starts a new stream.
  virtual void FlushBuffers() = 0;

  // Bounds on the target delay; 0 lifts one. False when they contradict each other or the capacity.
  virtual bool SetMinimumDelay(int delay_ms) = 0;
  virtual bool SetMaximumDelay(int delay_ms) = 0;
  // Adds `packets - 1` to the target.
  virtual void SetMinimumPacketBuffer(int packets) = 0;
  // False for an unknown mode, which changes nothing.
  virtual bool SetPlayoutMode(PlayoutMode mode) = 0;
  virtual PlayoutMode playout_mode() const = 0;
  virtual void EnableVad() = 0;
  virtual void DisableVad() = 0;

  // All in ms.
  virtual int TargetDelay() const = 0;
  virtual int LeastRequiredDelayMs() const = 0;  // the target before its bounds
  virtual int CurrentDelayMs() const = 0;
  virtual int FilteredCurrentDelayMs() const = 0;
  virtual int GetBufferLen() const = 0;  // the delay that the last decision saw

  // Starts a new reporting interval.
  virtual NetworkStats NetworkStatistics() = 0;
  virtual LifetimeStats LifetimeStatistics() const = 0;
  virtual OperationCounts operation_counts() const = 0;
  virtual BufferStat PacketBufferStatistics() const = 0;
  virtual int64_t TotalLostSamples() const = 0;
  virtual int64_t TotalDiscardedPackets() const = 0;

  // Of the sample being played; none before a stream has started.
  virtual std::optional<uint32_t> GetPlayoutTimestamp() const = 0;
  // The first of the packets that were decoded last.
  virtual std::optional<PacketHeader> DecodedPacketInfo() const = 0;
  // The same for the last packet whose id was not 0; both 0 until then.
  virtual uint32_t LastDecodedSequenceNumber() const = 0;
  virtual uint32_t LastDecodedTimeTag() const = 0;

  virtual Error LastError() const = 0;
  // The detail behind the last `kComfortNoiseError`.
  virtual int LastDecoderError() const = 0;
};

}  // namespace plax::neteq
