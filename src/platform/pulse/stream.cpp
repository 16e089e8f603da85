#include "platform/pulse/stream.h"

#include <mutex>
#include <utility>

#include "platform/pulse/private_sink.h"
#include "platform/pulse/streams.h"

namespace plax::pulse {
namespace {

bool is_own(const std::string& device) {
  return device.starts_with(PrivateSink::kNamePrefix);
}

}  // namespace

Stream::Stream(std::shared_ptr<Connection> connection, Direction direction, std::string device,
               Endpoint::ReadyCallback on_ready, bool follows_default_speaker)
    : connection_(std::move(connection)),
      direction_(direction),
      device_(std::move(device)),
      on_ready_(std::move(on_ready)),
      follows_default_speaker_(follows_default_speaker) {}

Stream::~Stream() {
  if (!stream_) return;
  const std::lock_guard lock(*connection_);
  connection_->unwatch_server(server_watch_);
  // No answer reaches this object once it is gone.
  for (pa_operation* const question : questions_) {
    if (pa_operation_get_state(question) == PA_OPERATION_RUNNING) pa_operation_cancel(question);
    pa_operation_unref(question);
  }
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_write_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_moved_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

void Stream::connect(const char* name, const StreamFormat& format,
                     const std::function<int(pa_stream*, const char* device)>& start) {
  const std::lock_guard lock(*connection_);
  const pa_sample_spec spec = sample_spec_of(format);
  pa_channel_map channels;
  stream_ =
      pa_stream_new(connection_->context(), name, &spec,
                    pa_channel_map_init_extend(&channels, spec.channels, PA_CHANNEL_MAP_WAVEEX));
  if (!stream_) connection_->throw_last_error();
  pa_stream_set_state_callback(stream_, on_state, this);
  pa_stream_set_write_callback(stream_, on_data, this);
  pa_stream_set_read_callback(stream_, on_data, this);
  pa_stream_set_moved_callback(
      stream_, [](pa_stream*, void* self) { static_cast<Stream*>(self)->moved(); }, this);
  // Without a device the server chooses its default, and moves the stream to the next one.
  check(start(stream_, device_.empty() ? nullptr : device_.c_str()));
  connection_->wait_until([this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; });
  require_ready();
  note_place();
  // The default may have become one of ours since it was looked up.
  if (on_own_sink()) throw Error(PA_ERR_NOENTITY, "no device of its own");
  if (follows_default_speaker_) {
    server_watch_ = connection_->watch_server([this] {
      if (follows_default_speaker_ && !failed_) aim_at_default_speaker();
    });
    aim_at_default_speaker();
  }
}

std::string Stream::device_id() const {
  const std::lock_guard lock(*connection_);
  return place_.name;
}

void Stream::require_ready() const {
  if (failed_) throw Error(PA_ERR_NOENTITY, "the device has gone");
  if (pa_stream_get_state(stream_) != PA_STREAM_READY) connection_->throw_last_error();
}

void Stream::note_place() {
  const char* const name = pa_stream_get_device_name(stream_);
  place_ = {pa_stream_get_device_index(stream_), name ? name : ""};
}

bool Stream::on_own_sink() const {
  return !is_own(device_) && is_own(place_.name);
}

void Stream::stay(Place left) {
  if (on_own_sink() && !failed_) fail(std::move(left));
}

// The user moves a stream while its device stays; the server moves it when its device has gone,
// which an answer about that device then shows.
void Stream::moved() {
  Place left = std::move(place_);
  left.server_changes = connection_->server_changes();
  note_place();
  // Whatever the default becomes, it is never one of ours.
  if (device_.empty() && on_own_sink()) return fail(std::move(left));
  if (follows_default_speaker_ && place_.name == aim_) return;
  left_.push_back(std::move(left));
  pa_context* const context = connection_->context();
  const uint32_t index = left_.back().index;
  pa_operation* const question =
      direction_ == Direction::kPlayback
          ? pa_context_get_sink_info_by_index(context, index, on_left<pa_sink_info>, this)
          : pa_context_get_source_info_by_index(context, index, on_left<pa_source_info>, this);
  // Without an answer to come, the move stands.
  if (!ask(question)) {
    stay(std::move(left_.back()));
    left_.pop_back();
  }
}

// A lookup is answered with the device, if there is one, and then an end.
template <typename Info>
void Stream::on_left(pa_context*, const Info* info, int end, void* self) {
  auto& stream = *static_cast<Stream*>(self);
  if (!end) {
    stream.answer_found_ = info != nullptr;
  } else {
    stream.left_checked(std::exchange(stream.answer_found_, false));
  }
}

void Stream::left_checked(bool still_there) {
  Place left = std::move(left_.front());
  left_.pop_front();
  if (failed_) return;
  const bool users_move = still_there && connection_->server_changes() == left.server_changes;
  if (follows_default_speaker_) {
    // Where the user sends it, it stays, as a playback on the default does.
    if (users_move) {
      follows_default_speaker_ = false;
      return stay(std::move(left));
    }
    return aim_at_default_speaker();
  }
  if (still_there) {
    // The server moves every stream that names no preferred device along with its default, and
    // tells of the new default only after it; a user's move makes the device preferred.
    if (device_.empty() || users_move) return stay(std::move(left));
    homes_.push_back(std::move(left));
    const bool asked = ask(pa_context_get_server_info(
        connection_->context(),
        [](pa_context*, const pa_server_info* server, void* data) {
          auto& self = *static_cast<Stream*>(data);
          const char* const name = !server ? nullptr
                                   : self.direction_ == Direction::kPlayback
                                       ? server->default_sink_name
                                       : server->default_source_name;
          self.followed_default(name ? name : "");
        },
        this));
    if (!asked) {
      stay(std::move(homes_.back()));
      homes_.pop_back();
    }
    return;
  }
  // A named device is the one the application wants, and it learns that it has gone.
  if (!device_.empty()) return fail(std::move(left));
  if (direction_ == Direction::kPlayback) return stay(std::move(left));
  // A microphone that follows the default would otherwise end up on a speaker's monitor once the
  // last real one has gone, and send the other members their own voices.
  rescued_from_.push_back(std::move(left));
  const bool asked = ask(pa_context_get_source_info_by_index(
      connection_->context(), pa_stream_get_device_index(stream_),
      [](pa_context*, const pa_source_info* info, int end, void* data) {
        auto& self = *static_cast<Stream*>(data);
        if (!end) {
          self.answer_found_ = info && info->monitor_of_sink != PA_INVALID_INDEX;
        } else {
          self.rescued_to(std::exchange(self.answer_found_, false));
        }
      },
      this));
  if (!asked) {
    stay(std::move(rescued_from_.back()));
    rescued_from_.pop_back();
  }
}

void Stream::rescued_to(bool monitor) {
  Place left = std::move(rescued_from_.front());
  rescued_from_.pop_front();
  if (monitor && !failed_) fail(std::move(left));
}

// A stream on a named device stays there when the default changes. Moving it back makes that
// device its preferred one, so that the server leaves it there from then on.
void Stream::followed_default(const std::string& default_device) {
  Place home = std::move(homes_.front());
  homes_.pop_front();
  if (failed_) return;
  if (default_device != place_.name) return stay(std::move(home));
  const uint32_t index = pa_stream_get_index(stream_);
  ask(direction_ == Direction::kPlayback
          ? pa_context_move_sink_input_by_index(connection_->context(), index, home.index, nullptr,
                                                nullptr)
          : pa_context_move_source_output_by_index(connection_->context(), index, home.index,
                                                   nullptr, nullptr));
}

void Stream::aim_at_default_speaker() {
  ask(pa_context_get_server_info(
      connection_->context(),
      [](pa_context*, const pa_server_info* server, void* self) {
        const char* const name = server ? server->default_sink_name : nullptr;
        static_cast<Stream*>(self)->found_default_speaker(name ? name : "");
      },
      this));
}

// With no speaker of the user's left as the default, its sound has gone.
void Stream::found_default_speaker(const std::string& sink) {
  if (failed_ || !follows_default_speaker_) return;
  if (sink.empty() || is_own(sink)) return fail(place_);
  ask(pa_context_get_sink_info_by_name(
      connection_->context(), sink.c_str(),
      [](pa_context*, const pa_sink_info* info, int end, void* self) {
        if (!end && info && info->monitor_source_name) {
          static_cast<Stream*>(self)->found_default_monitor(info->monitor_source_name);
        }
      },
      this));
}

void Stream::found_default_monitor(const std::string& monitor) {
  if (failed_ || !follows_default_speaker_ || monitor == place_.name) return;
  aim_ = monitor;
  ask(pa_context_move_source_output_by_name(connection_->context(), pa_stream_get_index(stream_),
                                            aim_.c_str(), nullptr, nullptr));
}

// Reports the device that went, so that the owner sees it missing.
void Stream::fail(Place left) {
  failed_ = true;
  place_ = std::move(left);
  pa_stream_disconnect(stream_);
  if (on_ready_) on_ready_();
}

bool Stream::ask(pa_operation* operation) {
  std::erase_if(questions_, [](pa_operation* question) {
    if (pa_operation_get_state(question) == PA_OPERATION_RUNNING) return false;
    pa_operation_unref(question);
    return true;
  });
  if (!operation) return false;
  questions_.push_back(operation);
  return true;
}

void Stream::on_state(pa_stream* stream, void* self) {
  static_cast<Stream*>(self)->connection_->wake();
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) on_data(stream, 0, self);
}

void Stream::on_data(pa_stream*, size_t, void* self) {
  if (const auto& on_ready = static_cast<Stream*>(self)->on_ready_) on_ready();
}

}  // namespace plax::pulse
