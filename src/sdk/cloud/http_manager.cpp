#include "sdk/cloud/http_manager.h"

#include <utility>

namespace plax {
namespace {

constexpr int kDownloadTimeoutMs = 20'000;

}  // namespace

void HttpManager::Start() {
  thread_.StartWithLoop();
  oru_http_init();
}

void HttpManager::OpenLog(const std::string& data_folder) {
  // The name follows the data folder's text as it stands, so a text without a final '/' puts the
  // log beside that folder, under its last component followed by the name.
  const std::string path = data_folder + "plax_http.log";
  const size_t slash = path.rfind('/');
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  oru_http_init_log(path.substr(0, name_at), path.substr(name_at));
}

void HttpManager::Shutdown() {
  thread_.Stop();
  oru_http_uninit();
}

bool HttpManager::DoDownload(DownloadData data) {
  const auto on_answer = [url = data.url, completed = std::move(data.completed)](
                             bool ok, int code, const std::string& body) {
    const int status =
        IsHttpSuccess(ok, code) ? HttpDownloadParam::kSucceeded : HttpDownloadParam::kFailed;
    if (completed) completed({status, body, url});
  };
  return HttpRequest(data.url, {}, on_answer)
      .AddHeaders(data.headers)
      .SetOptions(data.options_json, kDownloadTimeoutMs)
      .Post();
}

void HttpManager::DoCheckUploadResource(UploadData data) {
  const auto upload = std::make_shared<BlockUpload>(std::move(data));
  if (!thread_.PostTask([upload] { upload->Start(); })) upload->Fail();
}

}  // namespace plax
