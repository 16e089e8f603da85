/* Sets the calling thread's ALSA error handler; returns the one it replaces. Internal to this
 * folder. */
#pragma once

#include <alsa/asoundlib.h>

#ifdef __cplusplus
extern "C" {
#endif

snd_local_error_handler_t plax_alsa_set_local_error_handler(snd_local_error_handler_t handler);

#ifdef __cplusplus
}
#endif
