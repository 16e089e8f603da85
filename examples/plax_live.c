/* A live push of pictures and sound that the program makes itself: a moving grey ramp and a tone,
 * for twenty seconds.
 *
 *   plax-live SERVER_SETTINGS_JSON PUSH_URL DATA_FOLDER/
 *
 * DATA_FOLDER takes the logs. Give it a folder of your own that only you can write to, never a
 * shared one such as /tmp.
 */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <plax/chat.h>
#include <plax/live.h>
#include <plax/plax.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kWidth = 320, kHeight = 240, kRateHz = 16000, kFrameMs = 40 };

static void on_state(int state, const char* session_id, int code, const char* json,
                     void* user_data) {
  (void)json;
  (void)user_data;
  printf("session %s: state %d, code %d\n", session_id, state, code);
}

static void sleep_ms(long ms) {
  const struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s SERVER_SETTINGS_JSON PUSH_URL DATA_FOLDER/\n", argv[0]);
    return 2;
  }
  if (!plax_ls_init(argv[3], false)) return 1;
  plax_reset_info("key", argv[1]);
  plax_ls_create_session("demo", NULL, NULL);
  const PLAXLsVideoLayout whole = {0, 0, 0, 0};
  plax_ls_add_video_device("demo", PLAX_CUSTOM_VIDEO_ID, whole, NULL, NULL);
  plax_ls_add_audio_source(PLAX_SOURCE_CUSTOM, "demo", NULL, NULL);

  PLAXLsParam param;
  plax_ls_get_default_param(&param);
  param.url = argv[2];
  param.width = kWidth;
  param.height = kHeight;
  param.frame_rate = 1000 / kFrameMs;
  param.cb = on_state;
  plax_ls_start("demo", param);

  static uint8_t picture[kWidth * kHeight * 3 / 2];
  static int16_t sound[kRateHz * kFrameMs / 1000];
  double phase = 0;
  for (int frame = 0; frame < 20000 / kFrameMs; ++frame) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) picture[y * kWidth + x] = (uint8_t)(x + 4 * frame);
    }
    memset(picture + kWidth * kHeight, 128, kWidth * kHeight / 2);
    plax_chat_custom_video_data(0, (const char*)picture, sizeof picture, kWidth, kHeight, NULL);
    for (size_t i = 0; i < sizeof sound / sizeof sound[0]; ++i) {
      sound[i] = (int16_t)(8000 * sin(phase));
      phase += 2 * 3.14159265358979 * 440 / kRateHz;
    }
    plax_chat_custom_audio_data(0, (const char*)sound, sizeof sound, "{\"sample_rate\":16000}");
    sleep_ms(kFrameMs);
  }
  plax_ls_stop("demo");
  sleep_ms(1500);
  plax_ls_clean_up();
  return 0;
}
