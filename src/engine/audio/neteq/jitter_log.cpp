/*
 * Keeps the maximum over each window of values and logs it when it differs from the previous
 * window's.
 */
#include "engine/audio/neteq/jitter_log.h"

#include <algorithm>

namespace plax::neteq {

void PLAX_NeteqLogCtrl::Window::add(int value) {
  maximum = std::max(maximum, value);
  if (++count < length) return;
  if (maximum != logged_maximum) JITTER_LOG(kDebug, "[myneteq]%s %d", label, maximum);
  logged_maximum = maximum;
  maximum = count = 0;
}

}  // namespace plax::neteq
