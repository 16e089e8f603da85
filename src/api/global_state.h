// The foundation that the call part (plax_init) and the live part (plax_ls_init) stand on: the
// crash handler, the audio-processing plug-in, the singletons' at-exit manager, the device threads,
// the misc thread, the HTTP layer's log, the data folder and the log level. The first part to start
// builds it and the last to end takes it down.
//
// Start-ups and clean-ups run one at a time, each whole, whichever application threads call them
// at once; never from a library thread, which a clean-up would wait for.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace plax::api {

enum class LibraryPart { kLive = 0, kCall = 1 };

// False when the part runs already; the foundation is then left as it is. Otherwise `start_part`
// starts the part's own manager on the foundation, before any other start-up or clean-up may run.
bool GlobalInit(LibraryPart part, bool debug_log, const std::string& data_folder,
                const std::function<void()>& start_part);
void GlobalCleanup(LibraryPart part);

bool IsStarted(LibraryPart part);
// Either part runs, so the devices and the misc thread are there.
bool IsFoundationBuilt();

// The data folder as the configuration keeps it: the text up to its last '/', searched from the
// end down to the second character; empty when there is none.
std::string CutDataFolder(const std::string& data_folder);

}  // namespace plax::api
