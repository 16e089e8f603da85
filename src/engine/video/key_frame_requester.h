#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace plax {

// Asks a sender for key frames, at a bounded pace. A request that comes too soon is dropped: its
// cause persists and raises it again. Not thread-safe.
class KeyFrameRequester {
 public:
  enum class Reason {
    kMarked,       // the receive path or the decoder wants one
    kNoFirstKey,   // decoding has not started
    kLongSilence,  // nothing was output for a second
    kGap,          // the next frame is missing or undecodable
    kOverflow,     // a frame was dropped from a full queue
  };
  // Gets the JSON text to send as application data.
  using Send = std::function<void(const std::string& text)>;

  KeyFrameRequester(bool slow, Send send);

  void request(Reason reason, uint32_t ssrc, int64_t now_ms);

  // The mark lasts until `on_decodable_frame`.
  void mark(int64_t now_ms);
  bool need_key_frame() const { return need_key_frame_; }
  // The earliest time at or after `now_ms` at which a request for `reason` would go out.
  int64_t next_request_ms(Reason reason, int64_t now_ms) const;

  // A key frame, or the very frame that was missing, has arrived.
  void on_decodable_frame(int64_t now_ms);

  int64_t requests_sent() const { return serial_; }

 private:
  int64_t spacing_ms(Reason reason) const;

  bool slow_;
  Send send_;
  int64_t serial_ = 0;
  bool need_key_frame_ = false;
  std::optional<int64_t> unserved_mark_ms_;
  std::optional<int64_t> last_request_ms_;
  std::optional<int64_t> first_unanswered_ms_;
  int unanswered_marks_ = 0;
  int unanswered_gaps_ = 0;
};

}  // namespace plax
