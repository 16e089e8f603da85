// The JSON that the application passes to the exported functions: plax_init's, the server
// settings, a call's join or start extension, the member lists, the raw-media and recording
// options, network detection and uploads. The first byte picks the function (its value modulo 12:
// the digits '0' to '9', ':' and ';' pick each once), the rest is its JSON.
//
// The library runs once for the whole process, with every service at an address that is never
// looked up, and each input leaves it as it found it.
#include <plax/plax.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The services' addresses as they stand by default, set again after fuzzed server settings.
constexpr char kServers[] = R"({
  "plax_server": "https://api.plax.invalid/plax/getChannelInfos.action",
  "upload_log_server": "https://api.plax.invalid/plax/uploadSdkLog.action",
  "kibana_server": "http://statistic.plax.invalid/statistic/realtime/sdkinfo",
  "statistic_server": "http://statistic.plax.invalid/statistic/realtime/sdkFunctioninfo",
  "report_global_server": "http://statistic.plax.invalid/statics/report/common/form",
  "plax_roomserver": "https://room.plax.invalid/v1/sdk/command/rooms/",
  "netdetect_server": "https://api.plax.invalid/plax/detect.action",
  "compat_server": "https://lbs.plax.invalid/cc/plax/v2",
  "upload_lookup_server": "http://upload-lbs.plax.invalid/lbs",
  "storage_domain": "storage.plax.invalid",
  "live_push_server": "http://live-api.plax.invalid",
  "live_push_test_server": "http://live-api-test.plax.invalid:8080",
  "live_report_server": "https://live-statistic.plax.invalid",
  "live_default_host": "udp.live.plax.invalid",
  "live_test_host": "udp-test.live.plax.invalid"})";
constexpr char kKey[] = "fuzz-key";
constexpr char kInit[] = R"({"tarsel_sdk":true})";

void on_event(const char*, const void*) {}
void on_answer(bool, int, const char*, const void*) {}
void on_audio(uint64_t, const char*, uint32_t, const char*, const void*) {}
void on_audio_ex(uint64_t, const char*, uint32_t, int, int, int, const char*, const void*) {}
void on_video(uint64_t, const char*, uint32_t, uint32_t, uint32_t, const char*, const void*) {}
void on_record(bool, int, const char*, int64_t, const char*, const void*) {}
void on_detect(int, const char*, const void*) {}
void on_upload(int, const char*, const char*, const void*) {}

struct Library {
  Library() {
    folder =
        (std::filesystem::temp_directory_path() / ("plax-api-fuzz-" + std::to_string(getpid())));
    std::filesystem::create_directories(folder);
    data = folder.string() + "/";
    if (!plax_reset_info(kKey, kServers) || !plax_init(kKey, data.c_str(), false, kInit)) abort();
  }
  ~Library() {
    plax_cleanup();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::path folder;
  std::string data;
};

// Relays named in a start's "dispatch" are sent to at once: only loopback ones are let through,
// so that no datagram leaves the machine.
bool names_only_loopback(std::string_view text) {
  for (size_t at = 0; at < text.size(); ++at) {
    if (!std::isdigit(static_cast<unsigned char>(text[at]))) continue;
    size_t end = at;
    int dots = 0;
    while (end < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) {
      dots += text[end++] == '.';
    }
    if (dots >= 3 && !text.substr(at).starts_with("127.")) return false;
    at = end;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Library library;
  if (size == 0) return 0;
  const std::string json(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* text = json.c_str();
  switch (data[0] % 12) {
    case 0:
      plax_reset_info(kKey, text);
      plax_reset_info(kKey, kServers);
      break;
    case 1:
      plax_chat_join_channel(PLAX_CHAT_VIDEO, "", "fuzz", 7, text, on_event, nullptr);
      plax_chat_leave_channel();
      break;
    case 2:
      if (!names_only_loopback(json)) break;
      plax_chat_start_client(PLAX_CHAT_AUDIO, false, text, on_event, nullptr);
      plax_chat_leave_channel();
      break;
    case 3:
      plax_chat_set_members_in_blacklist(data[0] & 16, data[0] & 32, text, on_answer, nullptr);
      plax_chat_add_uid_account(text, on_answer, nullptr);
      break;
    case 4:
      plax_dev_set_audio_data_cb(data[0] & 16, text, on_audio, nullptr);
      plax_dev_set_audio_data_cb_ex(PLAX_AUDIO_DATA_LOCAL_MIX, text, on_audio_ex, nullptr);
      plax_dev_set_video_data_cb(data[0] & 16, text, on_video, nullptr);
      break;
    case 5: {
      const std::vector<char> samples(960 * 2);
      plax_chat_custom_audio_data(0, samples.data(), uint32_t(samples.size()), text);
      const std::vector<char> picture(64 * 48 * 4);
      plax_chat_custom_video_data(0, picture.data(), uint32_t(picture.size()), 64, 48, text);
      break;
    }
    case 6: {
      const std::string file = library.data + "record.mp4";
      plax_chat_start_record(file.c_str(), text, on_record, nullptr);
      plax_chat_stop_record(text, on_record, nullptr);
      plax_chat_start_audio_record(file.c_str(), text, on_record, nullptr);
      plax_chat_stop_audio_record(text, on_record, nullptr);
      break;
    }
    case 7:
      plax_net_detect(text, on_detect, nullptr);
      break;
    case 8: {
      const std::string file = library.data + "upload";
      plax_upload_file(file.c_str(), text, on_upload, nullptr);
      break;
    }
    case 9:
      plax_chat_set_video_quality(data[0] >> 4, text, on_answer, nullptr);
      plax_chat_subscribe_video(8, 0, text, on_answer, nullptr);
      plax_chat_set_uid_picture_as_main(8, text, on_answer, nullptr);
      break;
    case 10:
      plax_oru_control(8, data[0] >> 4, text);
      plax_chat_publish_video(text, on_answer, nullptr);
      break;
    default:
      // plax_init's own: the library is started anew with it, and then as before.
      plax_cleanup();
      plax_init(kKey, library.data.c_str(), false, text);
      plax_cleanup();
      if (!plax_init(kKey, library.data.c_str(), false, kInit)) abort();
      plax_reset_info(kKey, kServers);
      break;
  }
  return 0;
}
