/*
 * Fills the library's function table once, with concurrent first callers waiting until that is
 * done.
 */
#include "media/dsp/spl/spl.h"

#include <mutex>

namespace plax::spl {

void init() {
  static std::once_flag once;
  std::call_once(once, WebRtcSpl_Init);
}

}  // namespace plax::spl
