// The exported functions themselves, called with the JSON that the application passes and with
// sizes and numbers of its choosing: plax_init's, the server settings, a call's join or start
// extension, the member lists, custom sound and pictures with their sizes, video settings, the
// raw-media and recording options, network detection and uploads.
//
// An input is a byte that picks the function (its value modulo 13: 'A' to 'M' pick each once),
// three numbers of four bytes, little-endian, that the function takes as sizes, dimensions, rates
// or ids, and the JSON.
//
// The library runs once for the whole process, with every service at an address that is never
// looked up, and each input leaves it as it found it. The live part stays up beside it, so that
// starting the call part anew with fuzzed plax_init JSON does not start and stop every thread of
// the library.
#include <plax/plax.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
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
    if (!plax_reset_info(kKey, kServers) || !plax_ls_init(data.c_str(), false) ||
        !plax_init(kKey, data.c_str(), false, kInit)) {
      abort();
    }
  }
  ~Library() {
    plax_cleanup();
    plax_ls_clean_up();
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

// The three numbers after the first byte; missing bytes read as zeros.
struct Numbers {
  uint32_t first = 0;
  uint32_t second = 0;
  uint32_t third = 0;
};
constexpr size_t kNumbersSize = 12;

Numbers numbers_of(const uint8_t* data, size_t size) {
  uint32_t read[3] = {};
  for (size_t at = 0; at < std::min(size, kNumbersSize); ++at) {
    read[at / 4] |= uint32_t{data[at]} << (8 * (at % 4));
  }
  return {read[0], read[1], read[2]};
}

// Custom pictures reach the size of a full-HD one; dimensions that overflow when multiplied are
// tried against these sizes, without allocating what a 32-bit size can name.
constexpr uint32_t kMostPictureBytes = 1920 * 1080 * 2;
constexpr uint32_t kMostSoundBytes = 1 << 16;

// The bytes of a buffer of `size`, never null, so that a size of 0 reaches the checks.
const char* bytes_of(const std::vector<char>& buffer) {
  return buffer.empty() ? "" : buffer.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Library library;
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const Numbers numbers = numbers_of(data + 1, size - 1);
  const size_t json_at = std::min(size, 1 + kNumbersSize);
  const std::string json(reinterpret_cast<const char*>(data + json_at), size - json_at);
  const char* text = json.c_str();
  switch (selector % 13) {
    case 0:
      plax_reset_info(kKey, text);
      plax_reset_info(kKey, kServers);
      break;
    case 1:
      plax_chat_join_channel(int(numbers.first), "", "fuzz", int64_t{numbers.second}, text,
                             on_event, nullptr);
      plax_chat_leave_channel();
      break;
    case 2:
      if (!names_only_loopback(json)) break;
      plax_chat_start_client(int(numbers.first), false, text, on_event, nullptr);
      plax_chat_leave_channel();
      break;
    case 3:
      plax_chat_set_members_in_blacklist(selector & 16, selector & 32, text, on_answer, nullptr);
      plax_chat_set_member_in_blacklist(int64_t{numbers.first}, selector & 64, selector & 128, text,
                                        on_answer, nullptr);
      plax_chat_add_uid_account(text, on_answer, nullptr);
      break;
    case 4:
      plax_dev_set_audio_data_cb(selector & 16, text, on_audio, nullptr);
      plax_dev_set_audio_data_cb_ex(int(numbers.first), text, on_audio_ex, nullptr);
      plax_dev_set_video_data_cb(selector & 16, text, on_video, nullptr);
      break;
    case 5: {
      const std::vector<char> samples(numbers.first % (kMostSoundBytes + 1));
      plax_chat_custom_audio_data(0, bytes_of(samples), uint32_t(samples.size()), text);
      plax_chat_accompanying_sound(uint8_t(numbers.first), 0, bytes_of(samples),
                                   uint32_t(samples.size()), int(numbers.second),
                                   int(numbers.third), text);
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
      plax_chat_set_video_quality(int(numbers.first), text, on_answer, nullptr);
      plax_chat_set_frame_rate(int(numbers.second), text, on_answer, nullptr);
      plax_chat_set_video_bitrate(int(numbers.third), text, on_answer, nullptr);
      plax_chat_subscribe_video(int64_t{numbers.first}, int(numbers.second), text, on_answer,
                                nullptr);
      plax_chat_set_uid_picture_as_main(int64_t{numbers.third}, text, on_answer, nullptr);
      break;
    case 10:
      plax_oru_control(int64_t{numbers.first}, int(numbers.second), text);
      plax_chat_publish_video(text, on_answer, nullptr);
      break;
    case 11:
      // plax_init's own: the call part is started anew with it, and then as before.
      plax_cleanup();
      plax_init(kKey, library.data.c_str(), false, text);
      plax_cleanup();
      if (!plax_init(kKey, library.data.c_str(), false, kInit)) abort();
      plax_reset_info(kKey, kServers);
      break;
    default: {
      // A picture whose size, width and height need not agree.
      const std::vector<char> picture(numbers.first % (kMostPictureBytes + 1));
      plax_chat_custom_video_data(0, bytes_of(picture), uint32_t(picture.size()), numbers.second,
                                  numbers.third, text);
      break;
    }
  }
  return 0;
}
