// Owns one stream of either direction on a connection, and knows which device it is on as the user
// and the server move it. Internal to this folder.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/pulse/connection.h"

namespace plax::pulse {

// Thread-safe; the connection's lock guards every member.
//
// A stream never stays on a sink of our own, or on its monitor, unless it was opened there: the
// call's sound played into a private sink, or recorded from it, would reach the members again. A
// move there is handled as its device going.
class Stream {
 public:
  // An empty `device` is the server's default, which the stream then follows. A recording of a
  // speaker's monitor may instead follow the monitor of whichever speaker is the default, as a
  // playback on the default does, until the user moves it elsewhere.
  Stream(std::shared_ptr<Connection> connection, Direction direction, std::string device,
         Endpoint::ReadyCallback on_ready, bool follows_default_speaker = false);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // `start` connects the new stream to the device it is given, null for the default.
  void connect(const char* name, const StreamFormat& format,
               const std::function<int(pa_stream*, const char* device)>& start);

  // Runs `action` on the stream under the lock, unless the stream has failed.
  template <typename Action>
  auto use(Action action) const {
    const std::lock_guard lock(*connection_);
    require_ready();
    return action(stream_);
  }

  void check(int result) const {
    if (result < 0) connection_->throw_last_error();
  }

  std::string device_id() const;

 private:
  struct Place {
    uint32_t index = PA_INVALID_INDEX;
    std::string name;
    uint64_t server_changes = 0;  // As counted when the stream left it.
  };

  void require_ready() const;
  void note_place();
  bool on_own_sink() const;
  // The move that left `left` stands, unless it went onto a sink of our own.
  void stay(Place left);
  void moved();
  // Whether the device that it left still exists: the answer to the question that `moved` asked.
  void left_checked(bool still_there);
  void rescued_to(bool monitor);
  void followed_default(const std::string& default_device);
  // Asks which speaker is the default, and then for its monitor, and moves the stream there.
  void aim_at_default_speaker();
  void found_default_speaker(const std::string& sink);
  void found_default_monitor(const std::string& monitor);
  void fail(Place left);
  // Keeps the question until its answer has come; false when it could not be asked.
  bool ask(pa_operation* operation);

  template <typename Info>
  static void on_left(pa_context*, const Info* info, int end, void* self);
  static void on_state(pa_stream* stream, void* self);
  static void on_data(pa_stream*, size_t, void* self);

  const std::shared_ptr<Connection> connection_;
  const Direction direction_;
  const std::string device_;  // As asked for; empty for the default.
  const Endpoint::ReadyCallback on_ready_;
  bool follows_default_speaker_;
  pa_stream* stream_ = nullptr;
  uint64_t server_watch_ = 0;  // While it follows the default speaker.
  std::string aim_;            // The monitor that it was last sent to.

  Place place_;
  // The devices that moves have left, oldest first, while the server is asked whether each still
  // exists; the answers come in the order of the questions.
  std::deque<Place> left_;
  std::deque<Place> rescued_from_;
  std::deque<Place> homes_;    // Named devices left for the one that just became the default.
  bool answer_found_ = false;  // Within one answer, which may list its device before it ends.
  bool failed_ = false;
  std::vector<pa_operation*> questions_;
};

}  // namespace plax::pulse
