/* What the parts of the plax API have in common.
 *
 * Texts are UTF-8. A null pointer counts as an empty text. Texts and buffers given to the library
 * are copied before the function returns.
 *
 * Threads: any function may be called from any thread, also from a callback, except the four that
 * start and end the library: those are refused in a callback, and run one at a time when several
 * threads call them at once. Functions return at once; results come through callbacks on the
 * library's threads, each of which runs one callback at a time. A callback that blocks holds up the
 * others of its thread. Callbacks may be null. The texts and buffers they receive are valid until
 * they return. `user_data` is handed back unchanged. None is called after the last of plax_cleanup
 * and plax_ls_clean_up has returned; requests still open then are not answered.
 *
 * Codes travel as `int`, since the service may send values that are not listed here.
 */
#ifndef PLAX_TYPES_H
#define PLAX_TYPES_H

#include <plax/export.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The result of a request. `json` may be null. */
typedef void (*PLAXCallback)(bool result, int code, const char* json, const void* user_data);

/* Picture formats: the values of the JSON key "subtype". */
typedef enum PLAXVideoSubtype {
  PLAX_VIDEO_RGB32 = 0,    /* bytes B, G, R, A; rows bottom-up */
  PLAX_VIDEO_RGB24 = 1,    /* bytes B, G, R; rows bottom-up */
  PLAX_VIDEO_I420 = 2,     /* planes Y, U, V; rows top-down */
  PLAX_VIDEO_UNTOUCHED = 3 /* H.264 Annex B in a call; from a camera, whatever it captured */
} PLAXVideoSubtype;

/* What gives way when the network cannot carry the video. */
typedef enum PLAXVideoEncodeMode {
  PLAX_ENCODE_DEFAULT = 0, /* in a call, the same as PLAX_ENCODE_SHARP */
  PLAX_ENCODE_SMOOTH = 1,  /* keeps the frame rate and lowers the resolution */
  PLAX_ENCODE_SHARP = 2,   /* lowers the frame rate before the resolution */
  PLAX_ENCODE_SCREEN = 3   /* never lowers the resolution; one layer only */
} PLAXVideoEncodeMode;

/* Answers to starting and stopping a recording, and the reasons why one ended. */
typedef enum PLAXRecordCode {
  PLAX_RECORD_CLOSED = 0,         /* ended on request, or with the call */
  PLAX_RECORD_STREAM_CHANGED = 1, /* the picture size or the stream's parameters changed */
  PLAX_RECORD_DISK_FULL = 2,      /* less than 10 MiB is left, or a write failed */
  PLAX_RECORD_TOO_SLOW = 3,       /* writing cannot keep up */
  PLAX_RECORD_STARTED = 200,
  PLAX_RECORD_WRITING = 201, /* live recordings: the first data was written */
  PLAX_RECORD_ALREADY_RUNNING = 400,
  PLAX_RECORD_CANNOT_CREATE = 403,
  PLAX_RECORD_NOT_FOUND = 404 /* no call or session, no such member, or nothing to stop */
} PLAXRecordCode;

#ifdef __cplusplus
}
#endif

#endif
