/*
 * Checks H.264 QP reading against real encoder output and handmade NAL units. Frames from a real
 * encoder go to H264BitstreamParser and, joined into one stream, to FFmpeg's header trace, and the
 * two lists of QPs must agree. The same frames, cut short and altered, then show that the parser
 * stays in range and recovers. The last test feeds short hex streams to QpStatistics and checks
 * how it keeps state and means per stream.
 */
#include <gmock/gmock.h>

#include <random>
#include <regex>

#include "engine/protocol/video_frame_head.h"
#include "engine/qos/qp_statistics.h"
#include "media/codec/video/video_encoder_factory.h"
#include "support/child_process.h"
#include "support/hex.h"
#include "support/media/test_picture.h"

namespace plax {
namespace {

using test::from_hex;
using ::testing::ElementsAre;
using ::testing::Pair;

// The rate falls halfway, so the QP has to move.
std::vector<Bytes> encode_frames(VideoEncoderType type) {
  std::unique_ptr<PlaxVideoEncoderBase> encoder;
  std::vector<Bytes> frames;
  // CreateVideoEncoder gets the same pointer on each pass, so the new rate at frame 15 goes
  // through the call that made the encoder. A failure ends the loop early, which callers notice by
  // the number of frames.
  for (int i = 0; i < 30; ++i) {
    const VideoEncodeParam param{.width = 320,
                                 .height = 180,
                                 .fps_denominator = 66,
                                 .bitrate_bps = i < 15 ? 900'000 : 90'000};
    if (!CreateVideoEncoder(encoder, param, type == VideoEncoderType::kX264)) break;
    EXPECT_EQ(encoder->type(), type);
    // Puts a key frame in the low-rate half, away from the start of the stream.
    if (i == 20) encoder->ForceKeyFrame();
    Bytes frame = encoder->Encode(test::numbered_picture(320, 180, i, 8), i * 66).data;
    // An encoder may return nothing for a picture, so an index into frames need not equal i.
    if (!frame.empty()) frames.push_back(std::move(frame));
  }
  return frames;
}

// The QP of each frame's last slice, as FFmpeg's header trace has it.
std::vector<int> reference_qps(const std::vector<Bytes>& frames) {
  std::string stream;
  for (const Bytes& frame : frames) stream += text_view(frame);
  const test::TempFolder folder;
  const std::string trace = test::run({"ffmpeg", "-f", "h264", "-i", folder.write("s", stream),
                                       "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"})
                                .output;
  // Group 1 is the field's name and group 2 its value; the run of 0s and 1s between them is the
  // raw bits and is skipped.
  const std::regex field(
      R"((pic_init_qp_minus26|first_mb_in_slice|slice_qp_delta) +[01]+ = (\S+))");
  std::vector<int> qps;
  int initial_qp = 0;
  for (std::sregex_iterator match(trace.begin(), trace.end(), field), end; match != end; ++match) {
    const int value = std::stoi((*match)[2]);
    if ((*match)[1] == "pic_init_qp_minus26") initial_qp = 26 + value;
    // Macroblock 0 opens a new picture, so it adds an entry; later slices of that picture
    // overwrite it, which leaves the last slice's QP. In a slice header this field comes before
    // slice_qp_delta, so back() has an entry by then. Example: a pic_init_qp_minus26 of -3 and a
    // delta of 5 give 23 + 5 = 28.
    if ((*match)[1] == "first_mb_in_slice" && value == 0) qps.push_back(0);
    if ((*match)[1] == "slice_qp_delta") qps.back() = initial_qp + value;
  }
  return qps;
}

class RealEncoder : public ::testing::TestWithParam<VideoEncoderType> {};

TEST_P(RealEncoder, ParserReadsTheSameQpAsFfmpeg) {
  const std::vector<Bytes> frames = encode_frames(GetParam());
  // At most 15 frames come from before the rate drop, so 21 or more include at least six from
  // after it.
  ASSERT_GT(frames.size(), 20u);
  // One parser takes the frames in order, because a slice header can only be read with parameter
  // sets that may have come in an earlier frame.
  H264BitstreamParser parser;
  std::vector<int> qps;
  for (const Bytes& frame : frames) {
    parser.ParseBitstream(frame);
    // H.264 QPs here run from 0 to 51, so -1 makes a frame without a QP differ from FFmpeg's list.
    qps.push_back(parser.last_slice_qp().value_or(-1));
  }
  EXPECT_EQ(qps, reference_qps(frames));
  // Without a real spread, a parser stuck on one value could pass.
  EXPECT_GT(std::ranges::max(qps), std::ranges::min(qps) + 5);
}

TEST_P(RealEncoder, ParserSurvivesCutAndDamagedFrames) {
  const std::vector<Bytes> frames = encode_frames(GetParam());
  H264BitstreamParser parser;
  parser.ParseBitstream(frames.at(0));
  const std::optional<int> first_qp = parser.last_slice_qp();

  // The fixed seed makes a failure repeatable.
  std::mt19937 random(1);
  for (const Bytes& frame : {frames.at(0), frames.at(1)}) {
    // Tries the prefixes from 0 bytes up, at most 900 of them, so a cut falls at each point in the
    // headers.
    for (size_t size = 0; size < std::min<size_t>(frame.size(), 900); ++size) {
      Bytes cut(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(size));
      parser.ParseBitstream(cut);
      // Overwrites one byte among the first 40, where damage is likeliest to hit a header. The
      // check for an empty cut avoids a modulo by zero.
      if (!cut.empty()) cut[random() % std::min<size_t>(size, 40)] = static_cast<uint8_t>(random());
      parser.ParseBitstream(cut);
      // Reading no QP is acceptable here; reading one outside 0 to 51 is not.
      ASSERT_THAT(parser.last_slice_qp().value_or(0),
                  ::testing::AllOf(::testing::Ge(0), ::testing::Le(51)));
    }
  }
  // The intact first frame must read as it did at the start, so no damage may stick in the parser.
  parser.ParseBitstream(frames.at(0));
  EXPECT_EQ(parser.last_slice_qp(), first_qp);
}

INSTANTIATE_TEST_SUITE_P(Encoders, RealEncoder,
                         ::testing::Values(VideoEncoderType::kOpenH264, VideoEncoderType::kX264),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names.
                           return info.param == VideoEncoderType::kX264 ? "X264" : "OpenH264";
                         });

TEST(QpStatistics, KeepsStreamsApartAndStoresNoQpOutOfRange) {
  // Baseline sets with an initial QP of 26, an IDR slice with a delta of 4, and a PPS with 51.
  const std::string sets = "00000001 6742001eda0507e4 00000001 68ce3880";
  const std::string slice = "00000001 65888411";
  const std::string high_pps = "00000001 68ce019620";
  QpStatistics statistics;
  const auto send = [&](const std::string& hex, uint32_t ssrc) {
    statistics.parse_h264_qp(VideoFrameHead{}.wrap(from_hex(hex)), ssrc);
  };
  send(sets + slice, 0x14);
  send(high_pps, 0x11);
  send(slice, 0x14);
  send(high_pps, 0x14);  // 51 + 4
  statistics.parse_h264_qp(Bytes(23), 0x12);

  // The high stream's slices give 26 + 4 = 30. The mean stays 30, so neither the PPS sent on 0x11
  // nor the sum of 55, which is above 51, was counted for it.
  EXPECT_THAT(statistics.take_means_for_statistics(),
              ElementsAre(Pair(VideoSimulcastRes::kHigh, 30), Pair(VideoSimulcastRes::kLow, 51)));
  // Taking the means empties them, but the encoder report keeps a tally of its own and still has
  // 30.
  EXPECT_THAT(statistics.take_means_for_statistics(), ElementsAre());
  EXPECT_EQ(statistics.take_mean_for_encoder_report(0x14), 30u);
}

}  // namespace
}  // namespace plax
