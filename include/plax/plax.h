/* plax: real-time voice and video. This header includes the whole C API, and declares start-up,
 * settings and the services that need no call. <plax/types.h> gives the rules that hold throughout.
 *
 * The library has two parts that start and end separately: calls (plax_init) and live streaming
 * (plax_ls_init). Devices work while either runs. The first to start sets the data folder and the
 * log level, and installs a handler for fatal signals. It writes a dump when the crash passes
 * through the library, and always hands on to the handler that was there before.
 */
#ifndef PLAX_PLAX_H
#define PLAX_PLAX_H

#include <plax/chat.h>
#include <plax/device.h>
#include <plax/live.h>
#include <plax/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Start-up and settings ---- */

/* Starts the call part. False when `app_key` is empty, the part already runs, or the caller is a
 * callback of the library.
 *
 * `data_folder` takes the logs, caches and crash dumps. It must end with '/': what follows the last
 * '/' is cut off. `debug_log` makes the logs detailed.
 * JSON: "server_setting_path" (a file with the server settings of plax_reset_info), "os_type"
 * (the client type told to the service, default 4), "tarsel_sdk" (true: upload no logs). */
PLAX_API bool plax_init(const char* app_key, const char* data_folder, bool debug_log,
                        const char* json);

/* Leaves a running call, which can take three seconds, and ends the call part. Waits for callbacks
 * that are running, so the caller must hold no lock that they take. From inside a callback it would
 * wait for itself: there it writes a log line and does nothing else. */
PLAX_API void plax_cleanup(void);

/* Sets the application key and, unless `server_json` is empty, the service's addresses and keys
 * (docs/reference.md lists them; an empty address switches that service off). No real host is built
 * in. What is set before plax_init outlives plax_cleanup. False when `app_key` is empty. */
PLAX_API bool plax_reset_info(const char* app_key, const char* server_json);

/* Sends the media of later calls through a SOCKS5 proxy; an empty host switches it off. HTTP
 * requests and live streams do not use it. Blocks while `host` is looked up. */
PLAX_API void plax_socks5_proxy(const char* host, int port, const char* user, const char* password);

/* Writes the version, such as "4.9.0.0", into a buffer of at least PLAX_VERSION_SIZE bytes. */
enum { PLAX_VERSION_SIZE = 8 };
PLAX_API void plax_version(char* buffer);

/* Counts a use of the application's own call control in the usage statistics; nothing is sent to
 * the member, and the arguments are not read. */
PLAX_API void plax_oru_control(int64_t uid, int control_type, const char* json);

/* ---- Feedback and uploads ---- */

/* Sends the user's rating (at most 5) of the last call, with the logs if `commit_log` is set.
 * `callback` comes on a library thread: `result` says that the service answered, `code` is its
 * answer (200 accepted) and `json` its text. `reserved` is not read. */
PLAX_API void plax_rate(int rate, const char* description, bool commit_log, int reserved,
                        PLAXCallback callback, const void* user_data);

/* `code` 200 is success; any other is the storage service's refusal or the HTTP layer's error.
 * `answer` is the storage service's last answer, as it came. `json` is empty. */
typedef void (*PLAXUploadCallback)(int code, const char* answer, const char* json,
                                   const void* user_data);

/* Uploads a file to the service's object storage. `callback` comes on the event thread.
 * JSON: "qst_bucket", "qst_object", "qst_header_token" (all required). */
PLAX_API void plax_upload_file(const char* path, const char* json, PLAXUploadCallback callback,
                               const void* user_data);

/* ---- Network detection ---- */

typedef enum PLAXNetDetectType {
  PLAX_DETECT_RELAY = 0, /* small probes to a relay */
  PLAX_DETECT_PING = 1,
  PLAX_DETECT_TRACEROUTE = 2,
  PLAX_DETECT_RELAY_VIDEO = 5, /* probes to a relay at a video's bit rate */
  PLAX_DETECT_LIVE = 6,        /* a short round-trip test of a live server */
  PLAX_DETECT_LIVE_VIDEO = 7   /* probes to a live server at a video's bit rate */
} PLAXNetDetectType;

typedef enum PLAXNetDetectCode {
  PLAX_DETECT_REFUSED = 0, /* no application key, or no address could be had */
  PLAX_DETECT_DONE = 200,
  PLAX_DETECT_BAD_TYPE = 20001,
  PLAX_DETECT_BAD_ADDRESS = 20002,
  PLAX_DETECT_CANNOT_START = 20003
} PLAXNetDetectCode;

/* With PLAX_DETECT_DONE, `json` holds "task_id", "loss" (percent), "rttmin", "rttavg", "rttmax",
 * "rttmdev" (ms; "rttmin" 60000 means that nothing came back) and "detailinfo". With any other
 * code it is empty or null. */
typedef void (*PLAXNetDetectCallback)(int code, const char* json, const void* user_data);

/* Measures the way to a relay that the service names. Tasks run one after another; `callback` comes
 * once, on the event thread. Returns the task's id, or 0 when it was refused. Needs plax_init.
 * JSON: "time" (ms, default 6000), "type" (1: probe at a video's bit rate), "quality_type" (0 to 6,
 * which bit rate), "app_key". */
PLAX_API uint64_t plax_net_detect(const char* json, PLAXNetDetectCallback callback,
                                  const void* user_data);

/* The same for a PLAXNetDetectType and an IPv4 `address` ("ip:port"; "ip" alone for ping and
 * traceroute), optionally through the relay proxy at `proxy`. */
PLAX_API uint64_t plax_net_detect_ex(int type, const char* address, const char* proxy,
                                     const char* json, PLAXNetDetectCallback callback,
                                     const void* user_data);

#ifdef __cplusplus
}
#endif

#endif
