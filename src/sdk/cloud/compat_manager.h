#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/singleton.h"
#include "base/time_util.h"
#include "base/weak_callback.h"
#include "sdk/cloud/compat_key_table.h"

namespace plax {

struct CompatClientInfo {
  int client_type = 4;
  int client = 4;  // The "os_type" of the library's configuration.
  std::string sdk_version;
  std::string os;
  std::string manufacturer;
  std::string model;
};

// Keeps the service's compatibility document: fetched on the link thread, cached in the data folder
// and refreshed when a call starts and it has grown old. Thread-safe.
class CompatMng : public ubrik::Singleton<CompatMng>, public ubrik::SupportWeakCallback {
 public:
  ~CompatMng() override { RevokeWeakCallbacks(); }

  // Describes this client and machine, and writes the machine's details to the log.
  static CompatClientInfo BuildDeviceDescription();

  // Loads the cache and schedules the first request. `data_folder` ends in '/'.
  void Init(CompatClientInfo info, const std::string& data_folder,
            ubrik::TimeDelta first_request_delay = std::chrono::seconds(2));

  // Asks again if the last accepted answer is a day old, or 15 minutes while "extra" is in use,
  // unless a refresh that it asked for has not been answered yet.
  bool CheckRefresh();

  // The switches for a call that starts now. Notes whether "extra" was among them.
  CompatKeyTable KeysForCall(bool grey_channel);

  std::string GetCompatText() const;
  std::string GetCompatId() const;
  CompatClientInfo GetClientInfo() const;

 private:
  void RequestCompat();
  void OnCompatResponse(int handle, bool ok, int code, const std::string& body);
  // Once the request is answered, or cannot go out.
  void EndRefresh();

  mutable std::mutex mutex_;
  CompatClientInfo client_;
  std::string data_folder_;  // holds the cache
  std::string text_;
  std::string etag_;
  std::optional<int64_t> accepted_at_ms_;
  bool extra_applied_ = false;
  // From a refresh's post to its answer: every call start checks, and without an accepted answer
  // each would otherwise send a request of its own.
  bool refresh_asked_ = false;
};

}  // namespace plax
