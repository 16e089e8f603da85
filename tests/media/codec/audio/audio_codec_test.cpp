/*
 * Runs the audio codecs through their factories and checks sound, frame lengths, concealment,
 * refusals and limits. `CodecPair` joins an encoder and a decoder of one format and keeps the last
 * decoded audio in `pcm`. The Opus decoder gives back each packet one call late, and decoders keep
 * state between calls, so the order of the calls in a test matters.
 */
#include "media/codec/audio/audio_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "media/codec/audio/opus_encoder.h"
#include "support/media/media_file.h"
#include "support/temp_folder.h"

namespace plax::test {
namespace {

using enum AudioCodecType;

struct CodecPair {
  CodecPair(AudioCodecType type, int rate_hz, int channels = 1) {
    // The encoder's result is not checked here because the factory refuses an iLBC encoder; a pair
    // of that type can only decode.
    CheckAudioEncoderInit(encoder, type, rate_hz, true, channels);
    EXPECT_TRUE(CheckAudioDecoderInit(decoder, type, rate_hz, channels));
  }

  Bytes encode(SampleView pcm) const {
    Bytes packet(8192);
    // A negative result becomes an empty packet, which a decoder takes for a lost one.
    packet.resize(std::max(encoder->Encode(pcm, packet), 0));
    return packet;
  }

  // Leaves the audio in `pcm`.
  DecodedAudio decode(ByteView packet, size_t capacity = 11520) {
    // The default 11520 holds the longest Opus packet, 120 ms of 48 kHz stereo. On an error `pcm`
    // ends up empty and the code stays in the returned `samples`.
    pcm = Samples(capacity);
    const DecodedAudio decoded = decoder->Decode(packet, pcm);
    pcm.resize(std::max(decoded.samples, 0));
    return decoded;
  }

  std::unique_ptr<PLaxAudioEncoderBase> encoder;
  std::unique_ptr<PLaxAudioDecoderBase> decoder;
  Samples pcm;
};

TEST(AudioCodec, RoundTripsATone) {
  const struct {
    AudioCodecType type;
    int rate_hz;
    int frame_ms;
    std::vector<std::string> ffmpeg_format;
  } cases[] = {{kG711, 8000, 20, {"-f", "alaw", "-ar", "8000"}},
               {kG722, 16000, 20, {"-f", "g722"}},
               {kOpus, 48000, 20, {}},
               {kOpus, 16000, 60, {}},
               {kOpus, 8000, 40, {}}};
  for (const auto& [type, rate_hz, frame_ms, ffmpeg_format] : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(type) << " at " << rate_hz);
    CodecPair codec(type, rate_hz);
    Tone tone(700, rate_hz);
    Samples heard;
    std::string stream;
    for (int ms = 0; ms < 1200; ms += frame_ms) {
      const Bytes packet = codec.encode(tone.next_ms(frame_ms));
      stream += text_view(packet);
      codec.decode(packet);
      append(heard, codec.pcm);
    }
    // The last Opus frame is still inside the decoder when the loop ends. At 48 kHz with 20 ms
    // frames that leaves 1180 ms, 56,640 samples.
    const int held_ms = type == kOpus ? frame_ms : 0;
    EXPECT_EQ(std::ssize(heard), (1200 - held_ms) * rate_hz / 1000);
    EXPECT_GT(tone_share(heard, rate_hz, 700), 0.95);
    EXPECT_NEAR(tone_amplitude(heard, rate_hz, 700), 10000, 1000);

    if (ffmpeg_format.empty()) continue;
    const TempFolder folder;
    EXPECT_EQ(decode_audio(folder.write("stream", stream), rate_hz, ffmpeg_format), heard);
  }
}

TEST(AudioCodec, FactoriesKeepWhatFitsAndRefuseTheRest) {
  std::unique_ptr<PLaxAudioEncoderBase> encoder;
  ASSERT_TRUE(CheckAudioEncoderInit(encoder, kOpus, 48000, true, 1));
  ASSERT_TRUE(encoder->SetBitrate(20000));
  ASSERT_TRUE(CheckAudioEncoderInit(encoder, kOpus, 48000, false, 2));
  // `SetBitrate` returns false for a rate already set, which shows that the factory kept the
  // encoder although the last two arguments changed.
  EXPECT_FALSE(encoder->SetBitrate(20000)) << "the same encoder";
  ASSERT_TRUE(CheckAudioEncoderInit(encoder, kOpus, 16000, true, 1));
  EXPECT_TRUE(encoder->SetBitrate(20000)) << "a new encoder";
  Bytes out(4000);
  // 480 samples are 30 ms at 16 kHz, which is not an Opus frame length.
  EXPECT_EQ(encoder->Encode(Samples(480), out), -3) << "30 ms";

  const std::tuple<AudioCodecType, int, int> refused[] = {{AudioCodecType{7}, 8000, 1},
                                                          {kG711, 16000, 1},
                                                          {kG722, 8000, 1},
                                                          {kIlbc, 16000, 1},
                                                          {kOpus, 44100, 1},
                                                          {kOpus, 48000, 3}};
  std::unique_ptr<PLaxAudioDecoderBase> decoder;
  for (const auto& [type, rate_hz, channels] : refused) {
    EXPECT_FALSE(CheckAudioEncoderInit(encoder, type, rate_hz, true, channels));
    EXPECT_FALSE(CheckAudioDecoderInit(decoder, type, rate_hz, channels));
  }
  EXPECT_FALSE(CheckAudioEncoderInit(encoder, kIlbc, 8000, true, 1));
}

TEST(AudioCodec, G711AndG722ConcealOnceTheyHaveHeardSomething) {
  for (const auto& [type, rate_hz] : {std::pair(kG711, 8000), std::pair(kG722, 16000)}) {
    CodecPair codec(type, rate_hz);
    EXPECT_EQ(codec.decode({}).samples, 0);
    Tone tone(200, rate_hz);
    for (int i = 0; i < 5; ++i) codec.decode(codec.encode(tone.next_ms(20)));
    const DecodedAudio concealed = codec.decode({});
    // A lost packet is filled with the length of those before it, 20 ms: 160 samples at 8 kHz, 320
    // at 16 kHz.
    EXPECT_EQ(concealed.samples, rate_hz / 50);
    EXPECT_EQ(concealed.speech_type, SpeechType::kConcealed);
    EXPECT_GT(tone_amplitude(codec.pcm, rate_hz, 200), 5000);
  }
}

TEST(AudioCodec, OpusRebuildsALostPacketFromTheNextOrConcealsIt) {
  for (const auto& [loss, expected] :
       {std::pair(0.3f, SpeechType::kFec), std::pair(0.0f, SpeechType::kConcealed)}) {
    CodecPair codec(kOpus, 16000);
    codec.encoder->SetPacketLossRate(loss);
    const Samples speech = speech_like(16000, 200);
    const auto packet = [&](int i) {
      return codec.encode(SampleView(speech).subspan(i * 320, 320));
    };
    for (int i = 0; i < 4; ++i) codec.decode(packet(i));

    // Packet 4 is encoded and dropped. The encoder must still see it, since packet 5 can carry a
    // low-rate copy of it.
    packet(4);
    EXPECT_EQ(codec.decode({}).speech_type, SpeechType::kNormal) << "the held packet";
    const Bytes next = packet(5);
    EXPECT_EQ(codec.decoder->PacketDuration(next), 320);
    // Packet 5 goes in, but the audio returned is that of packet 4, rebuilt from the copy or, at a
    // loss rate of 0, concealed. Packet 5 itself comes out on the next call.
    const DecodedAudio lost = codec.decode(next);
    EXPECT_EQ(lost.speech_type, expected);
    EXPECT_EQ(lost.samples, 320);
    EXPECT_GT(rms(codec.pcm), 1000);

    EXPECT_EQ(codec.decode({}).speech_type, SpeechType::kNormal);
    EXPECT_EQ(codec.decode({}).speech_type, SpeechType::kConcealed);
    EXPECT_EQ(codec.decode({}).samples, 0) << "longer gaps are the jitter buffer's job";
  }
}

TEST(AudioCodec, OpusFollowsTheBitrateInHybridMode) {
  CodecPair codec(kOpus, 48000);
  const Samples speech = speech_like(48000, 2000);
  for (int bitrate_bps : {24000, 64000}) {
    codec.encoder->SetBitrate(bitrate_bps);
    double bits = 0;
    for (size_t at = 0; at < speech.size(); at += 960) {
      const Bytes packet = codec.encode(SampleView(speech).subspan(at, 960));
      bits += 8.0 * packet.size();
      ASSERT_EQ(packet.at(0) >> 5, 3) << "configurations 12 to 15 are hybrid";
    }
    // The speech lasts two seconds, so half the bits is the rate. The allowed ranges, 15,600 to
    // 32,400 and 41,600 to 86,400, do not overlap, so a rate that stays put fails.
    EXPECT_NEAR(bits / 2, bitrate_bps, bitrate_bps * 0.35);
  }
}

TEST(AudioCodec, OpusLossStepsHaveHysteresis) {
  // Each row is loss, current step, expected step. Around 20% the current step decides: 0.21 does
  // not raise 0 to 20, and 0.19 does not lower 20.
  const std::tuple<float, int, int> cases[] = {{0.21f, 0, 10},  {0.23f, 0, 20}, {0.19f, 20, 20},
                                               {0.17f, 20, 10}, {0.055f, 1, 1}, {0.045f, 5, 5},
                                               {0.01f, 0, 1},   {0.009f, 20, 0}};
  for (const auto& [fraction, current, expected] : cases) {
    EXPECT_EQ(opus_loss_step(fraction, current), expected) << fraction << " after " << current;
  }
}

TEST(AudioCodec, IlbcTakesItsModeFromThePayloadLength) {
  CodecPair codec(kIlbc, 8000);
  // At 8 kHz a 50-byte frame is 30 ms, 240 samples, and a 38-byte frame 20 ms, 160. 150 and 114
  // bytes are three of each; 200 is four of the longer and is refused.
  const std::pair<size_t, int> cases[] = {{50, 240}, {38, 160}, {150, 720}, {114, 480},
                                          {51, -2},  {200, -2}, {0, 0}};
  for (const auto& [bytes, samples] : cases) {
    EXPECT_EQ(codec.decode(Bytes(bytes, 0x24)).samples, samples) << bytes;
  }
}

TEST(AudioCodec, HostilePayloadsStayWithinTheOutput) {
  constexpr int16_t kGuard = 0x5A5A;
  std::mt19937 random(7);
  const std::tuple<AudioCodecType, int, int> formats[] = {
      {kG711, 8000, 1}, {kG722, 16000, 1}, {kIlbc, 8000, 1}, {kOpus, 48000, 2}, {kOpus, 8000, 1}};
  for (const auto& [type, rate_hz, channels] : formats) {
    // One pair serves 1000 rounds, so random bytes also meet the state that earlier ones left.
    CodecPair codec(type, rate_hz, channels);
    for (int round = 0; round < 1000; ++round) {
      const size_t lengths[] = {0, 0, 1, 3, 38, 150, random() % 1500};
      const size_t capacities[] = {0, 2, 6, 200, 960, 4800};
      Bytes payload(lengths[random() % std::size(lengths)]);
      std::ranges::generate(payload, [&] { return static_cast<uint8_t>(random()); });
      const size_t capacity = capacities[random() % std::size(capacities)];
      Samples out(12000, kGuard);
      const int samples = codec.decoder->Decode(payload, std::span(out).first(capacity)).samples;
      ASSERT_LE(samples, static_cast<int>(capacity));
      // Comparing the tail with itself shifted by one shows that its values are equal; with the
      // last one still the guard, the samples past `capacity` are as they were.
      ASSERT_TRUE(std::equal(out.begin() + capacity, out.end() - 1, out.begin() + capacity + 1) &&
                  out.back() == kGuard);
    }
  }
}

}  // namespace
}  // namespace plax::test
