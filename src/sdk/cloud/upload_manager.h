#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/singleton.h"
#include "base/weak_callback.h"
#include "sdk/cloud/block_upload.h"

namespace plax {

// Sends the library's logs to the service after a call whose channel answer asked for them: zips
// them on the misc thread, uploads the archive, and tells the log server where it lies.
// Thread-safe.
class UploadMng : public ubrik::Singleton<UploadMng>, public ubrik::SupportWeakCallback {
 public:
  ~UploadMng() override { RevokeWeakCallbacks(); }

  // Keeps the channel answer's "logtrace" object for the end of the call. False, and the earlier
  // one stays, when it lacks a complete "tokenInfo".
  bool RefreshLogUploadToken(const std::string& token_json);
  // Uses up the kept token, if there is one.
  void UploadPendingLog();
  void UploadLog(const std::string& token_json);

  // Set by the library's clean-up: nothing more is sent.
  void set_closing(bool closing) { closing_ = closing; }

  // The names of the log files that are regular files in `folder`, the data folder.
  static std::vector<std::string> CollectLogFiles(const std::string& folder);
  // Zips the regular files `names` of `folder` into `archive_name` there, which must not exist
  // yet. A file that cannot be added is logged and skipped. The archive as it was written, open for
  // reading; none when no archive was written. Whatever stands at its name later is never read.
  static File ZipFiles(const std::string& folder, const std::vector<std::string>& names,
                       const std::string& archive_name);

 private:
  struct UploadLogInfo {
    int64_t cid = 0;
    int64_t uid = 0;
    std::string device_id;
    std::string storage_token_json;
    std::string post_url;
  };

  static std::optional<UploadLogInfo> ParseUploadLogInfo(const std::string& token_json);
  void ZipLog(const UploadLogInfo& info);
  void OnUploadLog(const UploadLogInfo& info, const std::string& archive_name,
                   const UploadCompletedCallbackParam& result);
  void PostLogUrl(const std::string& url, int retries);

  std::atomic<bool> closing_ = false;
  std::mutex mutex_;
  std::string pending_token_;
};

}  // namespace plax
