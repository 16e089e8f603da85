#include "sdk/cloud/file_reports.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/compress.h"
#include "base/crypto/digest.h"
#include "base/file_beneath.h"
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

// A temporary archive in the data folder, read into the form through the descriptor that wrote
// it, and removed. What stands in its place and is no regular file stays, and then no archive is
// made.
void attach_archive(HttpMultipart& form, const std::string& part_name, const std::string& name,
                    File archive, const std::string& file_name) {
  const std::optional<std::string> content =
      archive.seek(0) ? archive.read() : std::optional<std::string>();
  form.AddFilePart(part_name, content.value_or(""), file_name);
  RemoveFileBeneath(data_folder(), name);
}

void attach_logs(HttpMultipart& form) {
  // Not named like the log upload's archive, which may be in flight at this moment.
  const std::string name = "plax_feedback_" + std::to_string(getpid()) + ".zip";
  const std::string folder = data_folder();
  RemoveFileBeneath(folder, name);
  if (File archive = UploadMng::ZipFiles(folder, UploadMng::CollectLogFiles(folder), name)) {
    attach_archive(form, "feedback", name, std::move(archive), "feedback.zip");
  }
}

void attach_dump(HttpMultipart& form, File& dump) {
  constexpr char kArchiveName[] = "crash.zip";
  const std::string folder = data_folder();
  RemoveFileBeneath(folder, kArchiveName);
  if (ZipWriter zip(OpenFileBeneath(folder, kArchiveName, O_RDWR | O_CREAT | O_EXCL)); !zip) {
    log_error("Zip crash create zip error");
  } else if (zip.AddFile(kCrashDumpName, dump) && zip.Close()) {
    attach_archive(form, "crash", kArchiveName, zip.TakeArchive(), kArchiveName);
  } else {
    log_error("Zip crash error {0} ", int{errno});
    RemoveFileBeneath(folder, kArchiveName);
  }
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
  const std::string folder = data_folder();
  File dump = OpenFileBeneath(folder, kCrashDumpName, O_RDONLY);
  if (const int64_t size = dump.size(); size < 0 || size > kMaxDumpBytes) {
    tell(done, {});
    return log_error("post crash dump failed: filesize limit {0}", size);
  }
  const std::optional<std::string> content = dump.read();
  HttpMultipart form = FormWith(envelope(
      session, "crash", crash_event(session, content ? ubrik::MakeMd5HexDigest(*content) : "")));
  attach_dump(form, dump);
  PostFileReport("crash", std::move(form), [folder, done](const Answer& answer) {
    if (answer.transferred || answer.code != kHttpAborted)
      RemoveFileBeneath(folder, kCrashDumpName);
    tell(done, answer);
    if (answer.accepted()) return log_info("post crash dump succeed");
    log_error("post crash dump failed:Error: {0}, {1}", answer.code, answer.body);
  });
}

}  // namespace plax::report
