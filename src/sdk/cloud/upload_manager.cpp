#include "sdk/cloud/upload_manager.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <utility>

#include "base/compress.h"
#include "base/file_beneath.h"
#include "base/file_util.h"
#include "base/json.h"
#include "base/sdk_log.h"
#include "base/string_util.h"
#include "base/thread/post_task.h"
#include "sdk/cloud/qst_manager.h"
#include "sdk/config/plax_config.h"

namespace plax {
namespace {

constexpr std::array kLogFileNames = {"plax_chat_session.log", "plax_chat_session_ex.log",
                                      "plax_net_detect.log", "plax_vchat.log", "plax_vchat_ex.log"};
constexpr int kPostRetries = 2;
constexpr int kPostTimeoutMs = 10'000;

// Named by the time, or a later second where something stands in that name's place, such as the
// archive of the call before, which may still be being uploaded.
std::string unused_archive_name(const std::filesystem::path& folder) {
  for (int64_t ms = time_ms_ftime();; ms += 1000) {
    const ubrik::LocalTime t =
        ubrik::Time(ubrik::Time::kUnixEpochUs + ms * 1000).ToLocalTimeStruct();
    std::string name = ubrik::StringPrintf("plax_zip_%04d%02d%02d_%02d%02d%02d.zip", t.year,
                                           t.month, t.day_of_month, t.hour, t.minute, t.second);
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder / name, error))) {
      return name;
    }
  }
}

// Ids above 2^63 keep their bits.
int64_t read_id(const Json::Value& root, std::string_view key) {
  return json::get<int64_t>(root, key, static_cast<int64_t>(json::get<uint64_t>(root, key)));
}

}  // namespace

std::optional<UploadMng::UploadLogInfo> UploadMng::ParseUploadLogInfo(
    const std::string& token_json) {
  const Json::Value root = json::parse_object(token_json).value_or(Json::Value());
  const Json::Value& token_info = json::member(root, "tokenInfo");
  if (!token_info.isObject()) {
    log_error("upload log logtrace parse err {0}", mask_secrets(root));
    return std::nullopt;
  }
  Json::Value storage_token;
  for (const auto& [from, to] : {std::pair{"bucket", "qst_bucket"},
                                 {"objectName", "qst_object"},
                                 {"token", "qst_header_token"}}) {
    const std::string text = json::get<std::string>(token_info, from);
    if (text.empty()) {
      log_error("upload log tokeninfo parse err {0}", mask_secrets(root));
      return std::nullopt;
    }
    storage_token[to] = text;
  }
  return UploadLogInfo{.cid = read_id(root, "cid"),
                       .uid = read_id(root, "uid"),
                       .device_id = json::get<std::string>(root, "deviceid"),
                       .storage_token_json = json::compact(storage_token),
                       .post_url = PLAXConfig::GetInstance()->GetServerUrl(ServerKind::kUploadLog)};
}

bool UploadMng::RefreshLogUploadToken(const std::string& token_json) {
  const bool usable = ParseUploadLogInfo(token_json).has_value();
  log_info("refresh log upload token info ret {0}", usable);
  const std::lock_guard lock(mutex_);
  if (usable) pending_token_ = token_json;
  return usable;
}

void UploadMng::UploadPendingLog() {
  std::unique_lock lock(mutex_);
  const std::string token_json = std::exchange(pending_token_, {});
  lock.unlock();
  if (!token_json.empty()) UploadLog(token_json);
}

void UploadMng::UploadLog(const std::string& token_json) {
  log_info("upload log");
  const std::optional<UploadLogInfo> info = ParseUploadLogInfo(token_json);
  if (!info) return;
  if (info->post_url.empty()) return log_error("upload log url is empty");
  ubrik::PostTask(thread_id::kMisc, MakeWeakCallback(&UploadMng::ZipLog, this, *info));
}

std::vector<std::string> UploadMng::CollectLogFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const char* name : kLogFileNames) {
    if (OpenFileBeneath(folder, name, O_RDONLY)) names.emplace_back(name);
  }
  return names;
}

File UploadMng::ZipFiles(const std::string& folder, const std::vector<std::string>& names,
                         const std::string& archive_name) {
  ZipWriter zip(OpenFileBeneath(folder, archive_name, O_RDWR | O_CREAT | O_EXCL));
  if (!zip) return {};
  for (const std::string& name : names) {
    File source = OpenFileBeneath(folder, name, O_RDONLY);
    if (!zip.AddFile(name, source)) log_error("Zip error {0}, {1} ", int{errno}, folder + name);
  }
  if (File archive = zip.Close() ? zip.TakeArchive() : File(); archive.seek(0)) return archive;
  RemoveFileBeneath(folder, archive_name);
  return {};
}

void UploadMng::ZipLog(const UploadLogInfo& info) {
  log_info("zip log");
  const std::string folder = PLAXConfig::GetInstance()->client().data_folder;
  const std::string archive_name = unused_archive_name(folder);
  File archive = ZipFiles(folder, CollectLogFiles(folder), archive_name);
  if (!archive || closing_) return;
  // Read through the descriptor that wrote it: the name may stand for something else by now.
  QstManager::GetInstance()->UploadFile(
      folder + archive_name, info.storage_token_json,
      {.completed = MakeWeakCallback(&UploadMng::OnUploadLog, this, info, archive_name)},
      std::move(archive));
}

void UploadMng::OnUploadLog(const UploadLogInfo& info, const std::string& archive_name,
                            const UploadCompletedCallbackParam& result) {
  if (closing_) return;
  log_info("upload log cb {0}, {1}", result.code, result.object_url);
  // Only the regular file of that name: a link or a FIFO that stands there now stays.
  RemoveFileBeneath(PLAXConfig::GetInstance()->client().data_folder, archive_name);
  if (!result.ok) return;
  const std::string url = info.post_url + "?cid=" + std::to_string(info.cid) +
                          "&uid=" + std::to_string(info.uid) +
                          "&deviceid=" + EscapeQueryValue(info.device_id) +
                          "&sdkLogUrl=" + EscapeQueryValue(result.object_url);
  ubrik::PostTask(thread_id::kLink,
                  MakeWeakCallback(&UploadMng::PostLogUrl, this, url, kPostRetries));
}

void UploadMng::PostLogUrl(const std::string& url, int retries) {
  if (closing_) return;
  const auto on_answer =
      MakeWeakClosure([this, url, retries](bool ok, int code, const std::string& body) {
        log_info("post log info cb {0}({1}), {2}", ok, code, body);
        if (ok || retries == 0) return;
        ubrik::PostTask(thread_id::kLink,
                        MakeWeakCallback(&UploadMng::PostLogUrl, this, url, retries - 1));
      });
  HttpRequest(url, {}, on_answer).AsPost(kFormContentType).SetTimeout(kPostTimeoutMs).Post();
}

}  // namespace plax
