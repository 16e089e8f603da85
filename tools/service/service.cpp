#include "service/service.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/file_util.h"
#include "base/json.h"
#include "service/relay_key.h"

namespace plax::service {
namespace {

Options checked(Options options) {
  if (!is_ip_port_text(options.host + ":1") || options.host == "0.0.0.0") {
    throw std::runtime_error("not an IPv4 address that clients can call: " + options.host);
  }
  if (options.relay_count < 1 || options.relay_port + options.relay_count > 65'536) {
    throw std::runtime_error("no room for that number of relay ports");
  }
  return options;
}

}  // namespace

Service::Service(Options options) : options_(checked(std::move(options))) {
  settings_["relay_public_key"] = make_relay_public_key();
  push_urls_.set_servers({live_.address().to_string()});
  if (!thread_.start_loop()) throw std::runtime_error("cannot start a thread");
}

Service::~Service() {
  http_.stop();
  thread_.stop();
}

void Service::write_settings(const std::filesystem::path& path) const {
  const std::filesystem::path partial = path.string() + ".partial";
  if (ubrik::WriteFile(partial, json::styled(settings_))) {
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    if (!error) return;
  }
  ubrik::DeleteFile(partial);
  throw std::runtime_error("cannot write " + path.string());
}

}  // namespace plax::service
