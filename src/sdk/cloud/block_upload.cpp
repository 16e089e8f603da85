#include "sdk/cloud/block_upload.h"

#include <fcntl.h>

#include <utility>

#include "base/json.h"
#include "base/sdk_log.h"
#include "base/string_util.h"
#include "sdk/cloud/http_request.h"

namespace plax {
namespace {

constexpr int kBlockTimeoutMs = 30'000;

}  // namespace

BlockUpload::BlockUpload(UploadData data) : data_(std::move(data)) {}

void BlockUpload::Start() {
  if (data_.file) {
    file_ = std::move(*data_.file);
    if (!file_.seek(0)) file_ = {};
  } else {
    // Without O_NONBLOCK, a named pipe would hold the thread in open().
    file_ = File(data_.file_path, O_RDONLY | O_NONBLOCK);
  }
  file_bytes_ = file_.size();
  if (file_bytes_ < 0) {
    log_error("[HttpManager::DoCheckUploadResource] invalid file handle, file_path:{0}",
              data_.file_path);
    return Fail();
  }
  SendNextBlock();
}

void BlockUpload::SendNextBlock() {
  std::optional<std::string> block = file_.read(kBlockBytes);
  if (!block) {
    log_error("[HttpManager::DoCheckUploadResource] read file error, file_path:{0}",
              data_.file_path);
    return Fail();
  }
  const size_t size = block->size();
  const bool last = size < kBlockBytes || offset_ + std::ssize(*block) >= file_bytes_;

  std::string url = data_.block_url;
  if (!context_.empty()) url += "&context=" + EscapeQueryValue(context_);
  url += "&offset=" + std::to_string(offset_) + (last ? "&complete=true" : "&complete=false");

  HttpRequest request(
      std::move(url), std::move(*block),
      std::bind_front(&BlockUpload::OnBlockAnswered, shared_from_this(), size, last));
  request.AddHeader("x-qst-token", data_.token)
      .AsPost("application/octet-stream")
      .AddHeader("Expect", "")
      .SetOptions(data_.options_json, kBlockTimeoutMs);
  if (data_.callbacks.speed) {
    request.OnSpeed([this](double upload_bytes_per_s, double) {
      data_.callbacks.speed({static_cast<int64_t>(upload_bytes_per_s), data_.upload_id});
    });
  }
  if (data_.callbacks.transfer) {
    request.OnTransfer([this](const HttpByteCounts& counts) {
      data_.callbacks.transfer({static_cast<int64_t>(counts.uploaded),
                                static_cast<int64_t>(counts.upload_total), data_.upload_id});
    });
  }
  if (!request.Post()) Fail();
}

void BlockUpload::OnBlockAnswered(size_t block_bytes, bool last, bool ok, int code,
                                  const std::string& body) {
  if (!AcceptAnswer(ok, code, body)) return Finish(false, IsHttpSuccess(ok, code) ? 0 : code, body);
  offset_ += static_cast<int64_t>(block_bytes);
  ReportProgress();
  if (!last) return SendNextBlock();
  ReportProgress();  // Callers count on seeing the full size twice.
  Finish(true, code, body);
}

bool BlockUpload::AcceptAnswer(bool ok, int code, const std::string& body) {
  // A refusal may quote the token that it refuses.
  const auto without_token = [this](std::string text) {
    ubrik::StringReplaceAll(data_.token, "***", text);
    return text;
  };
  if (!ok) {
    log_error("[HttpManager::OnCacheUploadBlockCompleted] error");
    return false;
  }
  const std::optional<Json::Value> answer = json::parse_object(body);
  std::string refusal;
  if (!answer || !json::read(*answer, "errMsg", refusal)) {
    log_error("[HttpManager::OnCacheUploadBlockCompleted] Json parse error! content({0}):{1}", code,
              without_token(body));
    return false;
  }
  if (!refusal.empty() || !IsHttpSuccess(ok, code)) {
    log_error("[HttpManager::OnCacheUploadBlockCompleted] error info:({0}){1}", code,
              without_token(refusal));
    return false;
  }
  if (context_.empty()) context_ = json::get<std::string>(*answer, "context");
  return true;
}

void BlockUpload::ReportProgress() const {
  if (data_.callbacks.progress) data_.callbacks.progress({offset_, file_bytes_, data_.upload_id});
}

void BlockUpload::Finish(bool ok, int code, const std::string& body) {
  file_ = {};
  if (!data_.callbacks.completed) return;
  data_.callbacks.completed({.code = code,
                             .ok = ok,
                             .token = data_.token,
                             .bucket = data_.bucket,
                             .object_name = data_.object_name,
                             .upload_context = context_,
                             .file_path = data_.file_path,
                             .upload_id = data_.upload_id,
                             .object_url = ok ? data_.object_url : "",
                             .response_body = body,
                             .uploaded_bytes = offset_});
}

}  // namespace plax
