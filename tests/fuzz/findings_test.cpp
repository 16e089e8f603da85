// Inputs that the fuzz targets found to crash, hang or exhaust memory, each kept as a case, and
// what must still work beside it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "media/codec/audio/audio_parse.h"
#include "sdk/live/video_composer.h"
#include "support/sanitizer.h"
#include "support/temp_folder.h"

namespace plax {
namespace {

using Bytes = std::vector<uint8_t>;

void append_chunk(Bytes& file, const char* id, const Bytes& body) {
  file.insert(file.end(), id, id + 4);
  for (int shift = 0; shift < 32; shift += 8) file.push_back(uint8_t(body.size() >> shift));
  file.insert(file.end(), body.begin(), body.end());
  if (body.size() % 2) file.push_back(0);
}

std::filesystem::path write(const test::TempFolder& folder, const char* name, const Bytes& bytes) {
  return folder.write(name, std::string(bytes.begin(), bytes.end()));
}

// A "LIST" chunk whose entry claims more than the list holds, or that claims more than the file
// holds behind an ID3 tag, sent libsndfile into an endless loop while it opened the file
// (sound_file target, two timeouts).
TEST(FuzzFindings, ASoundFileWhoseListRunsPastItsEndIsRefused) {
  const Bytes truncated = {
      0x49, 0x44, 0x33, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x23, 0x54, 0x53, 0x45, 0x00, 0x0a,
      0x53, 0x0f, 0x00, 0x03, 0x00, 0x00, 0x4c, 0x61, 0x76, 0x66, 0x35, 0x02, 0x00, 0x39, 0x2e,
      0x32, 0x3b, 0x2e, 0x31, 0xd3, 0xd3, 0xd3, 0xd3, 0xd3, 0xd3, 0xd3, 0xd3, 0xd3, 0xd3, 0x00,
      0x52, 0x49, 0x46, 0x46, 0xc6, 0x0c, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6d, 0x74,
      0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x3e,
      0x02, 0x00, 0x7d, 0x00, 0x10, 0x00, 0x4c, 0x49, 0x53, 0x54, 0x1a, 0x00, 0x07,
  };
  const Bytes found = {
      0x52, 0x49, 0x46, 0x46, 0xc6, 0x0c, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6d, 0x74,
      0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x80, 0x3e, 0x00, 0x00, 0xf6, 0x5b,
      0xe3, 0xa5, 0x9b, 0xc4, 0x20, 0x00, 0x4c, 0x49, 0x53, 0x54, 0x1a, 0x00, 0x00, 0x00, 0x49,
      0x53, 0x46, 0x54, 0x0e, 0x00, 0x00, 0x00, 0xb4, 0xce, 0xc7, 0xd1, 0xc6, 0x37, 0x2e, 0x31,
      0x30, 0x30, 0x00, 0x64, 0x61, 0x74, 0x61, 0x80, 0x0c, 0xff, 0xf7, 0xff, 0xff, 0xff, 0xff,
      0xff, 0x00, 0x64, 0x61, 0x74, 0x61, 0x80, 0x0c, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0xff, 0x7f, 0xf2, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f,
      0xf2, 0xfe, 0xff, 0xff, 0x0f, 0x39, 0xf1, 0x64, 0xf0, 0x05, 0xf0,
  };
  test::TempFolder folder;
  EXPECT_EQ(CreateAudioParse(write(folder, "found.wav", found)), nullptr);
  EXPECT_EQ(CreateAudioParse(write(folder, "truncated.wav", truncated)), nullptr);

  // A well-formed list, with an entry of odd length and its pad byte, is read as before.
  const Bytes fmt = {1, 0, 1, 0, 0x80, 0x3e, 0, 0, 0, 0x7d, 0, 0, 2, 0, 16, 0};
  Bytes list = {'I', 'N', 'F', 'O'};
  append_chunk(list, "ISFT", {'p', 'l', 'a', 'x', 0});
  Bytes riff = {'W', 'A', 'V', 'E'};
  append_chunk(riff, "fmt ", fmt);
  append_chunk(riff, "LIST", list);
  append_chunk(riff, "data", Bytes(3200));
  Bytes file;
  append_chunk(file, "RIFF", riff);
  const auto parse = CreateAudioParse(write(folder, "good.wav", file));
  ASSERT_NE(parse, nullptr);
  EXPECT_EQ(parse->sample_rate(), 16000);
  EXPECT_EQ(parse->GetAllData().size(), 1600u);
}

void append_png_chunk(Bytes& file, const char* type, const Bytes& body) {
  for (int shift = 24; shift >= 0; shift -= 8) file.push_back(uint8_t(body.size() >> shift));
  const size_t type_at = file.size();
  file.insert(file.end(), type, type + 4);
  file.insert(file.end(), body.begin(), body.end());
  const uLong crc = crc32(0, file.data() + type_at, uInt(file.size() - type_at));
  for (int shift = 24; shift >= 0; shift -= 8) file.push_back(uint8_t(crc >> shift));
}

// A grey PNG of `width` by `height` whose rows are all black: a few bytes for a large picture.
Bytes black_png(uint32_t width, uint32_t height, uint8_t depth, bool interlaced = false) {
  Bytes header;
  for (const uint32_t side : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(uint8_t(side >> shift));
  }
  header.insert(header.end(), {depth, 0, 0, 0, uint8_t(interlaced)});
  const size_t row = 1 + (size_t(width) * depth + 7) / 8;  // with its filter byte
  const Bytes rows(interlaced ? 64 : row * height);
  uLongf size = compressBound(uLong(rows.size()));
  Bytes data(size);
  compress(data.data(), &size, rows.data(), uLong(rows.size()));
  data.resize(size);
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  append_png_chunk(file, "IHDR", header);
  append_png_chunk(file, "IDAT", data);
  append_png_chunk(file, "IEND", {});
  return file;
}

// Sanitizers add shadow memory for what the test itself builds; the unmended decoder took 400 MB.
constexpr long kWatermarkGrowthLimitKb = (test::kSanitized ? 160 : 64) * 1024;

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A watermark's header that claimed 637534232 by 16 pixels made the decoder reserve room for that
// (png_file target, out of memory); one of 8000 by 8000 in 10 kB of file took 400 MB. Larger than
// any picture it could be drawn on, such a PNG is now refused from its header.
TEST(FuzzFindings, AWatermarkLargerThanAnySendPictureIsRefusedBeforeDecoding) {
  test::TempFolder folder;
  // The files are made first, so that only what reading them takes is measured.
  std::vector<std::filesystem::path> files;
  for (const auto& [width, height, depth, interlaced] :
       {std::tuple{637534232u, 16u, 8, true}, std::tuple{8000u, 8000u, 1, false},
        std::tuple{1920u, 16u, 8, false}, std::tuple{16u, 1080u, 8, false}}) {
    const std::string name = std::to_string(width) + "x" + std::to_string(height) + ".png";
    files.push_back(
        write(folder, name.c_str(), black_png(width, height, uint8_t(depth), interlaced)));
  }
  const long peak_before = peak_rss_kb();
  for (const auto& file : files) {
    plax_livestream::WaterMark mark;
    mark.Set(file.string(), 0, 0);
    EXPECT_EQ(mark.Get(), nullptr) << file.filename();
  }
  EXPECT_LT(peak_rss_kb() - peak_before, kWatermarkGrowthLimitKb);

  // The largest that fits on the largest send picture is decoded as before.
  plax_livestream::WaterMark mark;
  mark.Set(write(folder, "largest.png", black_png(1919, 1079, 8)).string(), 0, 0);
  const auto* picture = mark.Get();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width, 1918);
  EXPECT_EQ(picture->height, 1078);
}

}  // namespace
}  // namespace plax
