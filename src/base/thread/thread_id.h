// The numbers under which the SDK layer's work threads take tasks (see ubrik::PostTask). The
// threads of a live session have further numbers of their own.
#pragma once

namespace plax::thread_id {

inline constexpr int kLink = 2;          // Configuration requests and reports.
inline constexpr int kMisc = 3;          // Sound effects; feedback, log and crash uploads.
inline constexpr int kVideoChat = 11;    // The call manager's own thread.
inline constexpr int kAudioDevice = 12;  // Starts and stops audio devices.
inline constexpr int kAudioDeviceSession = 13;
inline constexpr int kAudioEncode = 14;
inline constexpr int kVideoCapture = 15;
inline constexpr int kVideoDeviceSession = 16;
inline constexpr int kVideoEncodeFirst = 17;
inline constexpr int kVideoEncodeCount = 3;
inline constexpr int kVideoDecodeFirst = 20;
inline constexpr int kVideoDecodeCount = 4;
inline constexpr int kVideoData = 25;   // Hands received pictures to the application.
inline constexpr int kVoipClient = 26;  // Starts, configures and stops the call.
inline constexpr int kMp4 = 27;
inline constexpr int kLiveMain = 28;

}  // namespace plax::thread_id
