/*
 * Turns calls from any thread into tasks that build a report and post it. Login and device reports
 * repeat by posting themselves to the link thread again after a delay, and the timeout report goes
 * round the same way, one detection address at a time. Answers arrive on the HTTP layer's thread
 * and come back through weak closures, which the destructor revokes. `mutex_` guards the session,
 * the call counter, the detector, the delays and the pending flag. SetSessionInfo() has to come
 * before the reports of a call, and ReportConnectInfo() ends the session.
 */
#include "sdk/cloud/report_manager.h"

#include <fcntl.h>

#include <algorithm>
#include <cinttypes>
#include <utility>

#include "base/crypto/digest.h"
#include "base/file_beneath.h"
#include "base/sdk_log.h"
#include "base/string_util.h"
#include "base/thread/post_task.h"
#include "sdk/cloud/report_documents.h"
#include "sdk/cloud/report_post.h"
#include "sdk/config/plax_config.h"

namespace plax {
namespace {

using report::Answer;

constexpr int kLoginAttempts = 3;
constexpr int kOsTypeWithoutEventTrack = 5;
constexpr char kDetectionParameters[] = "{\"time\":5000,\"type\":0}\n";

ClientSettings client() {
  return PLAXConfig::GetInstance()->client();
}

// For the reports that get one attempt; `failure_line` takes the code and the answer.
void send_once(const ReportSession& session, const char* name, Json::Value event,
               const char* failure_line) {
  // `name` is both the event's key and the name in the log. The handler keeps `failure_line` as a
  // bare pointer until the answer comes, so it must be a string literal or live as long. When
  // nothing can be sent, the report is dropped.
  report::PostReport(name, report::envelope(session, name, std::move(event)),
                     [failure_line](const Answer& answer) {
                       if (!answer.accepted()) log_error(failure_line, answer.code, answer.body);
                     });
}

}  // namespace

void ReportMng::SetNetDetector(NetDetector detector) {
  const std::lock_guard lock(mutex_);
  // After the swap the old detector sits in the parameter, which is destroyed after the lock is
  // released. Whatever its destruction runs does not meet a held mutex.
  detector_.swap(detector);
}

void ReportMng::SetRetryDelays(RetryDelays delays) {
  const std::lock_guard lock(mutex_);
  retry_delays_ = delays;
}

void ReportMng::SetSessionInfo(uint64_t uid, uint64_t cid) {
  // The time is part of the seed so that a later call with the same two ids gets another session
  // id.
  const std::string seed =
      ubrik::StringPrintf("%" PRId64 ":%" PRId64 ":%" PRId64, static_cast<int64_t>(uid),
                          static_cast<int64_t>(cid), time_ms_ftime());
  const std::lock_guard lock(mutex_);
  // If either id is 0 the session id stays empty, and envelope() then leaves its key out.
  session_ = {uid, cid, uid != 0 && cid != 0 ? ubrik::MakeMd5HexDigest(seed) : ""};
  // Tells calls apart even when their ids are equal; ReportConnectInfo() compares it before it
  // clears the session.
  ++calls_started_;
}

void ReportMng::ReportDeviceInfo() {
  {
    // A report that is still being repeated sends the device as it is at its next attempt.
    const std::lock_guard lock(mutex_);
    if (device_info_pending_) return;
    device_info_pending_ = true;
  }
  // A dropped task would leave the flag set and block later starts, so it is cleared here. The
  // lock must be released by now, because EndDeviceInfo() takes the same mutex, which is not
  // recursive.
  if (!PostToLinkThread([this] { SendDeviceInfo(); })) EndDeviceInfo();
}

void ReportMng::SendDeviceInfo() {
  const std::shared_ptr<CompatMng> compat = CompatMng::GetInstance();
  const Json::Value event =
      report::device_event(compat->GetClientInfo(), compat->GetCompatId(), client().app_key);
  const bool sent = report::PostReport(
      "device info", report::envelope(session(), "deviceinfo", event),
      MakeWeakClosure([this](const Answer& answer) {
        if (answer.accepted()) {
          EndDeviceInfo();
          return log_info("post deviceinfo report succeed");
        }
        log_error("post deviceinfo report failed:Error: {0}, {1}", answer.code, answer.body);
        // The flag stays set through the delay, so one chain of attempts runs at a time. There is
        // no limit on their number.
        if (!PostToLinkThread([this] { SendDeviceInfo(); }, retry_delays().device_info)) {
          EndDeviceInfo();
        }
      }));
  // No answer will come to repeat it or to end it.
  if (!sent) EndDeviceInfo();
}

void ReportMng::EndDeviceInfo() {
  const std::lock_guard lock(mutex_);
  device_info_pending_ = false;
}

void ReportMng::DoLoginReport(ConnectCommonInfo info) {
  PostToLinkThread([this, info = std::move(info)] { SendLogin(info, kLoginAttempts); });
}

void ReportMng::SendLogin(const ConnectCommonInfo& info, int attempts) {
  log_info("do post login report cid:{0}, retry num {1}", info.cid, attempts);
  // The result is not used: an attempt that cannot be sent gets no answer, and so no repeat
  // either.
  report::PostReport("login", report::envelope(session(), "login", report::login_event(info)),
                     MakeWeakClosure([this, info, attempts](const Answer& answer) {
                       if (answer.accepted()) return log_info("post login report succeed");
                       log_error("post login report failed:Error: {0}, {1}", answer.code,
                                 answer.body);
                       // `attempts` counts the current one too: 3, 2, 1 and then the end, with at
                       // most two delays between them.
                       if (attempts <= 1) return;
                       PostToLinkThread([this, info, attempts] { SendLogin(info, attempts - 1); },
                                        retry_delays().login);
                     }));
}

void ReportMng::ReportRxTxInfo(RxTxInfo info) {
  PostToLinkThread([info = std::move(info)] {
    report::PostRxtxInfo(
        report::BuildRxtxJson(info, CompatMng::GetInstance()->GetCompatId(), client().app_key));
  });
}

void ReportMng::ReportFuncPtInfo(std::vector<FuncPtInfo> changes) {
  // The session is the one that is current when the task runs, not when the caller reported.
  PostToLinkThread([this, changes = std::move(changes)] {
    log_info("do post function point statistic report, size {0}", changes.size());
    send_once(session(), "function", report::function_event(changes),
              "post function point statistic report failed:Error: {0}, {1}");
  });
}

void ReportMng::PostFuncStatisticInfo(std::string document) {
  if (document.empty() || client().os_type == kOsTypeWithoutEventTrack) return;
  PostToLinkThread([document = std::move(document)] { report::PostEventTrack(document); });
}

void ReportMng::ReportConnectInfo(ConnectCommonInfo info) {
  // The next call may have started by the time the link thread gets to this.
  const std::lock_guard lock(mutex_);
  // The session and the call number are copied under one lock, so they belong to the same call.
  PostToLinkThread([this, info = std::move(info), ended = session_, call = calls_started_] {
    if (info.code == LoginResInfo::kTimeout) {
      DoTimeoutReport(info, {});
    } else if (info.code == LoginResInfo::kOk) {
      send_once(ended, "quality", report::quality_event(info),
                "post quality report info fail, {0}, {1}");
    }
    const std::lock_guard clearing(mutex_);
    // If the ended call was number 1 and SetSessionInfo() has since made it 2, the new session
    // must stay. Login codes other than success and timeout send nothing but still get here.
    if (calls_started_ == call) session_ = {};
  });
}

// Each pass probes the first address that has no result yet, and its answer posts the next pass.
// Three different addresses take three probes, and the fourth pass sends the report. An address
// listed twice is probed once.
void ReportMng::DoTimeoutReport(const ConnectCommonInfo& info, Detections detections) {
  std::unique_lock lock(mutex_);
  // Copied under the lock but called without it, so that a detector which calls back into this
  // class does not deadlock.
  const NetDetector detector = detector_;
  lock.unlock();

  const auto next = std::ranges::find_if(
      info.detect_addrs, [&](const std::string& address) { return !detections.contains(address); });
  if (!detector || next == info.detect_addrs.end()) {
    return send_once(session(), "timeout", report::timeout_event(info, detections),
                     "post timeout report info fail, {0}, {1}");
  }
  detector(
      *next, kDetectionParameters,
      MakeWeakClosure([this, info, detections, address = *next](const std::string& result) mutable {
        // Even an empty result is stored, since the entry is what moves the next pass on to
        // another address.
        detections[address] = result;
        PostToLinkThread([this, info, detections] { DoTimeoutReport(info, detections); });
      }));
}

void ReportMng::PostFeedback(FeedbackInfo feedback, ReportCallback done) {
  // Taken on the caller's thread, so the feedback keeps its call even if that ends before the misc
  // thread gets to it.
  const ReportSession rated = session();
  log_info("post feedback:uid-{0} cid-{1} commitlog-{2}", rated.uid, rated.cid,
           feedback.commit_log);
  // `done` is copied into the task, not moved, because it is still needed below if the task is
  // refused.
  const bool posted = ubrik::PostTask(
      thread_id::kMisc, std::bind_front(report::DoFeedback, rated, std::move(feedback), done));
  if (!posted && done) done(false, 0, "");
}

void ReportMng::ReportCrashDump(ReportCallback done) {
  // Only a regular file is a dump: what else stands in its place is neither read nor removed.
  if (!OpenFileBeneath(client().data_folder, kCrashDumpName, O_RDONLY)) return;
  const ReportSession current = session();
  log_info("post crash dump:uid-{0},cid-{1}", current.uid, current.cid);
  ubrik::PostTask(thread_id::kMisc, std::bind_front(report::DoCrashDump, current, std::move(done)));
}

ReportSession ReportMng::session() const {
  const std::lock_guard lock(mutex_);
  return session_;
}

ReportMng::RetryDelays ReportMng::retry_delays() const {
  const std::lock_guard lock(mutex_);
  return retry_delays_;
}

bool ReportMng::PostToLinkThread(std::function<void()> task, ubrik::TimeDelta delay) {
  // The wrapping here is what lets the tasks capture a plain `this`.
  return ubrik::PostDelayedTask(thread_id::kLink, MakeWeakClosure(std::move(task)), delay);
}

}  // namespace plax
