/* The smallest call: join a channel, say so when it is up, leave after ten seconds.
 *
 *   plax-minimal SERVER_SETTINGS_JSON CHANNEL UID
 */
#include <plax/plax.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void on_event(const char* json, const void* user_data) {
  (void)user_data;
  printf("event %s\n", json);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s SERVER_SETTINGS_JSON CHANNEL UID\n", argv[0]);
    return 2;
  }
  plax_reset_info("key", argv[1]);
  if (!plax_init("key", "/tmp/", false, "")) return 1;
  if (!plax_chat_join_channel(PLAX_CHAT_AUDIO, "", argv[2], atoll(argv[3]), "", on_event, NULL)) {
    fprintf(stderr, "cannot join\n");
    plax_cleanup();
    return 1;
  }
  sleep(10);
  plax_chat_leave_channel();
  plax_cleanup();
  return 0;
}
