// The watermark of a live stream: a PNG file that the application names.
//
// Mutated bytes rarely get past a PNG's checksums and its zlib stream, so the mutator works chunk
// by chunk and writes the checksums again; it changes the header's fields, and inflates the picture
// data, mutates it and deflates it again. The decoder is not instrumented: what it made of an input
// (its error, the colour type, depth and interlacing) is turned into coverage here, so that inputs
// that reach further into it are kept.
#include <lodepng.h>
#include <stdlib.h>
#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_file.h"
#include "sdk/live/video_composer.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::array<uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

struct Chunk {
  std::string type;
  Bytes body;
};

uint32_t read32(const uint8_t* at) {
  return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

void put32(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

bool split(const uint8_t* data, size_t size, std::vector<Chunk>& chunks) {
  if (size < kSignature.size() || std::memcmp(data, kSignature.data(), kSignature.size()) != 0) {
    return false;
  }
  for (size_t at = kSignature.size(); at + 12 <= size;) {
    const uint32_t length = read32(data + at);
    if (length > size - at - 12) return false;
    chunks.push_back({std::string(reinterpret_cast<const char*>(data + at + 4), 4),
                      Bytes(data + at + 8, data + at + 8 + length)});
    at += 12 + length;
  }
  return !chunks.empty();
}

Bytes join(const std::vector<Chunk>& chunks) {
  Bytes out(kSignature.begin(), kSignature.end());
  for (const Chunk& chunk : chunks) {
    put32(out, uint32_t(chunk.body.size()));
    const size_t type_at = out.size();
    out.insert(out.end(), chunk.type.begin(), chunk.type.end());
    out.insert(out.end(), chunk.body.begin(), chunk.body.end());
    put32(out, uint32_t(crc32(0, out.data() + type_at, uInt(out.size() - type_at))));
  }
  return out;
}

// Runs libFuzzer's own mutations on `bytes`, with room to grow.
void mutate(Bytes& bytes, size_t room) {
  const size_t size = bytes.size();
  bytes.resize(size + room);
  bytes.resize(LLVMFuzzerMutate(bytes.data(), size, bytes.size()));
}

void mutate_header(Chunk& header, unsigned seed) {
  if (header.body.size() != 13) header.body.resize(13);
  constexpr uint8_t kDepths[] = {1, 2, 4, 8, 16};
  constexpr uint8_t kColourTypes[] = {0, 2, 3, 4, 6};
  switch (seed % 4) {
    case 0: {  // A side of a few pixels to a few thousand.
      const uint32_t side = 1u + (seed >> 4) % (seed & 8 ? 64 : 5000);
      const size_t at = seed & 4 ? 0 : 4;
      header.body[at] = 0;
      header.body[at + 1] = 0;
      header.body[at + 2] = uint8_t(side >> 8);
      header.body[at + 3] = uint8_t(side);
      break;
    }
    case 1:
      header.body[8] = kDepths[(seed >> 2) % 5];
      break;
    case 2:
      header.body[9] = kColourTypes[(seed >> 2) % 5];
      break;
    default:
      header.body[12] ^= 1;  // Interlaced or not.
      break;
  }
}

Bytes inflated(const Bytes& deflated) {
  Bytes out(4096);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return {};
  stream.next_in = const_cast<Bytef*>(deflated.data());
  stream.avail_in = uInt(deflated.size());
  int result = Z_OK;
  while (result == Z_OK && out.size() <= (1u << 22)) {
    stream.next_out = out.data() + stream.total_out;
    stream.avail_out = uInt(out.size() - stream.total_out);
    result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_OK && stream.avail_out == 0) out.resize(out.size() * 2);
    if (result == Z_OK && stream.avail_in == 0) break;
  }
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

Bytes deflated(const Bytes& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  Bytes out(size);
  if (compress(out.data(), &size, raw.data(), uLong(raw.size())) != Z_OK) return {};
  out.resize(size);
  return out;
}

// The picture data inflated, mutated and deflated into one chunk where the first was.
void mutate_picture_data(std::vector<Chunk>& chunks, size_t max_size) {
  Bytes all;
  size_t first = chunks.size();
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].type != "IDAT") continue;
    if (first == chunks.size()) first = i;
    all.insert(all.end(), chunks[i].body.begin(), chunks[i].body.end());
  }
  if (first == chunks.size()) return;
  Bytes raw = inflated(all);
  mutate(raw, std::min<size_t>(max_size, 4096));
  Chunk data{"IDAT", deflated(raw)};
  std::vector<Chunk> out;
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (i == first) out.push_back(std::move(data));
    if (chunks[i].type != "IDAT") out.push_back(std::move(chunks[i]));
  }
  chunks = std::move(out);
}

void mutate_chunks(std::vector<Chunk>& chunks, unsigned seed, size_t max_size) {
  const size_t which = (seed >> 8) % chunks.size();
  switch (seed % 6) {
    case 0:
      if (chunks[0].type == "IHDR") mutate_header(chunks[0], seed >> 3);
      break;
    case 1:
    case 2:
      mutate_picture_data(chunks, max_size);
      break;
    case 3:
      mutate(chunks[which].body, 64);
      break;
    case 4:  // Another of one, or one less.
      if (seed & 8) {
        chunks.insert(chunks.begin() + long(which), chunks[which]);
      } else if (chunks.size() > 1) {
        chunks.erase(chunks.begin() + long(which));
      }
      break;
    default: {  // A palette or transparency of its own, where the decoder looks for one.
      static const char* const kTypes[] = {"PLTE", "tRNS", "bKGD", "gAMA", "iCCP", "zTXt"};
      Chunk added{kTypes[(seed >> 3) % 6], Bytes((seed >> 6) % 800)};
      for (size_t i = 0; i < added.body.size(); ++i) added.body[i] = uint8_t(seed * (i + 1));
      chunks.insert(chunks.begin() + long(std::min<size_t>(1, chunks.size())), std::move(added));
      break;
    }
  }
}

// One distinct function per value, and so one distinct piece of coverage.
template <int kKind, unsigned kValue>
[[gnu::noinline]] void reached() {
  asm volatile("");
}

template <int kKind, unsigned... kValues>
void note(unsigned value, std::integer_sequence<unsigned, kValues...>) {
  ((value == kValues ? reached<kKind, kValues>() : void()), ...);
}

void note_what_the_decoder_made_of(const uint8_t* data, size_t size) {
  unsigned width = 0;
  unsigned height = 0;
  LodePNGState state;
  lodepng_state_init(&state);
  const unsigned header_error = lodepng_inspect(&width, &height, &state, data, size);
  if (header_error == 0) {
    note<0>(state.info_png.color.colortype * 32 + state.info_png.color.bitdepth,
            std::make_integer_sequence<unsigned, 224>());
    note<1>(state.info_png.interlace_method, std::make_integer_sequence<unsigned, 2>());
  }
  lodepng_state_cleanup(&state);
  if (header_error != 0) {
    note<2>(header_error, std::make_integer_sequence<unsigned, 128>());
    return;
  }
  // No larger than the watermark decodes.
  if (width > plax_livestream::kMaxWaterMarkWidth ||
      height > plax_livestream::kMaxWaterMarkHeight) {
    return;
  }
  unsigned char* rgba = nullptr;
  const unsigned error = lodepng_decode32(&rgba, &width, &height, data, size);
  free(rgba);
  note<3>(error, std::make_integer_sequence<unsigned, 128>());
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned seed) {
  std::vector<Chunk> chunks;
  if (seed % 8 == 0 || !split(data, size, chunks)) return LLVMFuzzerMutate(data, size, max_size);
  mutate_chunks(chunks, seed / 8, max_size);
  const Bytes out = join(chunks);
  if (out.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& path = plax::fuzz::write_input_file(data, size, ".png");
  plax_livestream::WaterMark mark;
  mark.Set(path.string(), 0, 0);
  if (const auto* picture = mark.Get()) {
    (void)(picture->data.size() + mark.alpha().size());
  }
  note_what_the_decoder_made_of(data, size);
  return 0;
}
