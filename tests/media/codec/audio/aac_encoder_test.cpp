/*
 * Feeds an encoder tones and silence, and checks both the stream it makes and the state it keeps
 * between `Init`, `Encode`, `Flush` and `Close`.
 */
#include "media/codec/audio/aac_encoder.h"

#include <gtest/gtest.h>

#include "support/hex.h"
#include "support/media/media_file.h"
#include "support/temp_folder.h"

namespace plax::test {
namespace {

TEST(AacEncoder, PiecesOfAnySizeMakeAPlayableAdtsStream) {
  AACEncoder encoder;
  ASSERT_TRUE(encoder.Init(44100));
  Tone tone(1000, 44100);
  std::string stream;
  for (int i = 0; i < 30; ++i) {
    // 15 pieces of 2900 samples and 15 of 100 make 45,000, and no piece ends on a border of the
    // 1024-sample frames.
    for (const Bytes& frame : encoder.Encode(tone.next_samples(i % 2 ? 100 : 2900))) {
      stream += text_view(frame);
    }
  }
  for (const Bytes& frame : encoder.Flush()) stream += text_view(frame);
  EXPECT_TRUE(encoder.Flush().empty());

  const TempFolder folder;
  const Samples heard = decode_audio(folder.write("tone.aac", stream), 44100);
  EXPECT_EQ(heard.size(), 44u * 1024) << "45,000 samples, rounded up to frames";
  EXPECT_GT(tone_share(heard, 44100, 1000), 0.95);
}

TEST(AacEncoder, ChangesItsRateOnlyAfterACloseAndKeepsNothing) {
  AACEncoder encoder;
  EXPECT_TRUE(encoder.Encode(Samples(2048)).empty());
  EXPECT_FALSE(encoder.Init(12345));
  ASSERT_TRUE(encoder.Init(48000));
  EXPECT_EQ(to_hex(encoder.config()), "1188");
  // Leaves part of a frame pending; the empty `Flush` at the end shows that `Close` dropped it.
  encoder.Encode(Samples(100));
  EXPECT_TRUE(encoder.Init(48000));
  EXPECT_FALSE(encoder.Init(44100));
  encoder.Close();
  ASSERT_TRUE(encoder.Init(44100));
  EXPECT_TRUE(encoder.Flush().empty());
}

}  // namespace
}  // namespace plax::test
