// What a running call tells the call manager.
#pragma once

#include <plax/chat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/thread/post_task.h"
#include "media/picture/pic_region.h"
#include "sdk/cloud/call_statistics.h"

namespace plax {

struct ConnectResult {
  int code = 0;  // 200, the relay's refusal, or a PLAXChatLocalErrorCode.
  uint64_t channel_id = 0;
  std::string record_file{};  // Names of the service's recordings.
  std::string video_record_file{};
};

struct LogoutInfo {
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
  uint64_t duration_ms = 0;
};

enum class PLAXChatMemberStatus { kJoined = 0, kLeft = 1, kLost = 2 };

// -1 in a field that the notification does not carry.
struct VoipNotifyInfo {
  int mute = -1;
  int camera = -1;
  int mode = -1;
  int record = -1;
};

// A received picture, or a frame of H.264 (kOpaque). Its time is that of its arrival here.
struct RecVideoInfo {
  PicRegion picture;
  uint64_t uid = 0;
  std::string account;
  uint32_t frame_id = 0;
};

struct VoipClientMp4StatusInfo {
  uint64_t uid = 0;  // 0 for the local recording.
  std::string account;
  std::string file;
  int64_t time_ms = 0;  // The wall clock at the start, the duration at the close.
  int code = 0;         // A PLAXRecordCode.
};

// Answers the request to stop a recording: on the event thread, just before the close event.
using RecordStopCallback =
    std::function<void(int code, const std::string& file, int64_t duration_ms)>;

// `data` is JSON or empty.
using PubSubResultCallback = std::function<void(PLAXChatPubSubNotifyType type, uint64_t uid,
                                                int code, const std::string& data)>;

// Any of them may be empty. Copies of them are posted to the event thread (thread_id::kVideoChat),
// so they may run after the call has gone.
struct CallEvents {
  // Every code but 200 ends the call.
  std::function<void(const ConnectResult&)> on_connect{};
  std::function<void(const LogoutInfo&)> on_logout{};
  std::function<void(int code)> on_bypass_live_state{};
  std::function<void(uint64_t uid, int status)> on_net_state{};
  PubSubResultCallback on_pub_sub_notify{};

  std::function<void(uint64_t uid, PLAXChatMemberStatus)> on_people_change{};
  std::function<void(uint64_t uid, const VoipNotifyInfo&)> on_control_notify{};
  std::function<void(const VoipStaticInfo&)> on_static_info{};
  std::function<void(const std::map<uint64_t, int>& member_levels, int own_level)> on_volume{};

  std::function<void(const VoipClientMp4StatusInfo&)> on_mp4_start{};
  std::function<void(const VoipClientMp4StatusInfo&)> on_mp4_close{};
  std::function<void(const std::string& file, int64_t time_ms)> on_audio_record_start{};
  std::function<void(const std::string& file, int64_t duration_ms, int code)>
      on_audio_record_close{};

  // These two are not posted. They run on the decode threads, several at a time, and never after
  // the call's destructor; they must not wait for the call's thread.
  std::function<void(std::shared_ptr<const RecVideoInfo>)> on_video_frame{};
  std::function<bool()> wants_undecoded_video{};
};

// Calls a copy of `event`, if it is set, with copies of the arguments on the event thread.
template <typename Signature, typename... Arguments>
void post_event(const std::function<Signature>& event, Arguments&&... arguments) {
  if (!event) return;
  ubrik::PostTask(thread_id::kVideoChat,
                  std::bind_front(event, std::forward<Arguments>(arguments)...));
}

}  // namespace plax
