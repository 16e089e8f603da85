#include "sdk/cloud/compat_manager.h"

#include <memory>
#include <utility>

#include "base/clock.h"
#include "base/file_beneath.h"
#include "base/json.h"
#include "base/machine/firmware_info.h"
#include "base/sdk_log.h"
#include "base/string_util.h"
#include "base/system_info.h"
#include "base/thread/post_task.h"
#include "base/version.h"
#include "sdk/cloud/http_request.h"
#include "sdk/config/plax_config.h"

namespace plax {
namespace {

constexpr char kCacheName[] = "compat_data";  // in the data folder
constexpr int kRequestTimeoutMs = 15'000;
constexpr int64_t kRefreshPeriodMs = 86'400'000;
constexpr int64_t kExtraRefreshPeriodMs = 900'000;

// With its leading blank, as it is sent back.
std::string etag_of(std::string_view head) {
  constexpr std::string_view kName = "\nETag:";
  const size_t name = head.find(kName);
  if (name == std::string_view::npos) return {};
  head.remove_prefix(name + kName.size());
  const std::string_view value = head.substr(0, head.find_first_of("\r\n"));
  return std::string(ubrik::TrimWhitespace(value).empty() ? "" : value);
}

std::string query_of(const CompatClientInfo& client) {
  std::string query =
      "?clientType=" + std::to_string(client.client_type) + "&sdkVersion=" + client.sdk_version;
  if (!client.os.empty()) query += "&os=" + UrlEncode(client.os);
  query += "&client=" + std::to_string(client.client);
  if (const std::string device = client.manufacturer + client.model; !device.empty()) {
    query += "&device=" + UrlEncode(device);
  }
  return query;
}

std::string describe_processors() {
  const ProcessorType type = GetProcessorTypeName();
  std::string text = ubrik::StringPrintf("cpu:%s, num:%d", type.name.c_str(), type.count);
  const std::vector<CpuInfo> processors = GetCpuNamesAndSpeeds();
  for (int index = 0; index < type.count; ++index) {
    const CpuInfo cpu = size_t(index) < processors.size() ? processors[size_t(index)] : CpuInfo{};
    text += ubrik::StringPrintf("\n>%d:%uMHz %s", index, cpu.mhz, cpu.name.c_str());
  }
  return text;
}

}  // namespace

CompatClientInfo CompatMng::BuildDeviceDescription() {
  const SystemInfoRecord firmware = LoadSystemInfo();
  log_info("bios info:{0}", firmware.bios);
  log_info("Manufacturer:{0} \tProduct Name:{1}", firmware.manufacturer, firmware.product_name);
  log_info("serial number:{0}", firmware.serial_number);
  log_info("uuid:{0}", firmware.uuid);
  log_info("os:{0}", GetOsVersionName());
  log_info(describe_processors());
  log_info("total phys {0} MB", GetMemoryInfo().total_kb * 1024 / 1'000'000);
  return {.client = PLAXConfig::GetInstance()->client().os_type,
          .sdk_version = kSdkShortVersion,
          .os = GetOsVersionName(),
          .manufacturer = firmware.manufacturer,
          .model = firmware.product_name};
}

void CompatMng::Init(CompatClientInfo info, const std::string& data_folder,
                     ubrik::TimeDelta first_request_delay) {
  const std::lock_guard lock(mutex_);
  refresh_asked_ = false;  // An answer that the last clean-up cut off never comes.
  client_ = std::move(info);
  data_folder_ = data_folder;
  if (std::string cached = ReadFileBeneath(data_folder_, kCacheName).value_or("");
      !cached.empty()) {
    log_info("load local compat {0}", cached);
    text_ = std::move(cached);
  }
  ubrik::PostDelayedTask(thread_id::kLink, MakeWeakCallback(&CompatMng::RequestCompat, this),
                         first_request_delay);
}

bool CompatMng::CheckRefresh() {
  const std::lock_guard lock(mutex_);
  const int64_t period_ms = extra_applied_ ? kExtraRefreshPeriodMs : kRefreshPeriodMs;
  if (refresh_asked_ || (accepted_at_ms_ && now_ms() <= *accepted_at_ms_ + period_ms)) return false;
  refresh_asked_ =
      ubrik::PostTask(thread_id::kLink, MakeWeakCallback(&CompatMng::RequestCompat, this));
  return refresh_asked_;
}

CompatKeyTable CompatMng::KeysForCall(bool grey_channel) {
  const std::lock_guard lock(mutex_);
  const CompatKeyTable table = CompatKeyTable::FromDocument(text_, grey_channel);
  extra_applied_ = table.extra_applied;
  return table;
}

std::string CompatMng::GetCompatText() const {
  const std::lock_guard lock(mutex_);
  return text_;
}

std::string CompatMng::GetCompatId() const {
  const CompatClientInfo info = GetClientInfo();
  return std::to_string(info.client) + '#' + info.manufacturer + info.model + '#' + info.os;
}

CompatClientInfo CompatMng::GetClientInfo() const {
  const std::lock_guard lock(mutex_);
  return client_;
}

void CompatMng::RequestCompat() {
  const std::shared_ptr<PLAXConfig> config = PLAXConfig::GetInstance();
  std::string url = config->GetServerUrl(ServerKind::kCompat);
  if (url.empty()) {
    EndRefresh();
    return log_info("request compat url empty");
  }
  url += query_of(GetClientInfo());
  const std::string app_key = config->client().app_key;
  log_info("request compat url {0}{1}", url, app_key.empty() ? "" : "&appKey=***");
  if (!app_key.empty()) url += "&appKey=" + EscapeQueryValue(app_key);

  const auto handle = std::make_shared<int>();
  HttpRequest request(url, {},
                      MakeWeakClosure([this, handle](bool ok, int code, const std::string& body) {
                        OnCompatResponse(*handle, ok, code, body);
                      }));
  *handle = request.handle();
  // The service reads "ETag" and not "If-None-Match", and answers 200 either way.
  if (const std::lock_guard lock(mutex_); !etag_.empty()) request.AddHeader("ETag", etag_);
  if (!request.SetTimeout(kRequestTimeoutMs).Post()) EndRefresh();
}

void CompatMng::EndRefresh() {
  const std::lock_guard lock(mutex_);
  refresh_asked_ = false;
}

void CompatMng::OnCompatResponse(int handle, bool ok, int code, const std::string& body) {
  EndRefresh();
  if (ok && code == 200 && json::parse_object(body)) {
    const std::string etag = etag_of(oru_http_get_response_head(handle));
    const std::lock_guard lock(mutex_);
    accepted_at_ms_ = now_ms();
    if (!etag.empty() && std::exchange(etag_, etag) == etag) {
      return log_info("request compat cb same etag {0}", etag);
    }
    text_ = body;
    WriteFileBeneath(data_folder_, kCacheName, body);
  }
  log_info("request compat cb {0}-{1}, {2}", ok, code, body);
}

}  // namespace plax
