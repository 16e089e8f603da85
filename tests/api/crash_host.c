/* Crashes inside the library ("library") or in its own code ("host"), and shows that its own
 * handler still runs: it exits with 3 from there. */
#define _POSIX_C_SOURCE 200809L
#include <plax/plax.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

static void on_crash(int signal_number) {
  (void)signal_number;
  _exit(3);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_crash;
  sigaction(SIGSEGV, &action, NULL);

  if (!plax_init("key", argv[2], false, "")) return 1;
  if (strcmp(argv[1], "library") == 0) {
    /* A buffer that the caller does not own: the library faults while it reads it. */
    plax_chat_custom_audio_data(0, (const char*)16, 1920, "{\"sample_rate\":48000}");
  } else {
    volatile int* nowhere = (volatile int*)16;
    *nowhere = 1;
  }
  return 0;
}
