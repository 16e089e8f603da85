/* Calls: joining a channel, what is sent and received in it, and recording it. A process holds one
 * call at a time. <plax/types.h> gives the rules for texts, threads and callbacks.
 *
 * Callbacks come on the library's event thread unless a function says otherwise. A `json` argument
 * for which no keys are listed is not read.
 *
 * At most 256 of the requests that a call carries out on its own thread (the settings, black lists,
 * accounts, publishing, subscribing, recordings and relogins) wait there at a time. One more is
 * refused at once: it is answered, on the event thread, as it would be without a call. The settings
 * without a callback, the mute and the trace log among them, are never refused; a newer value
 * replaces one that still waits.
 */
#ifndef PLAX_CHAT_H
#define PLAX_CHAT_H

#include <plax/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Joining and leaving ---- */

typedef enum PLAXChatMode { PLAX_CHAT_AUDIO = 1, PLAX_CHAT_VIDEO = 2 } PLAXChatMode;

/* "stream_encrypt_type". Every member needs the same type and token. */
typedef enum PLAXChatEncryptType {
  PLAX_ENCRYPT_NONE = 0,
  PLAX_ENCRYPT_AES_128_ECB = 2,
  PLAX_ENCRYPT_AES_256_CBC = 3,
  PLAX_ENCRYPT_AES_256_CTR = 4,
  PLAX_ENCRYPT_AES_128_XTS = 5,
  PLAX_ENCRYPT_AES_256_XTS = 6
} PLAXChatEncryptType;

/* "type" of an "error" event: who gave its "status". */
typedef enum PLAXChatErrorType {
  PLAX_ERROR_CHANNEL = 1, /* the channel request: the service's code, or an HTTP status */
  PLAX_ERROR_LOGIN = 2,   /* the relay's code */
  PLAX_ERROR_LOCAL = 3    /* a PLAXChatLocalErrorCode */
} PLAXChatErrorType;

typedef enum PLAXChatJoinErrorCode {
  PLAX_JOIN_BAD_ANSWER = 0, /* the channel service's answer could not be read */
  PLAX_JOIN_TIMEOUT = 101,
  PLAX_JOIN_OK = 200
} PLAXChatJoinErrorCode;

typedef enum PLAXChatLocalErrorCode {
  PLAX_CHAT_START_FAILED = 11000,
  PLAX_CHAT_DISCONNECTED = 11001,
  PLAX_CHAT_PEER_INCOMPATIBLE = 11002,
  PLAX_CHAT_SELF_INCOMPATIBLE = 11003,
  PLAX_CHAT_CHANNEL_CLOSED = 11004,
  PLAX_CHAT_KICKED = 11005,
  PLAX_CHAT_INVALID_REQUEST = 11403 /* a setting was refused, or there is no call */
} PLAXChatLocalErrorCode;

/* "status" of a "net" event. */
typedef enum PLAXChatNetStatus {
  PLAX_NET_UNKNOWN = -1,
  PLAX_NET_GOOD = 0,
  PLAX_NET_MEDIUM = 1,
  PLAX_NET_BAD = 2
} PLAXChatNetStatus;

/* One event of a call: a JSON object with a single member, such as {"login":{"cid":1001}}.
 *
 *   "login"                the call is up          "error"   it is over; there is nothing to leave
 *   "logout"               it was left             "net"     a member's network quality
 *   "user_joined", "user_left", "control_notify"   members come, go, mute or switch their camera
 *   "pubsub_notify"        video was published, subscribed or withdrawn
 *   "audio_volume"         every 200 ms            "static_info"   statistics, every 2 s
 *   "mp4_start", "mp4_close", "audio_record_start", "audio_record_close", "live_state"
 *
 * docs/reference.md lists their keys. Events come in order on the event thread. */
typedef void (*PLAXEventCallback)(const char* json, const void* user_data);

/* Joins a channel by name as the user `uid` (not 0), in a PLAXChatMode. An empty `checksum` is made
 * from the application key. True means that "login" or "error" will follow, unless the channel is
 * left first; false, that an argument is wrong, or a call or a join already runs. `callback` serves
 * until the next call starts.
 *
 * JSON, all optional; switches are the numbers 0 and 1:
 *   "meeting_mode"                  1 for any number of members, 0 for two (default)
 *   "custom_audio", "custom_video"  the application pushes the media, in place of the devices
 *   "video_quality", "frame_rate"   a PLAXChatVideoQuality, a PLAXChatVideoFrameRate
 *   "max_video_rate"                bit/s, as for plax_chat_set_video_bitrate
 *   "v_encode_mode"                 a PLAXVideoEncodeMode
 *   "audio_mode"                    0, 2, 3: 48 kHz in 20 ms packets; 1: 16 kHz in 60 ms packets
 *   "stream_encrypt_type", "stream_encrypt_token"       a PLAXChatEncryptType and its key
 *   "record", "video_record", "record_type", "r_host_speaker"      recording by the service
 *   "bypass_rtmp", "rtmp_url", "rtmp_record", "split_mode", "custom_layout"
 *                                   the service pushes the meeting to a live address
 *   "server_sub_fb_stategy"         what the service does for a subscriber on a weak link */
PLAX_API bool plax_chat_join_channel(int mode, const char* checksum, const char* channel_name,
                                     int64_t uid, const char* json, PLAXEventCallback callback,
                                     const void* user_data);

/* Starts a call whose channel the application obtained itself. `reserved` is not read.
 * JSON: the keys of plax_chat_join_channel, and "cid", "id" (the user) and "dispatch" (a text that
 * holds a JSON object with "turnaddrs", lists of relay addresses, and "token"). docs/reference.md
 * lists the rest. */
PLAX_API bool plax_chat_start_client(int mode, bool reserved, const char* json,
                                     PLAXEventCallback callback, const void* user_data);

/* Leaves the call or cancels the join. "logout" follows if the relay confirms it within about three
 * seconds. The next join may follow at once. */
PLAX_API void plax_chat_leave_channel(void);

/* Logs in to the relay again. Answers (true, 200) when the attempt began, else (false, 0); "login"
 * or "error" follows. Relogins asked while one still waits to begin join that one. */
PLAX_API void plax_chat_relogin_channel(const char* json, PLAXCallback callback,
                                        const void* user_data);

/* ---- Modes and switches ---- */

/* Switches the running call to another PLAXChatMode. */
PLAX_API void plax_chat_set_channel_mode(int mode);
PLAX_API int plax_chat_get_channel_mode(void);

/* A viewer of a meeting sends nothing. Kept for later calls. */
PLAX_API void plax_chat_set_viewer_mode(bool viewer);
PLAX_API bool plax_chat_get_viewer_mode(void);

/* Silences what is sent, pushed audio included. Kept for later calls. */
PLAX_API void plax_chat_set_audio_mute(bool mute);
PLAX_API bool plax_chat_audio_mute_enabled(void);

/* Silences the speaker. Kept for later calls. */
PLAX_API void plax_chat_set_audio_play_mute(bool mute);
PLAX_API bool plax_chat_audio_play_mute_enabled(void);

/* Turns received pictures upright (the default). Kept for later calls; the getter follows a moment
 * after the setter. */
PLAX_API void plax_chat_set_rotate_remote_video(bool rotate);
PLAX_API bool plax_chat_rotate_remote_video_enabled(void);

/* Logs every packet of the running call (true), or goes back to the usual engine log level. Without
 * a call it does nothing. */
PLAX_API void plax_chat_enable_trace_log(bool enable);

/* ---- Video settings ----
 * Those with a callback need a running call, and answer (true, 0) or
 * (false, PLAX_CHAT_INVALID_REQUEST) with a null `json`. */

/* The most pixels that are sent; larger pictures are scaled down. */
typedef enum PLAXChatVideoQuality {
  PLAX_QUALITY_DEFAULT = 0, /* 480x320 */
  PLAX_QUALITY_176X144 = 1, /* not with simulcast */
  PLAX_QUALITY_352X288 = 2,
  PLAX_QUALITY_480X320 = 3,
  PLAX_QUALITY_640X480 = 4,
  PLAX_QUALITY_1280X720 = 5,
  PLAX_QUALITY_960X540 = 6,
  PLAX_QUALITY_1920X1080 = 7
} PLAXChatVideoQuality;

typedef enum PLAXChatVideoFrameRate {
  PLAX_FPS_DEFAULT = 0, /* 15 */
  PLAX_FPS_5 = 1,
  PLAX_FPS_10 = 2,
  PLAX_FPS_15 = 3,
  PLAX_FPS_20 = 4,
  PLAX_FPS_25 = 5,
  PLAX_FPS_30 = 6
} PLAXChatVideoFrameRate;

typedef enum PLAXChatVideoFrameScaleType {
  PLAX_CROP_NONE = 0,
  PLAX_CROP_1_1 = 1,
  PLAX_CROP_4_3 = 2,
  PLAX_CROP_16_9 = 3
} PLAXChatVideoFrameScaleType;

/* Sets the PLAXChatVideoQuality. */
PLAX_API void plax_chat_set_video_quality(int quality, const char* json, PLAXCallback callback,
                                          const void* user_data);

/* Sets the PLAXChatVideoFrameRate. */
PLAX_API void plax_chat_set_frame_rate(int rate, const char* json, PLAXCallback callback,
                                       const void* user_data);

/* Limits the video to 100,000 to 5,000,000 bit/s; 0 lifts the limit. */
PLAX_API void plax_chat_set_video_bitrate(int bitrate, const char* json, PLAXCallback callback,
                                          const void* user_data);

/* Sets the PLAXVideoEncodeMode. PLAX_ENCODE_SCREEN is refused in a simulcast call. */
PLAX_API void plax_chat_select_video_adaptive_strategy(int strategy, const char* json,
                                                       PLAXCallback callback,
                                                       const void* user_data);

/* Only logs `mode`: plax_chat_select_video_adaptive_strategy is what steers the encoder. */
PLAX_API void plax_chat_set_video_encode_type(int mode, const char* json, PLAXCallback callback,
                                              const void* user_data);

/* Crops what is sent to a PLAXChatVideoFrameScaleType. Kept for later calls; the getter follows a
 * moment after the setter. */
PLAX_API void plax_chat_set_video_frame_scale(int type);
PLAX_API int plax_chat_get_video_frame_scale_type(void);

/* ---- Media from the application ---- */

/* Chooses, in a running call, between the devices and pushed media. Answers as the video settings
 * do. */
PLAX_API void plax_chat_set_custom_data(bool custom_audio, bool custom_video, const char* json,
                                        PLAXCallback callback, const void* user_data);

/* Pushes mono little-endian PCM, in real time, to the call (with "custom_audio") and to live
 * sessions. About 200 ms is buffered. False unless `size` is a whole number of 10 ms. `time_ms` is
 * not read. JSON: "sample_rate" (default 16000), "sample_bit" (16, the default, or 32). */
PLAX_API bool plax_chat_custom_audio_data(int64_t time_ms, const char* data, uint32_t size,
                                          const char* json);

/* Pushes a picture to the call (with "custom_video") and to live sessions. `time_ms` is wall-clock
 * time, or 0 for now. False unless width and height are even, `size` fits them exactly and, with
 * simulcast, both exceed 180. True does not mean sent: pictures are dropped above the frame rate
 * and while nobody subscribes. JSON: "subtype" (a PLAXVideoSubtype, default I420). */
PLAX_API bool plax_chat_custom_video_data(int64_t time_ms, const char* data, uint32_t size,
                                          uint32_t width, uint32_t height, const char* json);

/* Mixes 16-bit PCM of 1 to 5 channels into what is sent, beside the microphone. Each `source_id` is
 * a stream of its own. False unless `size` is a multiple of 10 ms of one channel. `time_ms` is not
 * read. */
PLAX_API bool plax_chat_accompanying_sound(uint8_t source_id, int64_t time_ms, const char* data,
                                           uint32_t size, int sample_rate, int channels,
                                           const char* json);

/* Runs the microphone's processing over a regular file of 16-bit mono PCM, at a rate that is a
 * multiple of 100, and writes the result to `output_name` in the data folder (or in a folder of it
 * that exists). Answers (true, 200) or (false, 0) on the audio device thread. An output name that
 * is absolute or has a ".." step is refused with nothing written. plax_cleanup cuts a running test
 * short between two 10 ms blocks, and it answers (false, 0). */
PLAX_API void plax_chat_audio_process_test(const char* input_path, const char* output_name,
                                           int sample_rate, const char* json, PLAXCallback callback,
                                           const void* user_data);

/* ---- Members ----
 * These need a running call, and answer as the video settings do. */

/* Stops (`add`) or resumes taking a member's audio (`audio`) or video. */
PLAX_API void plax_chat_set_member_in_blacklist(int64_t uid, bool add, bool audio, const char* json,
                                                PLAXCallback callback, const void* user_data);

/* The same for several members. JSON: "ids" (an array of uids). */
PLAX_API void plax_chat_set_members_in_blacklist(bool add, bool audio, const char* json,
                                                 PLAXCallback callback, const void* user_data);

/* Answers, on the call's own thread, with {"audio":[uid,...],"video":[uid,...]}. An empty list is
 * left out; with both empty the text is "null". */
PLAX_API void plax_chat_get_blacklist(const char* json, PLAXCallback callback,
                                      const void* user_data);

/* Gives members account names, which video frames and recordings then carry. False, without an
 * answer, when the JSON names nobody. JSON: "uid_account" (an array of {"uid","account"}). */
PLAX_API bool plax_chat_add_uid_account(const char* json, PLAXCallback callback,
                                        const void* user_data);

/* ---- Publishing and subscribing ----
 * Both happen by themselves unless plax_chat_set_auto_publish switches that off for meetings. A
 * request is answered once with a PLAXChatPubSubCode (without a call, on the call's own thread);
 * what the service made of it comes as a "pubsub_notify" event. */

typedef enum PLAXChatVideoLayer {
  PLAX_LAYER_FULL = 0,
  PLAX_LAYER_360 = 1, /* 360 lines */
  PLAX_LAYER_180 = 2  /* 180 lines */
} PLAXChatVideoLayer;

typedef enum PLAXChatSimulcastMode {
  PLAX_SIMULCAST_OFF = 0,
  PLAX_SIMULCAST_TWO_LAYERS = 1, /* full and 180 lines; the default */
  PLAX_SIMULCAST_THREE_LAYERS = 2
} PLAXChatSimulcastMode;

typedef enum PLAXChatPubSubCode {
  PLAX_PUBSUB_ACCEPTED = 0,
  PLAX_PUBSUB_NOT_READY = -1, /* not logged in, no network, nothing to withdraw, or too busy */
  PLAX_PUBSUB_VIEWER = -200,
  PLAX_PUBSUB_AUDIO_CALL = -300,
  PLAX_PUBSUB_AUTOMATIC = -500,
  PLAX_PUBSUB_NOT_A_MEETING = -600,
  PLAX_PUBSUB_ALREADY_SUBSCRIBED = -700
} PLAXChatPubSubCode;

/* "type" of a "pubsub_notify" event. */
typedef enum PLAXChatPubSubNotifyType {
  PLAX_NOTIFY_PUBLISH_VIDEO = 0,
  PLAX_NOTIFY_UNPUBLISH_VIDEO = 1,
  PLAX_NOTIFY_REMOTE_PUBLISH_VIDEO = 2,
  PLAX_NOTIFY_REMOTE_UNPUBLISH_VIDEO = 3,
  PLAX_NOTIFY_SUBSCRIBE_VIDEO = 4,
  PLAX_NOTIFY_UNSUBSCRIBE_VIDEO = 5,
  PLAX_NOTIFY_SUBSCRIBE_AUDIO = 6,
  PLAX_NOTIFY_UNSUBSCRIBE_AUDIO = 7
} PLAXChatPubSubNotifyType;

/* For later meetings; `auto_subscribe` covers audio and video. False while a call runs. */
PLAX_API bool plax_chat_set_auto_publish(bool auto_publish_video, bool auto_subscribe);
PLAX_API bool plax_chat_is_auto_publish_video(void);
PLAX_API bool plax_chat_is_auto_subscribe_audio(void);
PLAX_API bool plax_chat_is_auto_subscribe_video(void);

/* Sets the PLAXChatSimulcastMode of later meetings. False while a call runs. */
PLAX_API bool plax_chat_set_local_video_simulcast_mode(int mode);

/* Offers the local video, in the layers of the simulcast mode, or withdraws it. */
PLAX_API void plax_chat_publish_video(const char* json, PLAXCallback callback,
                                      const void* user_data);
PLAX_API void plax_chat_unpublish_video(const char* json, PLAXCallback callback,
                                        const void* user_data);

/* Takes one PLAXChatVideoLayer of a member's video; the answer's `json` is {"id":uid}. To switch
 * layers, unsubscribe first. */
PLAX_API void plax_chat_subscribe_video(int64_t uid, int layer, const char* json,
                                        PLAXCallback callback, const void* user_data);
PLAX_API void plax_chat_unsubscribe_video(int64_t uid, const char* json, PLAXCallback callback,
                                          const void* user_data);

/* Takes the audio of all members, or of none. */
PLAX_API void plax_chat_subscribe_audio(bool subscribe, const char* json, PLAXCallback callback,
                                        const void* user_data);

/* ---- The service's live push of a meeting ----
 * For the member that joined with "rtmp_url"; others get (false, PLAX_CHAT_INVALID_REQUEST). */

/* Changes the address that the meeting is pushed to. Answers (true, 0). */
PLAX_API void plax_chat_update_rtmp_url(const char* rtmp_url, const char* json,
                                        PLAXCallback callback, const void* user_data);

/* Makes a member's picture the main one. Answers with the room server's code (200 done); a refusal
 * comes on the call's own thread. */
PLAX_API void plax_chat_set_uid_picture_as_main(int64_t uid, const char* json,
                                                PLAXCallback callback, const void* user_data);

/* ---- Recording ---- */

/* `code` is a PLAXRecordCode. A stop is answered when the file is closed, with its duration. `file`
 * and `json` are null when there was nothing to stop. */
typedef void (*PLAXRecordCallback)(bool result, int code, const char* file, int64_t duration_ms,
                                   const char* json, const void* user_data);

/* Records one member into an MP4 file, between the events "mp4_start" and "mp4_close".
 * JSON: "id" (the member's uid; default oneself) or "uid" (its account name), "mp4_audio" (1: the
 * sound of the whole call), "mp4_recode" (default true: encode anew, so that the file survives
 * changes of size), "mp4_width", "mp4_height". */
PLAX_API void plax_chat_start_record(const char* file, const char* json,
                                     PLAXRecordCallback callback, const void* user_data);

/* Ends a member's MP4 recording. JSON: "id" or "uid". */
PLAX_API void plax_chat_stop_record(const char* json, PLAXRecordCallback callback,
                                    const void* user_data);

/* Records the sound of the whole call as AAC, between the events "audio_record_start" and
 * "audio_record_close". */
PLAX_API void plax_chat_start_audio_record(const char* file, const char* json,
                                           PLAXRecordCallback callback, const void* user_data);
PLAX_API void plax_chat_stop_audio_record(const char* json, PLAXRecordCallback callback,
                                          const void* user_data);

#ifdef __cplusplus
}
#endif

#endif
