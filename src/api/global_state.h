// The foundation that the call part (plax_init) and the live part (plax_ls_init) stand on: the
// crash handler, the audio-processing plug-in, the singletons' at-exit manager, the device threads,
// the misc thread, the HTTP layer's log, the data folder and the log level. The first part to start
// builds it and the last to end takes it down.
//
// The application calls start-up and clean-up one at a time, never from a library thread.
#pragma once

#include <memory>
#include <string>

namespace plax::api {

enum class LibraryPart { kLive = 0, kCall = 1 };

// False when the part runs already; the foundation is then left as it is.
bool GlobalInit(LibraryPart part, bool debug_log, const std::string& data_folder);
void GlobalCleanup(LibraryPart part);

bool IsStarted(LibraryPart part);
// Either part runs, so the devices and the misc thread are there.
bool IsFoundationBuilt();

// The data folder as the configuration keeps it: the text up to its last '/', searched from the
// end down to the second character; empty when there is none.
std::string CutDataFolder(const std::string& data_folder);

}  // namespace plax::api
