// The upload of one file to object storage, a block at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/file.h"

namespace plax {

struct UploadProgressCallbackParam {
  int64_t uploaded_bytes = 0;  // As confirmed by the service.
  int64_t total_bytes = 0;
  std::string upload_id;
};

struct UploadSpeedCallbackParam {
  int64_t bytes_per_s = 0;
  std::string upload_id;
};

// Of the block in flight.
struct UploadTransferInfoCallbackParam {
  int64_t sent_bytes = 0;
  int64_t block_bytes = 0;
  std::string upload_id;
};

struct UploadCompletedCallbackParam {
  // Of the last answer, or the HTTP layer's error; 0 when there was none. Never 2xx after a
  // failure.
  int code = 0;
  bool ok = false;
  std::string token;
  std::string bucket;
  std::string object_name;
  std::string upload_context;
  std::string file_path;
  std::string upload_id;
  std::string object_url;  // Empty after a failure.
  std::string response_body;
  int64_t uploaded_bytes = 0;
};

// Any may be empty. `completed` is called exactly once, and last.
struct UploadCallbacks {
  std::function<void(const UploadProgressCallbackParam&)> progress = {};
  std::function<void(const UploadCompletedCallbackParam&)> completed = {};
  std::function<void(const UploadSpeedCallbackParam&)> speed = {};
  std::function<void(const UploadTransferInfoCallbackParam&)> transfer = {};
};

struct UploadData {
  std::string file_path;
  // When set, the file that is read, from its start, in place of opening `file_path`, which then
  // only names it. Shared only so that the data can be copied on its way.
  std::shared_ptr<File> file;
  std::string upload_id;
  std::string bucket;
  std::string object_name;
  std::string token;
  std::string block_url;  // Already has a query.
  std::string object_url;
  std::string options_json;  // See HttpRequest::SetOptions.
  UploadCallbacks callbacks;
};

// Kept alive by its request in flight. Its steps never overlap: each block is read when the answer
// to the one before has come, on the HTTP layer's thread. A failed block ends the upload.
class BlockUpload : public std::enable_shared_from_this<BlockUpload> {
 public:
  static constexpr size_t kBlockBytes = 204'800;

  explicit BlockUpload(UploadData data);

  void Start();
  // Ends an upload that could not be started.
  void Fail() { Finish(false, 0, {}); }

 private:
  void SendNextBlock();
  void OnBlockAnswered(size_t block_bytes, bool last, bool ok, int code, const std::string& body);
  bool AcceptAnswer(bool ok, int code, const std::string& body);
  void ReportProgress() const;
  void Finish(bool ok, int code, const std::string& body);

  const UploadData data_;
  File file_;
  int64_t file_bytes_ = 0;
  int64_t offset_ = 0;
  std::string context_;
};

}  // namespace plax
