// The exported device functions: thin entries to the audio and video device managers. They work
// while either part of the library runs, and refuse before and after.
#include <plax/device.h>

#include "api/export_guard.h"
#include "api/global_state.h"
#include "api/manager_access.h"
#include "base/json.h"
#include "base/sdk_log.h"
#include "sdk/device/audio/audio_devices.h"
#include "sdk/device/device_info.h"
#include "sdk/device/video/video_devices.h"

using namespace plax;
using plax::api::guarded;
using plax::api::text;

namespace {

template <typename Body>
void with_devices(const char* name, Body&& body) {
  guarded(name, [&] {
    if (api::IsFoundationBuilt()) body();
  });
}

// [{"name","path","is_dicklink","mode_info"}], or "null" for none.
std::string device_list_json(const DeviceList& devices) {
  Json::Value list;
  for (const DeviceInfo& device : devices) {
    Json::Value entry;
    entry["name"] = device.name;
    entry["path"] = device.path;
    entry["is_dicklink"] = device.is_decklink;
    for (const DeviceModeInfo& mode : device.modes) {
      Json::Value item;
      item["mode_name"] = mode.mode_name;
      item["mode"] = mode.mode;
      entry["mode_info"].append(std::move(item));
    }
    list.append(std::move(entry));
  }
  return json::compact(list);
}

bool headphone(const std::string& json) {
  const std::optional<Json::Value> root = json::parse_object(json);
  return root && json::find_exact<int>(*root, "headphone").value_or(0) > 0;
}

}  // namespace

void plax_dev_enum_device_path(int type, const char*, PLAXCallback callback,
                               const void* user_data) {
  with_devices("plax_dev_enum_device_path", [&] {
    DeviceList devices;
    bool listed = false;
    switch (type) {
      case PLAX_DEVICE_MICROPHONE:
        listed = AudioDevices::GetInstance()->EnumAudioInDevices(devices);
        break;
      case PLAX_DEVICE_EAR_BACK:
      case PLAX_DEVICE_SPEAKER:
        listed = AudioDevices::GetInstance()->EnumAudioOutDevices(devices);
        break;
      case PLAX_DEVICE_CAMERA:
        devices = VideoDevices::GetInstance()->EnumVideoDevices();
        listed = true;
        break;
      default:
        break;
    }
    const std::string list = listed ? device_list_json(devices) : "";
    if (callback) callback(listed, type, list.c_str(), user_data);
  });
}

void plax_dev_start_device(int type, const char* path, [[maybe_unused]] int fps, const char* json,
                           PLAXDeviceStartCallback callback, const void* user_data) {
  with_devices("plax_dev_start_device", [&] {
    const std::string where = text(path);
    const std::string extension = text(json);
    log_info("start device type {0}, path {1}, json {2}", type, where, extension);
    const DeviceStartReply reply{.callback = callback, .user_data = user_data};
    const auto audio = AudioDevices::GetInstance();
    switch (type) {
      case PLAX_DEVICE_MICROPHONE:
        return audio->StartAudioInDevice(where, reply);
      case PLAX_DEVICE_EAR_BACK:
      case PLAX_DEVICE_SPEAKER:
        return audio->StartAudioOutDevice(static_cast<PLAXDeviceType>(type),
                                          {.path = where, .headphone = headphone(extension)},
                                          reply);
      case PLAX_DEVICE_CAMERA:
        return VideoDevices::GetInstance()->StartDevice(kMainCameraId, where, fps, extension,
                                                        reply);
      case PLAX_DEVICE_LOOPBACK:
        return audio->StartAudioOutCapture(where, reply);
      case PLAX_DEVICE_AUDIO_HOOK:
        return audio->StartAudioHook(where, reply);
      default:
        return;
    }
  });
}

void plax_dev_end_device(int type) {
  with_devices("plax_dev_end_device", [&] {
    log_info("stop device type {0}", type);
    const auto audio = AudioDevices::GetInstance();
    switch (type) {
      case PLAX_DEVICE_MICROPHONE:
        return audio->EndAudioInDevice();
      case PLAX_DEVICE_EAR_BACK:
      case PLAX_DEVICE_SPEAKER:
        return audio->EndAudioOutDevice(static_cast<PLAXDeviceType>(type));
      case PLAX_DEVICE_CAMERA:
        return VideoDevices::GetInstance()->EndDevice(kMainCameraId);
      case PLAX_DEVICE_LOOPBACK:
        return audio->EndAudioOutCapture();
      case PLAX_DEVICE_AUDIO_HOOK:
        return audio->EndAudioHook();
      default:
        return;
    }
  });
}

void plax_dev_start_extend_camera(const char* id, const char* path, int fps, const char* json,
                                  PLAXDeviceStartCallback callback, const void* user_data) {
  with_devices("plax_dev_start_extend_camera", [&] {
    VideoDevices::GetInstance()->StartDevice(text(id), text(path), fps, text(json),
                                             {.callback = callback, .user_data = user_data});
  });
}

void plax_dev_stop_extend_camera(const char* id) {
  with_devices("plax_dev_stop_extend_camera",
               [&] { VideoDevices::GetInstance()->EndDevice(text(id)); });
}

void plax_dev_add_device_status_cb(int type, PLAXDeviceStatusCallback callback,
                                   const void* user_data) {
  with_devices("plax_dev_add_device_status_cb", [&] {
    if (type == PLAX_DEVICE_CAMERA) {
      VideoDevices::GetInstance()->AddDeviceStatusCallback(callback, user_data);
    } else if (type == PLAX_DEVICE_MICROPHONE || type == PLAX_DEVICE_AUDIO_HOOK) {
      AudioDevices::GetInstance()->AddDeviceStatusCallback(static_cast<PLAXDeviceType>(type),
                                                           callback, user_data);
    }
  });
}

void plax_dev_remove_device_status_cb(int type) {
  with_devices("plax_dev_remove_device_status_cb", [&] {
    if (type == PLAX_DEVICE_CAMERA) {
      VideoDevices::GetInstance()->RemoveDeviceStatusCallback();
    } else if (type == PLAX_DEVICE_MICROPHONE || type == PLAX_DEVICE_AUDIO_HOOK) {
      AudioDevices::GetInstance()->RemoveDeviceStatusCallback(static_cast<PLAXDeviceType>(type));
    }
  });
}

void plax_dev_set_audio_data_cb(bool capture, const char* json, PLAXAudioDataCallback callback,
                                const void* user_data) {
  with_devices("plax_dev_set_audio_data_cb", [&] {
    if (capture)
      return AudioDevices::GetInstance()->SetAudioDataCb(text(json), callback, user_data);
    if (const auto manager = api::running_manager()) {
      manager->received_media().SetAudioDataCb(text(json), callback, user_data);
    }
  });
}

void plax_dev_set_audio_data_cb_ex(int type, const char* json, PLAXAudioDataCallbackEx callback,
                                   const void* user_data) {
  with_devices("plax_dev_set_audio_data_cb_ex", [&] {
    AudioDevices::GetInstance()->SetAudioDataCbEx(type, text(json), callback, user_data);
  });
}

void plax_dev_set_video_data_cb(bool capture, const char* json, PLAXVideoDataCallback callback,
                                const void* user_data) {
  with_devices("plax_dev_set_video_data_cb", [&] {
    if (capture) {
      return VideoDevices::GetInstance()->SetVideoDataCb(text(json), callback, user_data);
    }
    if (const auto manager = api::running_manager()) {
      manager->received_media().SetVideoDataCb(text(json), callback, user_data);
    }
  });
}

void plax_dev_set_audio_volumn(uint8_t volume, bool capture) {
  with_devices("plax_dev_set_audio_volumn",
               [&] { AudioDevices::GetInstance()->SetAudioVolumn(volume, capture); });
}

uint8_t plax_dev_get_audio_volumn(bool capture) {
  return guarded("plax_dev_get_audio_volumn", uint8_t{AudioControls::kFullVolume}, [&] {
    return api::IsFoundationBuilt() ? AudioDevices::GetInstance()->GetAudioVolumn(capture)
                                    : uint8_t{AudioControls::kFullVolume};
  });
}

void plax_dev_set_audio_input_auto_volumn(bool enable) {
  with_devices("plax_dev_set_audio_input_auto_volumn",
               [&] { AudioDevices::GetInstance()->SetAudioInputAutoVolumn(enable); });
}

bool plax_dev_get_audio_input_auto_volumn(void) {
  return guarded("plax_dev_get_audio_input_auto_volumn", false, [] {
    return api::IsFoundationBuilt() && AudioDevices::GetInstance()->GetAudioInputAutoVolumn();
  });
}

void plax_dev_set_audio_process_info(bool aec, bool ns, bool vad) {
  with_devices("plax_dev_set_audio_process_info",
               [&] { AudioDevices::GetInstance()->SetAudioProcessInfo(aec, ns, vad); });
}

void plax_dev_preload_effect(int effect_id, const char* path, const char*,
                             PLAXEffectCallback callback, const void* user_data) {
  with_devices("plax_dev_preload_effect", [&] {
    AudioDevices::GetInstance()->PreloadEffect(effect_id, text(path), callback, user_data);
  });
}

void plax_dev_play_effect(int effect_id, int play_count, const char*, PLAXEffectCallback callback,
                          const void* user_data) {
  with_devices("plax_dev_play_effect", [&] {
    AudioDevices::GetInstance()->PlayEffect(effect_id, play_count, callback, user_data);
  });
}

void plax_dev_stop_effect(int effect_id, const char*, PLAXEffectCallback callback,
                          const void* user_data) {
  with_devices("plax_dev_stop_effect",
               [&] { AudioDevices::GetInstance()->StopEffect(effect_id, callback, user_data); });
}
