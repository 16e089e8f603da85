#include "sdk/config/service_settings.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/json.h"
#include "base/string_util.h"

namespace plax {
namespace {

struct TextSetting {
  std::string_view key;
  std::string ServiceSettings::*field;
};

// The first eight are in the order of ServerKind.
constexpr TextSetting kTextSettings[] = {
    {"plax_server", &ServiceSettings::plax_server},
    {"upload_log_server", &ServiceSettings::upload_log_server},
    {"kibana_server", &ServiceSettings::kibana_server},
    {"statistic_server", &ServiceSettings::statistic_server},
    {"report_global_server", &ServiceSettings::report_global_server},
    {"plax_roomserver", &ServiceSettings::plax_roomserver},
    {"netdetect_server", &ServiceSettings::netdetect_server},
    {"compat_server", &ServiceSettings::compat_server},
    {"upload_lookup_server", &ServiceSettings::upload_lookup_server},
    {"storage_domain", &ServiceSettings::storage_domain},
    {"live_push_server", &ServiceSettings::live_push_server},
    {"live_push_test_server", &ServiceSettings::live_push_test_server},
    {"live_report_server", &ServiceSettings::live_report_server},
    {"live_push_domain", &ServiceSettings::live_push_domain},
    {"live_default_host", &ServiceSettings::live_default_host},
    {"live_test_host", &ServiceSettings::live_test_host},
    {"relay_public_key", &ServiceSettings::relay_public_key},
    {"default_media_key", &ServiceSettings::default_media_key},
    {"live_public_key", &ServiceSettings::live_public_key},
    {"live_check_text", &ServiceSettings::live_check_text},
    {"id_store_key", &ServiceSettings::id_store_key},
};

// Judged by name, so that a secret that the application keeps in the same file is caught too.
bool is_secret(std::string name) {
  constexpr std::array kMarks = {"key", "token", "mask", "check_text", "secret", "password"};
  ubrik::LowerString(name);
  return std::ranges::any_of(
      kMarks, [&](const char* mark) { return name.find(mark) != std::string::npos; });
}

void mask_in_place(Json::Value& value) {
  for (auto member = value.begin(); member != value.end(); ++member) {
    if (value.isObject() && is_secret(member.name())) {
      *member = "***";
    } else {
      mask_in_place(*member);
    }
  }
}

}  // namespace

bool ServiceSettings::apply(const Json::Value& object) {
  bool changed = false;
  const auto take = [&]<typename T>(std::string_view key, T& field) {
    if (auto value = json::find_exact<T>(object, key)) {
      field = std::move(*value);
      changed = true;
    }
  };
  for (const auto& [key, field] : kTextSettings) take(key, this->*field);
  take("signalling_mask", signalling_mask);
  return changed;
}

std::string& ServiceSettings::url(ServerKind kind) {
  return this->*kTextSettings[static_cast<size_t>(kind)].field;
}

std::string mask_secrets(const Json::Value& settings) {
  Json::Value masked = settings;
  mask_in_place(masked);
  return json::compact(masked);
}

}  // namespace plax
