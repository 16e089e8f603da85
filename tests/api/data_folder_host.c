/* api_data_folder_host DATA_FOLDER SETTINGS_FILE INPUT_PCM OUTPUT_ANSWER: starts both parts of the
 * library in DATA_FOLDER, joins a call, runs the audio process test into "out.pcm" and into
 * "sub/out.pcm", sends a rating with the logs, and ends both parts. It waits for a line on its
 * input before it starts, so that names which carry its pid can be made first.
 *
 * Exits 0 when each clean-up returned within a second, the call logged in, the test into
 * "sub/out.pcm" answered (false, 0) and the one into "out.pcm" answered as OUTPUT_ANSWER says
 * ("written": (true, 200), "refused": (false, 0)). Otherwise it exits 1 with a line that says what
 * did not hold. Each step is printed before it starts, so that a hang shows where. */
#define _POSIX_C_SOURCE 200809L
#include <plax/plax.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { kMaxCleanupMs = 1000, kPatienceMs = 10000 };

struct Answer {
  atomic_int count;
  atomic_bool result;
  atomic_int code;
};

static atomic_int logged_in;

static void on_event(const char* json, const void* user_data) {
  (void)user_data;
  if (strncmp(json, "{\"login\"", 8) == 0) atomic_store(&logged_in, 1);
}

static void on_answer(bool result, int code, const char* json, const void* user_data) {
  (void)json;
  struct Answer* answer = (struct Answer*)user_data;
  atomic_store(&answer->result, result);
  atomic_store(&answer->code, code);
  atomic_fetch_add(&answer->count, 1);
}

static long long now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* True when `*flag` became nonzero within kPatienceMs. */
static bool wait_for(atomic_int* flag) {
  const struct timespec pause = {.tv_nsec = 10 * 1000 * 1000};
  for (const long long deadline = now_ms() + kPatienceMs; !atomic_load(flag);) {
    if (now_ms() >= deadline) return false;
    nanosleep(&pause, NULL);
  }
  return true;
}

static void step(const char* what) {
  printf("%s\n", what);
  fflush(stdout);
}

/* False, with a line, when the test into `name` did not answer (`result`, `code`). */
static bool process_test(const char* input, const char* name, bool result, int code) {
  static struct Answer answers[2];
  static int used;
  struct Answer* answer = &answers[used++];
  printf("audio process test into %s\n", name);
  fflush(stdout);
  plax_chat_audio_process_test(input, name, 16000, "{}", on_answer, answer);
  if (!wait_for(&answer->count)) {
    printf("the audio process test into %s did not answer\n", name);
    return false;
  }
  if (atomic_load(&answer->result) != result || atomic_load(&answer->code) != code) {
    printf("the audio process test into %s answered (%d, %d), not (%d, %d)\n", name,
           atomic_load(&answer->result), atomic_load(&answer->code), result, code);
    return false;
  }
  return true;
}

/* False, with a line, when `cleanup` took longer than kMaxCleanupMs. */
static bool timed_cleanup(const char* name, void (*cleanup)(void)) {
  step(name);
  const long long start = now_ms();
  cleanup();
  const long long took_ms = now_ms() - start;
  if (took_ms <= kMaxCleanupMs) return true;
  printf("%s took %lld ms\n", name, took_ms);
  return false;
}

static bool read_settings(const char* path, char* settings, size_t size) {
  FILE* file = fopen(path, "r");
  if (!file) return false;
  const size_t length = fread(settings, 1, size - 1, file);
  fclose(file);
  settings[length] = '\0';
  return length > 0;
}

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const char* folder = argv[1];
  const char* input = argv[3];
  const bool written = strcmp(argv[4], "written") == 0;
  char settings[8192];
  if (!read_settings(argv[2], settings, sizeof settings)) return 2;
  char go[8];
  if (!fgets(go, sizeof go, stdin)) return 2;

  step("plax_init");
  plax_reset_info("key", settings);
  if (!plax_init("key", folder, false, "")) return 1;
  step("plax_ls_init");
  if (!plax_ls_init(folder, false)) return 1;

  step("join");
  if (!plax_chat_join_channel(PLAX_CHAT_VIDEO, "", "data-folder", getpid(), "", on_event, NULL)) {
    return 1;
  }
  bool held = wait_for(&logged_in);
  if (!held) step("no login");

  held = process_test(input, "out.pcm", written, written ? 200 : 0) && held;
  held = process_test(input, "sub/out.pcm", false, 0) && held;

  step("plax_rate with the logs");
  static struct Answer rated;
  plax_rate(5, "", true, 0, on_answer, &rated);
  if (!wait_for(&rated.count)) step("the rating was not answered");

  step("leave");
  plax_chat_leave_channel();
  held = timed_cleanup("plax_ls_clean_up", plax_ls_clean_up) && held;
  held = timed_cleanup("plax_cleanup", plax_cleanup) && held;
  return held ? 0 : 1;
}
