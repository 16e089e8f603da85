#pragma once

#include <functional>
#include <string>

#include "base/singleton.h"
#include "base/thread/framework_thread.h"
#include "sdk/cloud/block_upload.h"
#include "sdk/cloud/http_request.h"

namespace plax {

struct HttpDownloadParam {
  static constexpr int kSucceeded = 200;  // Any 2xx answer.
  static constexpr int kFailed = -1;

  int status = kFailed;
  std::string body;
  std::string url;
};

struct DownloadData {
  std::string url;
  HttpHeaders headers = {};
  std::string options_json = {};  // See HttpRequest::SetOptions.
  std::function<void(const HttpDownloadParam&)> completed = {};
};

// Owns the HTTP layer's lifetime, and a thread on which uploads open their files. Thread-safe.
// Results come on the layer's delivery thread.
class HttpManager : public ubrik::Singleton<HttpManager> {
 public:
  HttpManager() { Start(); }
  ~HttpManager() { Shutdown(); }

  // Needed only after Shutdown().
  void Start();
  // Writes the HTTP log "plax_http.log", whose path is `data_folder` followed by that name.
  void OpenLog(const std::string& data_folder);
  // Fails what is in flight, at once. Later requests are refused.
  void Shutdown();

  // Fetches a URL into memory. False, without a result, after Shutdown().
  static bool DoDownload(DownloadData data);
  void DoCheckUploadResource(UploadData data);

 private:
  ubrik::FrameworkThread thread_{"plax_http_thread_helper"};
};

}  // namespace plax
