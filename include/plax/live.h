/* Live streaming: up to five sessions, each of which composes cameras, a watermark and sound into
 * one stream and pushes it to a live server. <plax/types.h> gives the rules for texts, threads and
 * callbacks.
 *
 * Callbacks come on the library's live thread unless a function says otherwise. Before
 * plax_ls_init, those with a session, device or source callback answer false on the caller's
 * thread, and the others do nothing. Their `json` is never null.
 *
 * At most 256 requests with a callback wait for the live thread; one more is answered at once on
 * the caller's thread, as for a session that does not exist. A stop, pause, resume or watermark
 * switch that still waits takes the newer one of its session in.
 */
#ifndef PLAX_LIVE_H
#define PLAX_LIVE_H

#include <plax/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Start-up and sessions ---- */

/* Starts the live part, with the `data_folder` and `debug_log` of plax_init. False when it already
 * runs, or the caller is a callback of the library. */
PLAX_API bool plax_ls_init(const char* data_folder, bool debug_log);

/* Stops every session, without reports, and ends the live part. What plax_cleanup says of
 * callbacks holds here too. */
PLAX_API void plax_ls_clean_up(void);

typedef void (*PLAXLsCallback)(const char* session_id, bool result, const char* json,
                               void* user_data);
typedef void (*PLAXLsSessionsCallback)(bool result, const char* json, void* user_data);

/* Answers true also when the session exists, and false for a sixth. */
PLAX_API void plax_ls_create_session(const char* session_id, PLAXLsCallback callback,
                                     void* user_data);

/* Stops the session's push and removes it. Answers false when there is none. */
PLAX_API void plax_ls_delete_session(const char* session_id, PLAXLsCallback callback,
                                     void* user_data);

/* Answers with a JSON array of the session ids, or "null" when there are none. */
PLAX_API void plax_ls_get_live_sessions(PLAXLsSessionsCallback callback, void* user_data);

/* ---- Pushing ---- */

typedef enum PLAXLsType {
  PLAX_LS_AUDIO = 0,
  PLAX_LS_VIDEO = 1,
  PLAX_LS_AUDIO_AND_VIDEO = 2
} PLAXLsType;

/* What a state report is about. */
typedef enum PLAXLsState {
  PLAX_LS_START_RESULT = 0,
  PLAX_LS_STOP_RESULT = 1,
  PLAX_LS_INTERRUPTED = 2
} PLAXLsState;

/* The server's refusals are 501 to 508. */
typedef enum PLAXLsCode {
  PLAX_LS_BAD_URL = 101,
  PLAX_LS_NO_SESSION = 102,
  PLAX_LS_OK = 200,
  PLAX_LS_ALREADY_STARTED = 201,
  PLAX_LS_LOGIN_TIMEOUT = 404,
  PLAX_LS_DISCONNECTED = 405 /* the server was lost; also reported for every stop */
} PLAXLsCode;

/* A PLAXLsState with its PLAXLsCode, on a thread of the library. */
typedef void (*PLAXLsStateCallback)(int state, const char* session_id, int code, const char* json,
                                    void* user_data);

/* A value outside its range leaves the session's own in place. */
typedef struct PLAXLsParam {
  const char* url;  /* "rtmp://p...", in the service's push domain */
  int live_type;    /* a PLAXLsType */
  int qos_strategy; /* a PLAXVideoEncodeMode */
  int frame_rate;   /* 1 to 49 */
  int bitrate;      /* of the video, in bit/s; above 10000 */
  int width;        /* 21 to 1919, rounded down to an even number */
  int height;       /* 21 to 1079, likewise */
  PLAXLsStateCallback cb;
  void* user_data;
} PLAXLsParam;

/* Audio and video, 640x480, 30 frames a second, 552,960 bit/s. */
PLAX_API void plax_ls_get_default_param(PLAXLsParam* param);

/* Starts the push. `param.cb` gets the result, and the reports of the push until it has ended. */
PLAX_API void plax_ls_start(const char* session_id, PLAXLsParam param);

/* Ends the push and its recording. The session forgets its video devices. */
PLAX_API void plax_ls_stop(const char* session_id);

/* Stops and resumes sending; the connection stays. */
PLAX_API void plax_ls_pause(const char* session_id);
PLAX_API void plax_ls_resume(const char* session_id);

/* Sets the PLAXVideoEncodeMode of a running push. `json` is not read. */
PLAX_API void plax_ls_select_video_adaptive_strategy(const char* session_id, int strategy,
                                                     const char* json, PLAXLsCallback callback,
                                                     void* user_data);

/* ---- The picture ---- */

/* Device ids, beside those of plax_dev_start_extend_camera. An empty id is the main camera. */
#define PLAX_MAIN_CAMERA_ID "_plax_device_main_0_video_id_"
#define PLAX_CUSTOM_VIDEO_ID "_plax_device_custom_0_video_id_" /* plax_chat_custom_video_data */

/* A rectangle on the picture that is sent, in pixels. A width or height of 0 is the whole. */
typedef struct PLAXLsVideoLayout {
  uint32_t x;
  uint32_t y;
  uint32_t width;
  uint32_t height;
} PLAXLsVideoLayout;

/* A PNG file, and where its top-left corner goes. */
typedef struct PLAXLsWaterMarkParam {
  const char* file_path;
  uint32_t x;
  uint32_t y;
} PLAXLsWaterMarkParam;

typedef void (*PLAXLsDeviceCallback)(const char* session_id, const char* device_id, bool result,
                                     const char* json, void* user_data);

/* The composed picture, on a thread of its session. `time_ms` is 0. */
typedef void (*PLAXLsPreviewCallback)(uint64_t time_ms, const char* session_id, const char* data,
                                      uint32_t size, uint32_t width, uint32_t height,
                                      const char* json, const void* user_data);

/* Shows a running device as a layer of the picture, or takes it away. */
PLAX_API void plax_ls_add_video_device(const char* session_id, const char* device_id,
                                       PLAXLsVideoLayout layout, PLAXLsDeviceCallback callback,
                                       void* user_data);
PLAX_API void plax_ls_remove_video_device(const char* session_id, const char* device_id,
                                          PLAXLsDeviceCallback callback, void* user_data);

/* Moves a layer one step toward the back; the back layer stays where it is. */
PLAX_API void plax_ls_adjust_video_layer(const char* session_id, const char* device_id,
                                         PLAXLsDeviceCallback callback, void* user_data);

/* Makes a layer the background. */
PLAX_API void plax_ls_set_video_back_layer(const char* session_id, const char* device_id,
                                           PLAXLsDeviceCallback callback, void* user_data);

/* Sets the watermark. Answers false, on the caller's thread, when the file does not exist. */
PLAX_API void plax_ls_set_water_param(const char* session_id, PLAXLsWaterMarkParam param,
                                      PLAXLsCallback callback, void* user_data);

/* Shows or hides the watermark. */
PLAX_API void plax_ls_switch_watermark(const char* session_id, bool on);

/* One callback for all sessions; null switches the preview off. Once it returns, the callback it
 * replaced runs on no other thread; it may be called from inside that callback. */
PLAX_API void plax_ls_set_preview_cb(PLAXLsPreviewCallback callback, const void* user_data);

/* ---- The sound ---- */

/* Bits. A new session mixes only the effects. */
typedef enum PLAXAudioSourceType {
  PLAX_SOURCE_MICROPHONE = 1,
  PLAX_SOURCE_LOOPBACK = 2,
  PLAX_SOURCE_CUSTOM = 4, /* plax_chat_custom_audio_data */
  PLAX_SOURCE_AUDIO_HOOK = 8,
  PLAX_SOURCE_EFFECTS = 16
} PLAXAudioSourceType;

typedef void (*PLAXLsAudioSourceCallback)(int type, const char* session_id, bool result,
                                          const char* json, void* user_data);

/* Takes sources into the session's mix, or out of it. */
PLAX_API void plax_ls_add_audio_source(int type, const char* session_id,
                                       PLAXLsAudioSourceCallback callback, void* user_data);
PLAX_API void plax_ls_remove_audio_source(int type, const char* session_id,
                                          PLAXLsAudioSourceCallback callback, void* user_data);

/* ---- Recording ---- */

/* `code` is a PLAXRecordCode. `time_ms` is the wall-clock time with PLAX_RECORD_WRITING, and the
 * duration when the file was closed. Comes on a thread of the library. */
typedef void (*PLAXLsRecordCallback)(const char* session_id, bool result, int code,
                                     const char* file, int64_t time_ms, const char* json,
                                     const void* user_data);

/* Records what the session sends into an MP4 file. Answers PLAX_RECORD_STARTED, and
 * PLAX_RECORD_WRITING later. */
PLAX_API void plax_ls_start_record(const char* session_id, const char* file,
                                   PLAXLsRecordCallback callback, const void* user_data);

/* Answers when the file is closed. */
PLAX_API void plax_ls_stop_record(const char* session_id, PLAXLsRecordCallback callback,
                                  const void* user_data);

#ifdef __cplusplus
}
#endif

#endif
