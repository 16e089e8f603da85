#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

namespace plax {

// Runs noise suppression, echo cancellation and voice detection of its own over a file of 16-bit
// mono PCM, and writes the result in the same format to `output_name` below `output_folder`, the
// data folder. A last piece of less than 10 ms is dropped.
// False when the rate is no positive multiple of 100, the input is no regular file (a pipe or a
// device could block or never end), the output name leaves the folder or is taken by something
// that is no regular file (a link is not followed, a FIFO not waited for, and either stays), a file
// cannot be read or written, or `stop` was requested; `stop` is looked at before the output is
// opened and between two blocks of 10 ms; what was written by then stays.
bool ProcessAudioFile(const std::filesystem::path& input, const std::string& output_folder,
                      const std::string& output_name, int rate_hz, std::stop_token stop = {});

}  // namespace plax
