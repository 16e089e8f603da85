// Object storage: the look-up of the upload host, the block upload, and the log server that is told
// where a call's logs lie. Objects are kept in memory.
#pragma once

#include <json/value.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "service/channel_service.h"
#include "service/environment.h"

namespace plax::service {

// Thread-safe.
class ObjectStorage {
 public:
  static constexpr char kLookupPath[] = "/lbs";
  static constexpr char kUploadPath[] = "/storage";
  static constexpr char kLogAddressPath[] = "/plax/uploadSdkLog.action";
  static constexpr char kDomain[] = "storage.plax.invalid";
  static constexpr char kLogBucket[] = "logs";

  ObjectStorage(Environment& environment, ChannelService& channels);

  // The JSON with which a client may upload this object, and no other.
  static Json::Value upload_token(const std::string& bucket, const std::string& object_name);

  // From now on channel answers ask for the client's logs, as "<cid>-<uid>.zip" in kLogBucket.
  void ask_for_logs();

  // Nothing until its last block has arrived.
  std::optional<std::string> object(const std::string& bucket,
                                    const std::string& object_name) const;

 private:
  struct Upload {
    std::string key;
    std::string bytes;
  };

  HttpResponse store_block(const HttpRequest& request);

  ChannelService& channels_;
  mutable std::mutex mutex_;
  std::map<std::string, Upload> uploads_;       // By context.
  std::map<std::string, std::string> objects_;  // By "bucket/name".
  int uploads_begun_ = 0;
};

}  // namespace plax::service
