// Sound-effect files: WAV and the other formats of libsndfile by content, MP3 by name.
#include <cstddef>
#include <cstdint>

#include "fuzz_file.h"
#include "media/codec/audio/audio_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the reader, as the file's name would.
  const char* suffix = data[0] & 1 ? ".mp3" : ".wav";
  const auto& path = plax::fuzz::write_input_file(data + 1, size - 1, suffix);
  const auto parse = plax::CreateAudioParse(path);
  if (!parse) return 0;
  while (!parse->Read(10).empty()) {
  }
  parse->Seek(parse->GetPosition() / 2);
  (void)parse->GetAllData();
  return 0;
}
