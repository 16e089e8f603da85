// The exported live-streaming functions: thin entries to the stream manager, which answers them on
// its live thread.
#include <plax/live.h>

#include "api/export_guard.h"
#include "sdk/live/stream_manager.h"

using plax::api::guarded;
using plax::api::text;
using plax_livestream::StreamManager;

namespace {

template <typename Body>
void with_manager(const char* name, Body&& body) {
  guarded(name, [&] { body(*StreamManager::GetInstance()); });
}

}  // namespace

extern "C" {

void plax_ls_create_session(const char* session_id, PLAXLsCallback callback, void* user_data) {
  with_manager("plax_ls_create_session",
               [&](StreamManager& m) { m.CreateSession(text(session_id), callback, user_data); });
}

void plax_ls_delete_session(const char* session_id, PLAXLsCallback callback, void* user_data) {
  with_manager("plax_ls_delete_session",
               [&](StreamManager& m) { m.DeleteSession(text(session_id), callback, user_data); });
}

void plax_ls_get_live_sessions(PLAXLsSessionsCallback callback, void* user_data) {
  with_manager("plax_ls_get_live_sessions",
               [&](StreamManager& m) { m.GetLiveSessions(callback, user_data); });
}

void plax_ls_get_default_param(PLAXLsParam* param) {
  if (!param) return;
  *param = PLAXLsParam{.url = nullptr,
                       .live_type = PLAX_LS_AUDIO_AND_VIDEO,
                       .qos_strategy = 0,
                       .frame_rate = 30,
                       .bitrate = 552960,
                       .width = 640,
                       .height = 480,
                       .cb = nullptr,
                       .user_data = nullptr};
}

void plax_ls_start(const char* session_id, PLAXLsParam param) {
  with_manager("plax_ls_start",
               [&](StreamManager& m) { m.StartLiveStream(text(session_id), param); });
}

void plax_ls_stop(const char* session_id) {
  with_manager("plax_ls_stop", [&](StreamManager& m) { m.StopLiveStream(text(session_id)); });
}

void plax_ls_pause(const char* session_id) {
  with_manager("plax_ls_pause", [&](StreamManager& m) { m.PauseLiveStream(text(session_id)); });
}

void plax_ls_resume(const char* session_id) {
  with_manager("plax_ls_resume", [&](StreamManager& m) { m.ResumeLiveStream(text(session_id)); });
}

void plax_ls_select_video_adaptive_strategy(const char* session_id, int strategy,
                                            const char* /*json*/, PLAXLsCallback callback,
                                            void* user_data) {
  with_manager("plax_ls_select_video_adaptive_strategy", [&](StreamManager& m) {
    m.SelectVideoAdaptiveStrategy(text(session_id), strategy, callback, user_data);
  });
}

void plax_ls_add_video_device(const char* session_id, const char* device_id,
                              PLAXLsVideoLayout layout, PLAXLsDeviceCallback callback,
                              void* user_data) {
  with_manager("plax_ls_add_video_device", [&](StreamManager& m) {
    m.AddVideoDevice(text(session_id), text(device_id), layout, callback, user_data);
  });
}

void plax_ls_remove_video_device(const char* session_id, const char* device_id,
                                 PLAXLsDeviceCallback callback, void* user_data) {
  with_manager("plax_ls_remove_video_device", [&](StreamManager& m) {
    m.RemoveVideoDevice(text(session_id), text(device_id), callback, user_data);
  });
}

void plax_ls_adjust_video_layer(const char* session_id, const char* device_id,
                                PLAXLsDeviceCallback callback, void* user_data) {
  with_manager("plax_ls_adjust_video_layer", [&](StreamManager& m) {
    m.AdjustVideoLayer(text(session_id), text(device_id), callback, user_data);
  });
}

void plax_ls_set_video_back_layer(const char* session_id, const char* device_id,
                                  PLAXLsDeviceCallback callback, void* user_data) {
  with_manager("plax_ls_set_video_back_layer", [&](StreamManager& m) {
    m.SetVideoBackLayer(text(session_id), text(device_id), callback, user_data);
  });
}

void plax_ls_set_water_param(const char* session_id, PLAXLsWaterMarkParam param,
                             PLAXLsCallback callback, void* user_data) {
  with_manager("plax_ls_set_water_param", [&](StreamManager& m) {
    m.SetWaterMark(text(session_id), param, callback, user_data);
  });
}

void plax_ls_switch_watermark(const char* session_id, bool on) {
  with_manager("plax_ls_switch_watermark",
               [&](StreamManager& m) { m.SwitchWaterMark(text(session_id), on); });
}

void plax_ls_set_preview_cb(PLAXLsPreviewCallback callback, const void* user_data) {
  with_manager("plax_ls_set_preview_cb",
               [&](StreamManager& m) { m.SetPreviewCallback(callback, user_data); });
}

void plax_ls_add_audio_source(int type, const char* session_id, PLAXLsAudioSourceCallback callback,
                              void* user_data) {
  with_manager("plax_ls_add_audio_source", [&](StreamManager& m) {
    m.AddAudioSource(type, text(session_id), callback, user_data);
  });
}

void plax_ls_remove_audio_source(int type, const char* session_id,
                                 PLAXLsAudioSourceCallback callback, void* user_data) {
  with_manager("plax_ls_remove_audio_source", [&](StreamManager& m) {
    m.RemoveAudioSource(type, text(session_id), callback, user_data);
  });
}

void plax_ls_start_record(const char* session_id, const char* file, PLAXLsRecordCallback callback,
                          const void* user_data) {
  with_manager("plax_ls_start_record", [&](StreamManager& m) {
    m.StartRecord(text(session_id), text(file), callback, user_data);
  });
}

void plax_ls_stop_record(const char* session_id, PLAXLsRecordCallback callback,
                         const void* user_data) {
  with_manager("plax_ls_stop_record",
               [&](StreamManager& m) { m.StopRecord(text(session_id), callback, user_data); });
}

}  // extern "C"
