/*
 * Sends numbered test pictures through the x264 and OpenH264 encoders and decodes the result. The
 * number read back tells which picture came out, and the PSNR tells how well it survived. The
 * fixture calls CreateVideoEncoder with its current parameters before each frame, so a test
 * changes size, frame rate or bitrate just by editing param. The other tests cover the choice
 * between the encoders, the loading of x264 and the decoder's answer to bad input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "media/codec/video/annex_b.h"
#include "media/codec/video/h264_decoder.h"
#include "media/codec/video/video_encoder_factory.h"
#include "media/codec/video/x264_load.h"
#include "support/media/media_file.h"
#include "support/media/test_picture.h"
#include "support/temp_folder.h"

namespace plax::test {
namespace {

using Type = EncodedVideoFrame::Type;

// 1000 / 50 gives 20 frames per second, so the fourth value is also the frame interval in
// milliseconds.
constexpr VideoEncodeParam kQvga{320, 240, 1000, 50, 500'000};

// Empty on failure.
Bytes decode(FFMpegH264Decoder& decoder, ByteView frame) {
  Bytes picture(1 << 20);
  int width = 0;
  int height = 0;
  // Decode returns the number of bytes written or a negative value, which the clamp turns into an
  // empty picture.
  picture.resize(std::max(decoder.Decode(frame, picture, width, height), 0));
  return picture;
}

// The parameter tells whether x264 is preferred.
class VideoEncoder : public testing::TestWithParam<bool> {
 protected:
  EncodedVideoFrame encode_next(int grain = 0) {
    // Unchanged parameters must keep the running encoder, or each frame would come out as a key
    // frame.
    EXPECT_TRUE(CreateVideoEncoder(encoder, param, GetParam()));
    picture = numbered_picture(param.width, param.height, number++, grain);
    return encoder->Encode(picture, time_ms += param.fps_denominator);
  }

  // Over four seconds, after three in which the rate control settles.
  double measured_bitrate_bps() {
    double bits = 0;
    // At 50 ms a frame this makes 140 frames, of which the last 80 are counted.
    for (int ms = 0; ms < 7000; ms += param.fps_denominator) {
      const size_t size = encode_next(/*grain=*/10).data.size();
      if (ms >= 3000) bits += 8.0 * size;
    }
    return bits / 4;
  }

  std::unique_ptr<PlaxVideoEncoderBase> encoder;
  VideoEncodeParam param = kQvga;
  Bytes picture;
  int number = 0;
  int64_t time_ms = 0;
};

INSTANTIATE_TEST_SUITE_P(, VideoEncoder, testing::Bool(),
                         [](const auto& info) { return info.param ? "X264" : "OpenH264"; });

TEST_P(VideoEncoder, OutputDecodesFaithfullyFrameByFrame) {
  FFMpegH264Decoder decoder;
  ASSERT_TRUE(decoder.Init());
  double worst_db = 100;
  for (int i = 0; i < 40; ++i) {
    // A new size in mid-stream has to bring a key frame, and the same decoder must follow the
    // change.
    if (i == 20) param = {176, 144, 1000, 50, 200'000};
    const EncodedVideoFrame frame = encode_next();
    EXPECT_EQ(frame.type, i % 20 == 0 ? Type::kKey : Type::kDelta) << i;
    // Each search resumes behind the start code just found, until no further one turns up.
    for (ByteView rest = frame.data; const auto code = FindNalStartCode(rest);) {
      EXPECT_EQ(code->length, 4u);
      rest = rest.subspan(code->offset + code->length);
    }
    const Bytes decoded = decode(decoder, frame.data);
    // Equal numbers show that neither the encoder nor the decoder holds a frame back.
    EXPECT_EQ(read_picture_number(decoded, param.width, param.height), i);
    worst_db = std::min(worst_db, psnr_db(picture, decoded));
  }
  RecordProperty("worst_psnr_db", std::to_string(worst_db));
  EXPECT_GE(worst_db, 35);
  EXPECT_EQ(encoder->type(), GetParam() ? VideoEncoderType::kX264 : VideoEncoderType::kOpenH264);
}

TEST_P(VideoEncoder, FollowsChangesOfBitrateAndFrameRate) {
  // The last case halves the frame rate to 10, so a frame may take 50,000 bits instead of the
  // 25,000 it would get at 20.
  for (const auto& [bitrate_bps, interval_ms] :
       {std::pair(800'000, 50), std::pair(250'000, 50), std::pair(500'000, 100)}) {
    param.bitrate_bps = bitrate_bps;
    param.fps_denominator = interval_ms;
    const double measured = measured_bitrate_bps();
    RecordProperty("bps_for_" + std::to_string(bitrate_bps), std::to_string(measured));
    EXPECT_NEAR(measured, bitrate_bps, bitrate_bps * 0.2);
  }
  // 80,000 is the lowest bitrate accepted, and anything just above 6,000,000 is refused.
  EXPECT_FALSE(encoder->SetBitrate(79'999));
  EXPECT_FALSE(encoder->SetBitrate(6'000'001));
  EXPECT_TRUE(encoder->SetBitrate(80'000));
}

TEST_P(VideoEncoder, ARequestedKeyFrameStartsANewDecoder) {
  for (int i = 0; i < 5; ++i) encode_next();
  encoder->ForceKeyFrame();
  const EncodedVideoFrame key = encode_next();
  EXPECT_EQ(key.type, Type::kKey);
  FFMpegH264Decoder decoder;
  ASSERT_TRUE(decoder.Init());
  // Pictures 0 to 4 came before, so the key frame shows 5 and must decode without them.
  EXPECT_EQ(read_picture_number(decode(decoder, key.data), 320, 240), 5);
  EXPECT_EQ(encode_next().type, Type::kDelta);
}

TEST_P(VideoEncoder, OnlyX264GivesOldPeersAKeyFrameEverySecond) {
  // Creates the encoder and uses up the initial key frame, so that the count below leaves it out.
  encode_next();
  encoder->SetFixedKeyInterval(false);
  int keys = 0;
  // Sixty frames of 50 ms are three seconds, hence three key frames from x264.
  for (int i = 0; i < 60; ++i) keys += encode_next().type == Type::kKey;
  EXPECT_EQ(keys, GetParam() ? 3 : 0);
}

TEST_P(VideoEncoder, TakesTinyPicturesAndRefusesBadOnes) {
  ASSERT_TRUE(CreateVideoEncoder(encoder, {16, 16, 1000, 50, 100'000}, GetParam()));
  // A 16x16 picture takes 16 * 16 * 3 / 2 = 384 bytes, and one byte less yields an empty frame.
  EXPECT_TRUE(encoder->Encode(Bytes(383), 0).data.empty());
  EXPECT_FALSE(encoder->Encode(Bytes(384), 0).data.empty());
  // An odd width and a frame interval of zero are both refused.
  EXPECT_FALSE(CreateVideoEncoder(encoder, {17, 16, 1000, 50, 100'000}, GetParam()));
  EXPECT_FALSE(CreateVideoEncoder(encoder, {16, 16, 1000, 0, 100'000}, GetParam()));
}

TEST(VideoEncoderFactory, OpenH264SkipsFramesOnlyWhenAllowed) {
  for (bool allowed : {false, true}) {
    std::unique_ptr<PlaxVideoEncoderBase> encoder;
    // 80,000 bps at 20 frames per second leaves 500 bytes a frame, which is tight for pictures
    // this grainy.
    ASSERT_TRUE(CreateVideoEncoder(encoder, {320, 240, 1000, 50, 80'000, allowed}, false));
    bool skipped = false;
    for (int i = 0; i < 20; ++i) {
      skipped |= encoder->Encode(numbered_picture(320, 240, i, 60), i * 50).type == Type::kSkipped;
    }
    EXPECT_EQ(skipped, allowed);
  }
}

TEST(VideoEncoderFactory, AFailedSwitchKeepsTheOldEncoder) {
  std::unique_ptr<PlaxVideoEncoderBase> encoder;
  ASSERT_TRUE(CreateVideoEncoder(encoder, kQvga, false));
  ASSERT_TRUE(CreateVideoEncoder(encoder, kQvga, true));
  EXPECT_EQ(encoder->type(), VideoEncoderType::kX264);

  // OpenH264 does not open above its maximum bitrate.
  ASSERT_TRUE(CreateVideoEncoder(encoder, {320, 240, 1000, 50, 7'000'000}, false));
  // The call above still succeeds, because a working encoder remains in place.
  EXPECT_EQ(encoder->type(), VideoEncoderType::kX264);
  ASSERT_TRUE(CreateVideoEncoder(encoder, kQvga, false));
  EXPECT_EQ(encoder->type(), VideoEncoderType::kX264) << "the preference has not changed";
}

TEST(VideoEncoderFactory, FallsBackWhenX264CannotBeLoaded) {
  // Neither a missing file nor a library without the functions will do.
  *X264Load::GetInstance() = X264Load({"libplax-none.so", "libm.so.6"});
  EXPECT_FALSE(X264Load::GetInstance()->loaded());

  std::unique_ptr<PlaxVideoEncoderBase> encoder;
  // A failed EXPECT does not leave the test, so the shared loader is restored below in either
  // case.
  EXPECT_TRUE(CreateVideoEncoder(encoder, kQvga, true));
  *X264Load::GetInstance() = X264Load();
  ASSERT_TRUE(CreateVideoEncoder(encoder, kQvga, true));
  // Even with the default loader back, an unchanged preference brings no new attempt at x264.
  EXPECT_EQ(encoder->type(), VideoEncoderType::kOpenH264);
}

TEST(H264Decoder, GarbageGivesAnErrorAndTheStreamGoesOn) {
  std::unique_ptr<PlaxVideoEncoderBase> encoder;
  ASSERT_TRUE(CreateVideoEncoder(encoder, kQvga, false));
  const Bytes key = encoder->Encode(numbered_picture(320, 240, 9), 0).data;
  FFMpegH264Decoder decoder;
  EXPECT_TRUE(decode(decoder, key).empty()) << "not set up";
  ASSERT_TRUE(decoder.Init());

  Bytes out(320 * 240 * 3 / 2);
  int width = 0;
  int height = 0;
  std::mt19937 random(3);
  for (size_t size : {0, 1, 5, 100, 5000}) {
    Bytes garbage(size);
    std::ranges::generate(garbage, [&] { return static_cast<uint8_t>(random()); });
    // The low five bits of 0x65 are 5, the type of a key frame slice, so the larger garbage looks
    // like the start of a picture.
    if (size > 5) std::ranges::copy(Bytes{0, 0, 0, 1, 0x65}, garbage.begin());
    EXPECT_LT(decoder.Decode(garbage, out, width, height), 0) << size;
  }
  // With one byte too little room the call fails but still reports the size, from which a caller
  // can work out the room needed.
  EXPECT_EQ(decoder.Decode(key, std::span(out).subspan(1), width, height), -1);
  EXPECT_EQ(std::pair(width, height), std::pair(320, 240));
  EXPECT_EQ(read_picture_number(decode(decoder, key), 320, 240), 9);
}

TEST(H264Decoder, AcceptsOnlyEightBit420) {
  const TempFolder folder;
  for (const std::string format : {"yuv420p", "yuvj420p", "yuv444p", "yuv422p", "yuv420p10le"}) {
    // The zerolatency tuning leaves out B-frames, so the decoder need not wait for a second frame.
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48", "-frames", "1", "-pix_fmt", format, "-c:v",
                "libx264", "-tune", "zerolatency", folder / "frame.h264"});
    const std::string frame = read_file(folder / "frame.h264");
    ASSERT_FALSE(frame.empty());
    FFMpegH264Decoder decoder;
    ASSERT_TRUE(decoder.Init());
    // The largest of these pictures takes 64 * 48 * 3 = 9216 bytes, so a refusal is never for lack
    // of room.
    Bytes out(1 << 16);
    int width = 0;
    int height = 0;
    // The ten-bit format is 4:2:0 as well, but its name ends in 10le and it is expected to fail.
    EXPECT_EQ(decoder.Decode(byte_view(frame), out, width, height),
              format.ends_with("420p") ? 64 * 48 * 3 / 2 : -1)
        << format;
  }
}

}  // namespace
}  // namespace plax::test
