#include "sdk/cloud/file_reports.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/compress.h"
#include "base/crypto/digest.h"
#include "base/file_util.h"
#include "base/sdk_log.h"
#include "platform/http/http_types.h"
#include "sdk/cloud/report_documents.h"
#include "sdk/cloud/report_post.h"
#include "sdk/cloud/upload_manager.h"
#include "sdk/config/plax_config.h"

namespace plax::report {
namespace {

constexpr int64_t kMaxDumpBytes = 10 * 1024 * 1024;

std::string data_folder() {
  return PLAXConfig::GetInstance()->client().data_folder;
}

void attach_logs(HttpMultipart& form) {
  // Not named like the log upload's archive, which may be in flight at this moment.
  const std::string path = data_folder() + "plax_feedback_" + std::to_string(getpid()) + ".zip";
  if (UploadMng::ZipFiles(UploadMng::CollectLogFiles(), path))
    form.AddFilePart("feedback", path, "feedback.zip");
  ubrik::DeleteFile(path);
}

void attach_dump(HttpMultipart& form, const std::string& dump_path) {
  const std::string path = data_folder() + "crash.zip";
  ubrik::DeleteFile(path);
  if (ZipWriter zip(path); !zip) {
    log_error("Zip crash create zip error");
  } else if (zip.AddFile(kCrashDumpName, dump_path) && zip.Close()) {
    form.AddFilePart("crash", path, "crash.zip");
  } else {
    log_error("Zip crash error {0} ", int{errno});
  }
  ubrik::DeleteFile(path);
}

void tell(const ReportCallback& done, const Answer& answer) {
  if (done) done(answer.transferred, answer.code, answer.body);
}

}  // namespace

void DoFeedback(const ReportSession& session, const FeedbackInfo& feedback,
                const ReportCallback& done) {
  HttpMultipart form = FormWith(envelope(session, "feedback", feedback_event(session, feedback)));
  if (feedback.commit_log) attach_logs(form);
  const auto on_answer = [done](const Answer& answer) {
    tell(done, answer);
    if (answer.accepted()) return log_info("post feedback succeed");
    log_error("post feedback failed, {0}, {1}", answer.code, answer.body);
  };
  if (!PostFileReport("feedback", std::move(form), on_answer)) tell(done, {});
}

void DoCrashDump(const ReportSession& session, const ReportCallback& done) {
  const std::string path = data_folder() + kCrashDumpName;
  if (const int64_t size = ubrik::GetFileSize(path); size < 0 || size > kMaxDumpBytes) {
    tell(done, {});
    return log_error("post crash dump failed: filesize limit {0}", size);
  }
  const std::optional<std::string> dump = ubrik::ReadFileToString(path);
  HttpMultipart form = FormWith(
      envelope(session, "crash", crash_event(session, dump ? ubrik::MakeMd5HexDigest(*dump) : "")));
  attach_dump(form, path);
  PostFileReport("crash", std::move(form), [path, done](const Answer& answer) {
    if (answer.transferred || answer.code != kHttpAborted) ubrik::DeleteFile(path);
    tell(done, answer);
    if (answer.accepted()) return log_info("post crash dump succeed");
    log_error("post crash dump failed:Error: {0}, {1}", answer.code, answer.body);
  });
}

}  // namespace plax::report
