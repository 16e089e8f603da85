/* Devices: microphones, speakers, cameras, sound effects, and the raw media that flows through
 * them. They work while plax_init or plax_ls_init is in force, with or without a call.
 * <plax/types.h> gives the rules for texts, threads and callbacks.
 *
 * Results and status reports come on the library's audio or video session thread. A `json` argument
 * for which no keys are listed is not read. PCM is signed 16-bit little-endian.
 *
 * At most 256 starts of audio devices, 256 of cameras and 256 sound effect requests wait for the
 * library; one more is answered false. An end, or a change of the audio processing, that still
 * waits takes the newer one in. Starts, audio file tests and sound effect requests that still wait
 * when plax_cleanup takes the devices down are answered false, on their usual thread, and not
 * carried out.
 */
#ifndef PLAX_DEVICE_H
#define PLAX_DEVICE_H

#include <plax/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Listing, starting and ending ---- */

typedef enum PLAXDeviceType {
  PLAX_DEVICE_MICROPHONE = 0,
  PLAX_DEVICE_EAR_BACK = 1, /* plays the microphone; while it runs, the call gets none of it */
  PLAX_DEVICE_SPEAKER = 2,  /* plays the call */
  PLAX_DEVICE_CAMERA = 3,
  PLAX_DEVICE_LOOPBACK = 4,  /* sends what a speaker plays */
  PLAX_DEVICE_AUDIO_HOOK = 5 /* starts another program and sends its sound */
} PLAXDeviceType;

/* Bits of a status report. */
typedef enum PLAXDeviceStatus {
  PLAX_DEVICE_LIST_CHANGED = 1,
  PLAX_DEVICE_REMOVED = 2,   /* the one in use */
  PLAX_DEVICE_RESTARTED = 4, /* by the library, on the reported path */
  PLAX_DEVICE_STARTED = 8,
  PLAX_DEVICE_ENDED = 16
} PLAXDeviceStatus;

/* `json` is null. */
typedef void (*PLAXDeviceStartCallback)(int type, bool result, const char* json,
                                        const void* user_data);

typedef void (*PLAXDeviceStatusCallback)(int type, int status, const char* path, const char* json,
                                         const void* user_data);

/* Lists the microphones, speakers or cameras. `callback` is called before the function returns,
 * with `type` as its code and [{"name","path","is_dicklink"},...] as its JSON, or "null" when there
 * are none. */
PLAX_API void plax_dev_enum_device_path(int type, const char* json, PLAXCallback callback,
                                        const void* user_data);

/* Starts the device of a PLAXDeviceType; an empty `path` is the default one, which a microphone or
 * speaker under PulseAudio follows as the user changes it.
 * JSON for a speaker: "headphone" (1: it makes no echo). For a camera, which also reads `fps`:
 * "width" and "height" (the nearest size is taken; 640x480 without JSON), "mjpg" (0: avoid MJPEG).
 *
 * For PLAX_DEVICE_AUDIO_HOOK, `path` is the program to start. WARNING: running programs with the
 * same file name are ended first. */
PLAX_API void plax_dev_start_device(int type, const char* path, int fps, const char* json,
                                    PLAXDeviceStartCallback callback, const void* user_data);

/* Ends the device of a PLAXDeviceType. */
PLAX_API void plax_dev_end_device(int type);

/* Starts a further camera under an `id` of the application's choice, with the arguments of
 * plax_dev_start_device. Its pictures go to the video data callback and to live sessions. */
PLAX_API void plax_dev_start_extend_camera(const char* id, const char* path, int fps,
                                           const char* json, PLAXDeviceStartCallback callback,
                                           const void* user_data);
PLAX_API void plax_dev_stop_extend_camera(const char* id);

/* Reports on the microphone, the camera or the audio hook. While a callback is registered, the
 * library checks the microphone or camera every 8 seconds and restarts one that is gone or
 * silent. */
PLAX_API void plax_dev_add_device_status_cb(int type, PLAXDeviceStatusCallback callback,
                                            const void* user_data);
PLAX_API void plax_dev_remove_device_status_cb(int type);

/* ---- Raw media ----
 * A null callback switches the delivery off; one that is already under way may still arrive. */

/* Mono PCM. `json` is {"sample_rate":N}. */
typedef void (*PLAXAudioDataCallback)(uint64_t time_ms, const char* data, uint32_t size,
                                      const char* json, const void* user_data);

/* Interleaved PCM. `volume` is 0 to 100; `time_ms` is 0 and `json` empty. */
typedef void (*PLAXAudioDataCallbackEx)(uint64_t time_ms, const char* data, uint32_t size,
                                        int channels, int sample_rate, int volume, const char* json,
                                        const void* user_data);

/* `json` holds "subtype" and, for a member's picture, "uid" and "account" (when known); for a
 * camera's, "id". */
typedef void (*PLAXVideoDataCallback)(uint64_t time_ms, const char* data, uint32_t size,
                                      uint32_t width, uint32_t height, const char* json,
                                      const void* user_data);

typedef enum PLAXAudioDataType {
  PLAX_AUDIO_DATA_HOOK = 1,     /* the hooked program, on the audio device thread */
  PLAX_AUDIO_DATA_LOCAL_MIX = 2 /* microphone, loopback and hooked program, every 20 ms */
} PLAXAudioDataType;

/* Delivers the processed microphone (`capture`), or the mix of all other members of the call, which
 * comes on the event thread in blocks of varying size. JSON: "sample_rate" (default: as it is). */
PLAX_API void plax_dev_set_audio_data_cb(bool capture, const char* json,
                                         PLAXAudioDataCallback callback, const void* user_data);

/* Delivers a PLAXAudioDataType. JSON for the mix: "sample_rate" (default 48000), "volume_work" (1:
 * apply the hooked program's volume). */
PLAX_API void plax_dev_set_audio_data_cb_ex(int type, const char* json,
                                            PLAXAudioDataCallbackEx callback,
                                            const void* user_data);

/* Delivers the cameras' pictures on their own threads (`capture`), or the members' pictures on the
 * video data thread. A slow callback loses the oldest pictures, beyond four a member.
 * JSON: "subtype" (a PLAXVideoSubtype, default RGB32). */
PLAX_API void plax_dev_set_video_data_cb(bool capture, const char* json,
                                         PLAXVideoDataCallback callback, const void* user_data);

/* ---- Volume and processing ---- */

/* Scales the microphone (`capture`) or the speaker by volume / 255, in software. Default 255. */
PLAX_API void plax_dev_set_audio_volumn(uint8_t volume, bool capture);
PLAX_API uint8_t plax_dev_get_audio_volumn(bool capture);

/* Lets the library level the microphone, in place of its volume. Off by default. */
PLAX_API void plax_dev_set_audio_input_auto_volumn(bool enable);
PLAX_API bool plax_dev_get_audio_input_auto_volumn(void);

/* Switches echo cancellation, noise suppression and voice detection (all on by default). Takes
 * effect when the processing is next set up, as at the start of the microphone. */
PLAX_API void plax_dev_set_audio_process_info(bool aec, bool ns, bool vad);

/* ---- Sound effects ----
 * Played to the other members, the speaker and live sessions. */

/* Comes on the event thread, so only after plax_init. `code` is 0 and `json` null. */
typedef void (*PLAXEffectCallback)(int effect_id, bool result, int code, const char* json,
                                   const void* user_data);

/* Loads a WAV or MP3 file as one of at most five effects. An empty `path` removes the effect. */
PLAX_API void plax_dev_preload_effect(int effect_id, const char* path, const char* json,
                                      PLAXEffectCallback callback, const void* user_data);

/* Plays an effect `play_count` times, or until stopped when negative. Answers true when it has
 * ended, and false at once when it cannot start. */
PLAX_API void plax_dev_play_effect(int effect_id, int play_count, const char* json,
                                   PLAXEffectCallback callback, const void* user_data);

/* Stops a playing effect. */
PLAX_API void plax_dev_stop_effect(int effect_id, const char* json, PLAXEffectCallback callback,
                                   const void* user_data);

#ifdef __cplusplus
}
#endif

#endif
