#include "sdk/cloud/qst_manager.h"

#include <algorithm>
#include <utility>

#include "base/crypto/digest.h"
#include "base/json.h"
#include "base/sdk_log.h"
#include "base/thread/post_task.h"
#include "sdk/config/plax_config.h"

namespace plax {
namespace {

// These go into a URL and a header as they stand, so they must not be able to end either.
bool is_usable_token(std::string_view text) {
  return !text.empty() && std::ranges::none_of(text, IsControlByte);
}

bool is_usable_name(std::string_view text) {
  return is_usable_token(text) && text.find_first_of("?#") == std::string_view::npos;
}

std::string with_version(const std::string& url) {
  return url.empty() || url.find("?version=") != std::string::npos ? url : url + "?version=1.0";
}

std::string storage_domain() {
  constexpr std::string_view kScheme = "http://";
  const std::string domain = PLAXConfig::GetInstance()->service().storage_domain;
  return domain.starts_with(kScheme) ? domain.substr(kScheme.size()) : domain;
}

void refuse(const UploadData& data) {
  UploadCompletedCallbackParam result;
  result.file_path = data.file_path;
  result.upload_id = data.upload_id;
  if (data.callbacks.completed) data.callbacks.completed(result);
}

}  // namespace

void QstManager::UploadFile(const std::string& path, const std::string& token_json,
                            UploadCallbacks callbacks, File file) {
  const Json::Value token = json::parse(token_json).value_or(Json::Value());
  UploadData data;
  data.file_path = path;
  if (file) data.file = std::make_shared<File>(std::move(file));
  data.bucket = json::get<std::string>(token, "qst_bucket");
  data.object_name = json::get<std::string>(token, "qst_object");
  data.token = json::get<std::string>(token, "qst_header_token");
  data.options_json = token_json;
  data.callbacks = std::move(callbacks);
  if (!is_usable_name(data.bucket) || !is_usable_name(data.object_name) ||
      !is_usable_token(data.token)) {
    return refuse(data);
  }
  data.upload_id = MakeUploadId(path);
  if (!ubrik::PostTask(thread_id::kLink, MakeWeakCallback(&QstManager::DoUploadFile, this, data)))
    refuse(data);
}

std::string QstManager::MakeUploadId(const std::string& path) {
  const std::lock_guard lock(mutex_);
  last_id_time_ms_ = std::max(time_ms_ftime(), last_id_time_ms_ + 1);
  return std::to_string(last_id_time_ms_) + '_' + ubrik::MakeMd5HexDigest(path);
}

void QstManager::DoUploadFile(UploadData data) {
  const std::string host = upload_host();
  if (host.empty()) {
    FetchUploadHost();
    log_error("get upload host empty");
    return refuse(data);
  }
  const std::shared_ptr<HttpManager> http = HttpManager::GetExistingInstance();
  if (!http) return refuse(data);
  data.object_url = "http://" + data.bucket + '.' + storage_domain() + '/' + data.object_name;
  data.block_url = host + '/' + data.bucket + '/' + data.object_name + "?version=1.0";
  log_info("Http upload start {0}", data.upload_id);
  http->DoCheckUploadResource(std::move(data));
}

std::string QstManager::upload_host() const {
  const std::lock_guard lock(mutex_);
  return upload_host_;
}

void QstManager::FetchUploadHost(int attempts, bool force) {
  if (attempts < 1 || (!force && !upload_host().empty())) return;
  std::string url = with_version(PLAXConfig::GetInstance()->service().upload_lookup_server);
  if (const std::lock_guard lock(mutex_); !lookup_url_.empty()) url = lookup_url_;
  if (url.empty()) return;
  log_info("get upload host start");
  HttpManager::DoDownload(
      {.url = url,
       .completed = MakeWeakCallback(&QstManager::OnFetchUploadHost, this, attempts - 1)});
}

void QstManager::OnFetchUploadHost(int attempts_left, const HttpDownloadParam& answer) {
  log_info("get upload host end({0})", answer.status);
  if (answer.status == HttpDownloadParam::kSucceeded && TakeLookupAnswer(answer.body)) return;
  ubrik::PostDelayedTask(thread_id::kLink,
                         MakeWeakCallback(&QstManager::FetchUploadHost, this, attempts_left, false),
                         lookup_retry_delay_);
}

bool QstManager::TakeLookupAnswer(const std::string& body) {
  const std::optional<Json::Value> answer = json::parse_object(body);
  if (!answer) log_info("FetchValueFromJsonString error Key: {0}", "upload");
  const Json::Value root = answer.value_or(Json::Value());
  const std::string next_lookup = json::find_exact<std::string>(root, "lbs").value_or("");
  // The others are alternatives that uploads never fall back on.
  const std::string host = json::exact<std::string>(json::array(root, "upload")[0]).value_or("");

  const std::lock_guard lock(mutex_);
  if (!next_lookup.empty()) lookup_url_ = with_version(next_lookup);
  if (host.empty()) {
    log_warning("get none upload host from lbs : {0}", upload_host_.empty() ? 0 : 1);
    return false;
  }
  upload_host_ = host;
  return true;
}

}  // namespace plax
