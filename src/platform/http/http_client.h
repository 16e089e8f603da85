#pragma once

#include <curl/curl.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log_file.h"
#include "platform/http/http_transfer.h"

namespace plax {

// Runs transfers side by side on the one thread that calls Run().
class HttpClient {
 public:
  explicit HttpClient(std::string ca_file);

  // Returns after Stop(), once every transfer has completed.
  void Run();

  // Any thread.
  bool Post(std::unique_ptr<HttpTransfer> transfer);
  void Stop();
  LogFile& log() { return log_; }

  // The transfer whose completion the calling thread is in, or null.
  static const HttpTransfer* completing();

 private:
  void Begin(std::unique_ptr<HttpTransfer> transfer);
  void End(CURL* easy, CURLcode result);
  void Complete(HttpTransfer& transfer, CURLcode result);

  const std::string ca_file_;
  const std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi_;
  std::map<CURL*, std::unique_ptr<HttpTransfer>> running_;
  LogFile log_;

  std::mutex mutex_;
  std::vector<std::unique_ptr<HttpTransfer>> posted_;
  bool stopping_ = false;
};

}  // namespace plax
