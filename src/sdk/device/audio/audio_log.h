#pragma once

#include "base/sdk_log.h"

namespace plax {

// The running commentary of the device threads, which is kept out of the main log.
inline LogLine audio_trace(SdkLogLevel level = SdkLogLevel::kInfo) {
  return {kLogSlotCallEx, level};
}

}  // namespace plax
