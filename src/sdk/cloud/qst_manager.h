#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/singleton.h"
#include "base/time_util.h"
#include "base/weak_callback.h"
#include "sdk/cloud/http_manager.h"

namespace plax {

// Uploads local files to the service's object storage. Thread-safe.
class QstManager : public ubrik::Singleton<QstManager>, public ubrik::SupportWeakCallback {
 public:
  static constexpr int kLookupAttempts = 3;

  ~QstManager() override { RevokeWeakCallbacks(); }

  // `token_json` holds "qst_bucket", "qst_object" and "qst_header_token", and may hold the options
  // of HttpRequest::SetOptions. A bad token fails on the caller's thread. While no upload host is
  // known the upload fails too, and a look-up is started for the next one. An open `file` is read
  // in place of opening `path`, which then only names it.
  void UploadFile(const std::string& path, const std::string& token_json, UploadCallbacks callbacks,
                  File file = {});

  // Asks where to upload, unless that is known and `force` is not set.
  void FetchUploadHost(int attempts = kLookupAttempts, bool force = false);

  void set_lookup_retry_delay(ubrik::TimeDelta delay) { lookup_retry_delay_ = delay; }
  // Empty until a look-up has succeeded.
  std::string upload_host() const;

 private:
  std::string MakeUploadId(const std::string& path);
  void DoUploadFile(UploadData data);
  void OnFetchUploadHost(int attempts_left, const HttpDownloadParam& answer);
  bool TakeLookupAnswer(const std::string& body);

  std::atomic<ubrik::TimeDelta> lookup_retry_delay_{std::chrono::seconds(100)};

  mutable std::mutex mutex_;
  std::string upload_host_;
  std::string lookup_url_;  // As named by the last answer.
  int64_t last_id_time_ms_ = 0;
};

}  // namespace plax
