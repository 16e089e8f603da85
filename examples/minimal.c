/* The smallest call: join a channel, say so when it is up, leave after ten seconds.
 *
 *   plax-minimal SERVER_SETTINGS_JSON CHANNEL UID DATA_FOLDER/
 *
 * DATA_FOLDER takes the logs and caches. Give it a folder of your own that only you can write to,
 * never a shared one such as /tmp.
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
  if (argc != 5) {
    fprintf(stderr, "usage: %s SERVER_SETTINGS_JSON CHANNEL UID DATA_FOLDER/\n", argv[0]);
    return 2;
  }
  plax_reset_info("key", argv[1]);
  if (!plax_init("key", argv[4], false, "")) return 1;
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
