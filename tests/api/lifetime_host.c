/* Joins a call and ends with it running: "cleanup" calls plax_cleanup, "exit" only returns from
 * main. Either way the process must end, and cleanly. */
#define _POSIX_C_SOURCE 200809L
#include <plax/plax.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static atomic_int logged_in;

static void on_event(const char* json, const void* user_data) {
  (void)user_data;
  if (strncmp(json, "{\"login\"", 8) == 0) atomic_store(&logged_in, 1);
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  FILE* file = fopen(argv[2], "r");
  char settings[4096] = {0};
  if (!file || fread(settings, 1, sizeof settings - 1, file) == 0) return 2;
  fclose(file);

  plax_reset_info("key", settings);
  if (!plax_init("key", argv[3], false, "")) return 1;
  if (!plax_chat_join_channel(PLAX_CHAT_VIDEO, "", "lifetime", 5, "", on_event, NULL)) return 1;
  const struct timespec pause = {.tv_nsec = 20 * 1000 * 1000};
  for (int i = 0; i < 500 && !atomic_load(&logged_in); ++i) nanosleep(&pause, NULL);
  if (!atomic_load(&logged_in)) return 4;
  if (strcmp(argv[1], "cleanup") == 0) plax_cleanup();
  return 0;
}
