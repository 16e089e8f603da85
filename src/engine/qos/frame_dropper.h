#pragma once

#include <cstdint>

#include "engine/qos/qos_state.h"
#include "engine/qos/stream_allocator.h"

namespace plax {

// What is done for a receiver's request for a key frame.
struct KeyFrameAnswer {
  // What the stream still had to send or resend of its frames was given up for the key frame.
  bool dropped = false;
  // A key frame is to be made. Not while one of the stream still waits to be sent: it reaches the
  // receiver before any made now, which would only queue behind it.
  bool make = true;

  bool operator==(const KeyFrameAnswer&) const = default;
};

// Sheds video when it piles up in the pacer under BbrSender: first by having the encoder skip
// frames, and at worst by emptying the queue.
class FrameDropper {
 public:
  FrameDropper(QosState& state, const StreamAllocator& allocator)
      : state_(state), allocator_(allocator) {}

  void check_video_arq_buffer();
  void drop_video_frame_if_need();
  // A receiver asked for a key frame of `ssrc`, and can decode nothing further of the stream
  // until one comes. While video backs up in the pacer, or in a two-party call while our packets
  // stand in a queue on the path, the stream's frames and repair that wait ahead of the key frame
  // are dropped, and nothing sent of its frames is sent again, so that the key frame need not
  // queue behind what it replaces.
  KeyFrameAnswer on_key_frame_asked(uint32_t ssrc);

 private:
  bool backed_up(int32_t queued_ms) const;
  void clear_video_queue();
  bool long_jump_wanted(int32_t queued_ms) const;
  void set_long_jump(uint32_t ssrc, bool on, int32_t queued_ms);

  QosState& state_;
  const StreamAllocator& allocator_;
};

}  // namespace plax
