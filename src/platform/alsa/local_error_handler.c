/* ALSA's header declares snd_lib_error_set_local outside its extern "C" block, so C++ cannot call
 * it under its own name. */
#include "platform/alsa/local_error_handler.h"

snd_local_error_handler_t plax_alsa_set_local_error_handler(snd_local_error_handler_t handler) {
  return snd_lib_error_set_local(handler);
}
