#include "sdk/config/plax_config.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <utility>

#include "base/file_util.h"
#include "base/json.h"
#include "base/sdk_log.h"

namespace plax {
namespace {

// "a.b.c.d:port", or empty.
std::string resolve_proxy(const std::string& host, uint16_t port) {
  if (host.empty() || port == 0) return {};
  addrinfo wanted{};
  wanted.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &wanted, &found) != 0) return {};
  char dotted[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, dotted,
            sizeof dotted);
  freeaddrinfo(found);
  return std::string(dotted) + ":" + std::to_string(port);
}

}  // namespace

ClientSettings PLAXConfig::client() const {
  const std::lock_guard lock(mutex_);
  return client_;
}

void PLAXConfig::UpdateClient(const std::function<void(ClientSettings&)>& change) {
  const std::lock_guard lock(mutex_);
  change(client_);
}

ServiceSettings PLAXConfig::service() const {
  const std::lock_guard lock(mutex_);
  return service_;
}

std::string PLAXConfig::GetServerUrl(ServerKind kind) const {
  return service().url(kind);
}

void PLAXConfig::SetServerUrl(ServerKind kind, std::string url) {
  const std::lock_guard lock(mutex_);
  service_.url(kind) = std::move(url);
}

bool PLAXConfig::LoadServerSettings(std::string_view text) {
  const auto settings = json::parse_object(text);
  if (!settings) return false;
  std::string id_store_key;
  {
    const std::lock_guard lock(mutex_);
    if (!service_.apply(*settings)) return false;
    id_store_key = service_.id_store_key;
  }
  // The machine identifier lies below the configuration, so it is told rather than asks.
  SetMachineIdStoreKey(std::move(id_store_key));
  log_info("reset server succeded \r\n{0}", mask_secrets(*settings));
  return true;
}

bool PLAXConfig::LoadServerSettingsFile(const std::string& path) {
  return LoadServerSettings(ubrik::ReadFileToString(path).value_or(""));
}

bool PLAXConfig::InitFromJson(std::string_view text) {
  if (text.empty()) return false;
  const auto init = json::parse_object(text);
  if (!init) return true;
  UpdateClient([&](ClientSettings& client) {
    client.tarsel_sdk = json::get<bool>(*init, "tarsel_sdk");
    if (client.tarsel_sdk) client.upload_mode = UploadMode::kNone;
    client.os_type = json::find_exact<int>(*init, "os_type").value_or(client.os_type);
  });
  if (LoadServerSettingsFile(json::get<std::string>(*init, "server_setting_path"))) {
    log_info("reset server succeded---init step");
  }
  return true;
}

bool PLAXConfig::ResetInfo(std::string_view app_key, std::string_view server_settings) {
  if (app_key.empty()) return false;
  UpdateClient([&](ClientSettings& client) { client.app_key = app_key; });
  LoadServerSettings(server_settings);
  return true;
}

void PLAXConfig::SetProxy(std::string_view host, uint16_t port, std::string user,
                          std::string password) {
  constexpr std::string_view kDialectMark = "plax:";
  const bool dialect = host.starts_with(kDialectMark);
  if (dialect) host.remove_prefix(kDialectMark.size());
  const Socks5ProxyInfo proxy{dialect ? "socks10" : "socks5",
                              resolve_proxy(std::string(host), port), std::move(user),
                              std::move(password)};
  UpdateClient([&](ClientSettings& client) { client.proxy = proxy; });
  log_info("SetProxy {0}, {1} ( {2} ):{3}", proxy.type, host, proxy.address, port);
}

}  // namespace plax
