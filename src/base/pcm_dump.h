// Raw audio written for diagnosis, into the folder "pcm_dump" of the data folder. Thread-safe;
// failures are silent. Only a real folder of that name is cleared or written: a link or anything
// else that stands there is left as it is, and so is whatever stands in a dump file's place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plax {

inline constexpr char kPcmDumpFolderName[] = "pcm_dump";

// `data_folder` ends in '/', or is empty for the current folder.
void SetPcmDumpFolder(std::string data_folder);

// The number that the dump files of one call have in common; 0 between calls.
void SetPcmDumpStamp(int64_t stamp);

// Leaves the dump folder existing and without regular files; sub-folders, links and the like
// stay. False, clearing nothing, when no real dump folder is there afterwards, when it is not the
// user's alone (another user's, or writable by others), or when others could rename it: when the
// data folder is neither the user's alone nor sticky.
bool ClearPcmDumpFolder();

// Creates or replaces `name` when it is a full path, else "<stamp>_<name>" in the dump folder.
void WritePcmDumpFile(bool full_path, std::string_view name, std::string_view data);

}  // namespace plax
