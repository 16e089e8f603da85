#pragma once

#include <filesystem>
#include <stop_token>

namespace plax {

// Runs noise suppression, echo cancellation and voice detection of its own over a file of 16-bit
// mono PCM, and writes the result in the same format. A last piece of less than 10 ms is dropped.
// False when the rate is no positive multiple of 100, the input is no regular file (a pipe or a
// device could block or never end), a file cannot be read or written, or `stop` was requested;
// `stop` is looked at before the output is opened and between two blocks of 10 ms; what was
// written by then stays.
bool ProcessAudioFile(const std::filesystem::path& input, const std::filesystem::path& output,
                      int rate_hz, std::stop_token stop = {});

// Whether `name`, put after a folder, names something inside that folder: not empty, relative, and
// without a ".." step.
bool StaysInFolder(const std::filesystem::path& name);

}  // namespace plax
