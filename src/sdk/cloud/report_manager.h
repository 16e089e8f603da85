#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/singleton.h"
#include "base/time_util.h"
#include "base/weak_callback.h"
#include "sdk/cloud/call_statistics.h"
#include "sdk/cloud/file_reports.h"
#include "sdk/cloud/report_records.h"

namespace plax {

// Sends statistics and diagnostic reports to the service. Any thread may call, and none waits: the
// work is posted to the link thread, or to the misc thread when it involves files.
class ReportMng : public ubrik::Singleton<ReportMng>, public ubrik::SupportWeakCallback {
 public:
  // Probes `address` and calls `done` once, on any thread, with the result as JSON.
  using NetDetector =
      std::function<void(const std::string& address, const std::string& parameters_json,
                         std::function<void(const std::string& result_json)> done)>;
  struct RetryDelays {
    ubrik::TimeDelta login = std::chrono::seconds(15);
    ubrik::TimeDelta device_info = std::chrono::minutes(2);
  };

  ~ReportMng() override { RevokeWeakCallbacks(); }

  // Without a detector, the report of a timed-out login has no detection results.
  void SetNetDetector(NetDetector detector);
  void SetRetryDelays(RetryDelays delays);

  // At the start of a call.
  void SetSessionInfo(uint64_t uid, uint64_t cid);

  // At the library's start. Repeated until the service accepts it or an attempt cannot be sent;
  // a start meanwhile adds nothing.
  void ReportDeviceInfo();
  // When the login result has come. Up to three attempts.
  void DoLoginReport(ConnectCommonInfo info);
  void ReportRxTxInfo(RxTxInfo info);
  void ReportFuncPtInfo(std::vector<FuncPtInfo> changes);
  // The document of EventTrackStatistic.
  void PostFuncStatisticInfo(std::string document);
  // At the end of a call: its quality, or why its login timed out. Ends the session.
  void ReportConnectInfo(ConnectCommonInfo info);

  // `done` is called exactly once, with (false, 0, "") when nothing could be sent.
  void PostFeedback(FeedbackInfo feedback, ReportCallback done);
  // Does nothing when there is no dump.
  void ReportCrashDump(ReportCallback done = {});

 private:
  using Detections = std::map<std::string, std::string>;

  ReportSession session() const;
  RetryDelays retry_delays() const;
  // False, and the task is dropped, while the link thread does not run.
  bool PostToLinkThread(std::function<void()> task, ubrik::TimeDelta delay = {});

  void SendDeviceInfo();
  // The attempts are over: accepted, or with no answer to wait for. The next start reports again.
  void EndDeviceInfo();
  void SendLogin(const ConnectCommonInfo& info, int attempts);
  void DoTimeoutReport(const ConnectCommonInfo& info, Detections detections);

  mutable std::mutex mutex_;
  ReportSession session_;
  uint64_t calls_started_ = 0;
  // From a start until the service accepts the device, or an attempt cannot be sent.
  bool device_info_pending_ = false;
  NetDetector detector_;
  RetryDelays retry_delays_;
};

}  // namespace plax
