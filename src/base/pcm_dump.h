// Raw audio written for diagnosis. Thread-safe; failures are silent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plax {

// `folder` ends in '/'.
void SetPcmDumpFolder(std::string folder);

// The number that the dump files of one call have in common; 0 between calls.
void SetPcmDumpStamp(int64_t stamp);

// Leaves the dump folder existing and without files. Sub-folders stay.
void ClearPcmDumpFolder();

// Creates or replaces `name` when it is a full path, else "<stamp>_<name>" in the dump folder.
void WritePcmDumpFile(bool full_path, std::string_view name, std::string_view data);

}  // namespace plax
