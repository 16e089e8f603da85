#pragma once

#include <plax/engine_types.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/singleton.h"
#include "sdk/config/service_settings.h"

namespace plax {

enum class UploadMode {
  kNone = 0,
  kOnRequest = 1,  // The upload hosts are looked up, but a call's end uploads nothing.
  kAfterEachCall = 2,
};

// What the application has told the library about itself.
struct ClientSettings {
  std::string app_key;
  std::string data_folder;  // Ends with '/'.
  int log_level = 5;
  int os_type = 4;
  bool tarsel_sdk = false;
  UploadMode upload_mode = UploadMode::kAfterEachCall;

  // Read at the start of each call.
  Socks5ProxyInfo proxy;
  bool auto_publish_video = true;
  bool auto_subscribe = true;
  VideoSimulcastRes preferred_layer = VideoSimulcastRes::kHigh;
  int simulcast_mode = 1;
};

// The process-wide configuration of the SDK layer. Thread-safe: readers get copies.
class PLAXConfig : public ubrik::Singleton<PLAXConfig> {
 public:
  ClientSettings client() const;
  // `change` runs under the lock and must not call back.
  void UpdateClient(const std::function<void(ClientSettings&)>& change);

  ServiceSettings service() const;
  std::string GetServerUrl(ServerKind kind) const;
  void SetServerUrl(ServerKind kind, std::string url);

  // False, with nothing changed, unless the text is a JSON object that holds a setting.
  bool LoadServerSettings(std::string_view text);
  bool LoadServerSettingsFile(const std::string& path);

  // Takes the JSON of plax_init. False when it is empty.
  bool InitFromJson(std::string_view text);

  // False, with nothing changed, when the key is empty.
  bool ResetInfo(std::string_view app_key, std::string_view server_settings);

  // A host that begins with "plax:" speaks the service's own dialect. Blocks while the host is
  // looked up; without an IPv4 address or a port, calls use no proxy.
  void SetProxy(std::string_view host, uint16_t port, std::string user, std::string password);

 private:
  mutable std::mutex mutex_;
  ClientSettings client_;
  ServiceSettings service_;
};

}  // namespace plax
