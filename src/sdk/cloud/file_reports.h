// The two reports that carry an archive. They do file work, so they run on the misc thread.
#pragma once

#include <functional>
#include <string>

#include "sdk/cloud/report_records.h"

namespace plax {

// `transferred` only says that an answer came; the service accepted the report if `code` is 200.
using ReportCallback = std::function<void(bool transferred, int code, const std::string& answer)>;

// What the crash handler leaves in the data folder.
inline constexpr char kCrashDumpName[] = "velmora_plax.dmp";

namespace report {

// `done` is called exactly once.
void DoFeedback(const ReportSession& session, const FeedbackInfo& feedback,
                const ReportCallback& done);
// The dump gets one attempt, and is deleted whatever its outcome. It stays when it is too large,
// when there is no report server, and when the library is cleaned up first.
void DoCrashDump(const ReportSession& session, const ReportCallback& done);

}  // namespace report
}  // namespace plax
