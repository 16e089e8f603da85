// The application's settings that the call manager keeps from call to call and hands to each new
// call. Plain atomics: each stands for itself.
#pragma once

#include <plax/chat.h>

#include <atomic>

namespace plax {

struct KeptSettings {
  std::atomic<int> chat_mode = PLAX_CHAT_AUDIO;  // Of the running call.
  std::atomic<bool> viewer_mode = false;
  std::atomic<bool> audio_mute = false;
  std::atomic<bool> rotate_remote_video = true;
  std::atomic<int> frame_scale_type = PLAX_CROP_NONE;
};

}  // namespace plax
