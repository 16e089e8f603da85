/*
 * Has ffmpeg write short stereo files with one known tone per channel, then checks what
 * CreateAudioParse and its reader make of them. The tests read such a file as it is, or change its
 * bytes first and write it back to the temporary folder. Since the input is known, lengths, levels
 * and positions can be compared with numbers worked out beforehand. A null reader means that the
 * file was refused.
 */
#include "media/codec/audio/audio_parse.h"

#include <gtest/gtest.h>

#include "media/codec/audio/audio_parse_mp3.h"
#include "support/media/media_file.h"
#include "support/temp_folder.h"

namespace plax::test {
namespace {

class SoundFile : public testing::Test {
 protected:
  // 500 Hz on the left and 1500 Hz on the right, each at a quarter of full scale.
  std::filesystem::path make(const std::string& name, const std::string& codec, int seconds = 1,
                             int rate_hz = 44100) {
    const std::string source =
        "aevalsrc=sin(2*PI*500*t)/4|sin(2*PI*1500*t)/4:d=" + std::to_string(seconds) +
        ":s=" + std::to_string(rate_hz);
    EXPECT_EQ(run_ffmpeg({"-f", "lavfi", "-i", source, "-c:a", codec, folder / name}), "");
    return folder / name;
  }

  static std::string noise(size_t samples, int amplitude, uint32_t seed) {
    const Samples data = white_noise(samples, amplitude, seed);
    // Each 16-bit sample gives two bytes, so 100000 samples make a string of 200000.
    return {reinterpret_cast<const char*>(data.data()), samples * 2};
  }

  TempFolder folder;
};

TEST_F(SoundFile, ReadsEveryFormatAtItsTrueLevel) {
  for (const auto& [name, codec] :
       {std::pair("tön.wav", "pcm_s16le"), std::pair("f.wav", "pcm_f32le"),
        std::pair("a.mp3", "libmp3lame")}) {
    SCOPED_TRACE(name);
    const auto reader = CreateAudioParse(make(name, codec));
    ASSERT_TRUE(reader);
    EXPECT_EQ(dynamic_cast<AudioParseMp3*>(reader.get()) != nullptr, name[0] == 'a');
    EXPECT_EQ(reader->sample_rate(), 44100);
    ASSERT_EQ(reader->channels(), 2);
    EXPECT_NEAR(reader->duration_ms(), 1040, 40);

    // Read counts in blocks of 10 ms: 4 * 441 = 1764 frames of two samples.
    Samples all = reader->Read(4);
    EXPECT_EQ(all.size(), 2u * 1764);
    const Samples whole = reader->GetAllData();
    // GetAllData must leave the read position alone, or the loop below would miss audio.
    EXPECT_EQ(reader->GetPosition(), 1764);
    for (Samples piece; !(piece = reader->Read(4)).empty();) append(all, piece);
    EXPECT_EQ(all, whole);

    Samples channels[2];
    for (size_t i = 0; i < all.size(); ++i) channels[i % 2].push_back(all[i]);
    EXPECT_NEAR(tone_amplitude(channels[0], 44100, 500), 8000, 800);
    EXPECT_NEAR(tone_amplitude(channels[1], 44100, 1500), 8000, 800);

    // Half the sample count is the frame count, which lies one past the last frame.
    EXPECT_FALSE(reader->Seek(std::ssize(all) / 2));
    ASSERT_TRUE(reader->Seek(5000));
    // Frame 5000 starts at interleaved index 10000, and one block is 441 * 2 = 882 samples.
    EXPECT_EQ(reader->Read(1), Samples(&all[10000], &all[10882]));
  }
}

TEST_F(SoundFile, RefusesDamagedAndOverlongFiles) {
  const std::string wav = read_file(make("good.wav", "pcm_s16le"));
  const std::string mp3 = read_file(make("good.mp3", "libmp3lame"));
  // A WAV header holds the channel count at byte 22 and the rate at byte 24. The huge file begins
  // with good frames and is padded to exactly 10 MiB.
  const std::pair<const char*, std::string> cases[] = {
      {"empty.wav", ""},
      {"cut.wav", wav.substr(0, 30)},
      {"no-riff.wav", "JUNK" + wav.substr(4)},
      {"no-channels.wav", std::string(wav).replace(22, 2, 2, '\0')},
      {"no-rate.wav", std::string(wav).replace(24, 4, 4, '\0')},
      {"cut.mp3", mp3.substr(0, 200)},
      {"noise.mp3", noise(100000, 32767, 1)},
      {"near-silence.mp3", noise(100000, 3, 2)},
      {"two-rates.mp3", mp3 + read_file(make("other.mp3", "libmp3lame", 1, 32000))},
      {"huge.mp3", mp3 + std::string((10 << 20) - mp3.size(), '\0')},
  };
  for (const auto& [name, content] : cases) {
    EXPECT_FALSE(CreateAudioParse(folder.write(name, content))) << name;
  }
  // At 8 kHz, 11 seconds stay far below 10 MiB, so it is the playing time that counts here.
  EXPECT_FALSE(CreateAudioParse(make("long.wav", "pcm_s16le", 11, 8000)));
  EXPECT_FALSE(CreateAudioParse(make("long.mp3", "libmp3lame", 11, 8000)));
  EXPECT_FALSE(CreateAudioParse(folder / "missing.wav"));
  EXPECT_FALSE(CreateAudioParse(folder.path()));
  EXPECT_FALSE(CreateAudioParse(""));
}

TEST_F(SoundFile, SkipsDamagedMp3Frames) {
  std::string mp3 = read_file(make("good.mp3", "libmp3lame"));
  // The zeros replace 900 bytes without moving the rest, so good frames follow the hole.
  const auto reader = CreateAudioParse(folder.write("hole.mp3", mp3.replace(5000, 900, 900, '\0')));
  ASSERT_TRUE(reader);
  EXPECT_NEAR(reader->duration_ms(), 950, 100);
}

TEST_F(SoundFile, AHugeRateReadsOnlyWhatIsThere) {
  std::string wav = read_file(make("good.wav", "pcm_s16le"));
  // The four bytes are the little-endian rate 2147483647. Four blocks would then be about 86
  // million frames, but the file has 44100.
  const auto reader =
      CreateAudioParse(folder.write("fast.wav", wav.replace(24, 4, "\xff\xff\xff\x7f")));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->Read(4).size(), 2u * 44100);
}

}  // namespace
}  // namespace plax::test
