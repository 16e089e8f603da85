// Start-up, settings and the services that need no call.
#include <plax/plax.h>

#include <algorithm>
#include <cstring>

#include "api/call_factory.h"
#include "api/export_guard.h"
#include "api/global_state.h"
#include "api/live_part.h"
#include "api/manager_access.h"
#include "base/thread/post_task.h"
#include "base/thread/thread_id.h"
#include "base/version.h"
#include "sdk/channel/vchat_manager.h"
#include "sdk/cloud/event_track.h"
#include "sdk/cloud/qst_manager.h"
#include "sdk/cloud/report_manager.h"
#include "sdk/config/plax_config.h"

using namespace plax;
using plax::api::guarded;
using plax::api::text;

namespace {

// Start-up and clean-up would wait for the very thread that runs them.
bool on_library_thread(const char* name) {
  if (ubrik::ThreadMap::CurrentIdentifier() < 0) return false;
  log_error("{0} refused on a library thread", name);
  return true;
}

}  // namespace

bool plax_init(const char* app_key, const char* data_folder, bool debug_log, const char* json) {
  return guarded("plax_init", false, [&] {
    const std::string key = text(app_key);
    if (key.empty() || on_library_thread("plax_init")) return false;
    return api::GlobalInit(api::LibraryPart::kCall, debug_log, text(data_folder), [&] {
      const auto manager = VChatManager::GetInstance();
      manager->SetCallFactory(api::MakeCallFactory());
      manager->Init(key, text(json));
    });
  });
}

void plax_cleanup(void) {
  guarded("plax_cleanup", [] {
    if (on_library_thread("plax_cleanup")) return;
    api::GlobalCleanup(api::LibraryPart::kCall);
  });
}

bool plax_ls_init(const char* data_folder, bool debug_log) {
  return guarded("plax_ls_init", false, [&] {
    if (on_library_thread("plax_ls_init")) return false;
    const std::string folder = text(data_folder);
    return api::GlobalInit(api::LibraryPart::kLive, debug_log, folder,
                           [&] { api::StartLivePart(debug_log, folder); });
  });
}

void plax_ls_clean_up(void) {
  guarded("plax_ls_clean_up", [] {
    if (on_library_thread("plax_ls_clean_up")) return;
    api::GlobalCleanup(api::LibraryPart::kLive);
  });
}

bool plax_reset_info(const char* app_key, const char* server_json) {
  return guarded("plax_reset_info", false, [&] {
    return PLAXConfig::GetInstance()->ResetInfo(text(app_key), text(server_json));
  });
}

void plax_socks5_proxy(const char* host, int port, const char* user, const char* password) {
  guarded("plax_socks5_proxy", [&] {
    PLAXConfig::GetInstance()->SetProxy(text(host), static_cast<uint16_t>(port), text(user),
                                        text(password));
  });
}

void plax_version(char* buffer) {
  guarded("plax_version", [&] {
    if (buffer)
      std::memcpy(buffer, kSdkVersion, std::min<size_t>(sizeof kSdkVersion, PLAX_VERSION_SIZE));
  });
}

void plax_oru_control(int64_t, int, const char*) {
  guarded("plax_oru_control", [] {
    if (!api::IsFoundationBuilt()) return;
    EventTrackStatistic::GetInstance()->SetItem(TrackedFeature::kCallControlType);
  });
}

void plax_rate(int rate, const char* description, bool commit_log, int, PLAXCallback callback,
               const void* user_data) {
  guarded("plax_rate", [&] {
    if (!api::IsStarted(api::LibraryPart::kCall)) return;
    ReportMng::GetInstance()->PostFeedback(
        {.rate = std::min(rate, 5), .description = text(description), .commit_log = commit_log},
        [callback, user_data](bool transferred, int code, const std::string& answer) {
          if (callback) callback(transferred, code, answer.c_str(), user_data);
        });
  });
}

void plax_upload_file(const char* path, const char* json, PLAXUploadCallback callback,
                      const void* user_data) {
  guarded("plax_upload_file", [&] {
    const auto manager = api::running_manager();
    if (!manager) return;
    // The answer goes to the event thread, and is dropped when the call part has ended.
    auto deliver =
        manager->MakeWeakClosure([callback, user_data](const UploadCompletedCallbackParam& result) {
          if (!callback) return;
          ubrik::PostTask(thread_id::kVideoChat, [callback, user_data, result] {
            callback(result.code, result.response_body.c_str(), "", user_data);
          });
        });
    QstManager::GetInstance()->UploadFile(text(path), text(json), {.completed = deliver});
  });
}

uint64_t plax_net_detect_ex(int type, const char* address, const char* proxy, const char* json,
                            PLAXNetDetectCallback callback, const void* user_data) {
  return guarded("plax_net_detect_ex", uint64_t{0}, [&]() -> uint64_t {
    const auto manager = api::running_manager();
    if (!manager) return 0;
    return manager->detection().NetDetect(type, text(address), text(proxy), text(json), {},
                                          callback, user_data);
  });
}

uint64_t plax_net_detect(const char* json, PLAXNetDetectCallback callback, const void* user_data) {
  return plax_net_detect_ex(PLAX_DETECT_RELAY, nullptr, nullptr, json, callback, user_data);
}
