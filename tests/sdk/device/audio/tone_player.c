/* A program that plays a 1 kHz tone through PulseAudio for a few seconds, for the audio hook's
 * tests: the hook starts programs without arguments. */
#define _GNU_SOURCE
#include <math.h>
#include <pulse/simple.h>
#include <stdint.h>

int main(void) {
  const pa_sample_spec spec = {.format = PA_SAMPLE_S16LE, .rate = 48000, .channels = 1};
  pa_simple* stream =
      pa_simple_new(NULL, "tone", PA_STREAM_PLAYBACK, NULL, "tone", &spec, NULL, NULL, NULL);
  if (!stream) return 1;
  int16_t block[480];
  long position = 0;
  for (int i = 0; i < 1000; ++i) { /* 10 s */
    for (int j = 0; j < 480; ++j, ++position) {
      block[j] = (int16_t)(8000 * sin(2 * M_PI * 1000 * position / 48000.0));
    }
    if (pa_simple_write(stream, block, sizeof block, NULL) < 0) break;
  }
  pa_simple_free(stream);
  return 0;
}
