#include "platform/pulse/private_sink.h"

#include <unistd.h>

#include <mutex>

#include "platform/pulse/streams.h"

namespace plax::pulse {

PrivateSink::PrivateSink(int64_t id)
    : name_(std::string(kNamePrefix) + std::to_string(getpid()) + "_" + std::to_string(id)),
      connection_(Connection::open()) {
  if (!connection_) throw Error(PA_ERR_CONNECTIONREFUSED, pa_strerror(PA_ERR_CONNECTIONREFUSED));
  // Without a speaker the new sink becomes the default one, and would be fed its own sound.
  const auto speaker = FindAudioEndpoint(Direction::kPlayback, "");

  const std::lock_guard lock(*connection_);
  if (!load_module("module-null-sink",
                   "sink_name=" + name_ +
                       " format=float32ne norewinds=1 rate=" + std::to_string(kFormat.rate_hz) +
                       " channels=" + std::to_string(kFormat.channels))) {
    connection_->throw_last_error();
  }
  if (speaker) {
    load_module("module-loopback",
                "source=" + name_ + ".monitor source_dont_move=true latency_msec=60");
  }
}

PrivateSink::~PrivateSink() {
  const std::lock_guard lock(*connection_);
  for (auto module = modules_.rbegin(); module != modules_.rend(); ++module) {
    connection_->complete(
        pa_context_unload_module(connection_->context(), *module, nullptr, nullptr));
  }
}

std::unique_ptr<RecordStream> PrivateSink::record() {
  return connect_record(connection_, name_ + ".monitor", kFormat, {});
}

bool PrivateSink::load_module(const char* module, const std::string& arguments) {
  uint32_t index = PA_INVALID_INDEX;
  connection_->complete(pa_context_load_module(
      connection_->context(), module, arguments.c_str(),
      [](pa_context*, uint32_t loaded, void* result) { *static_cast<uint32_t*>(result) = loaded; },
      &index));
  if (index == PA_INVALID_INDEX) return false;
  modules_.push_back(index);
  return true;
}

}  // namespace plax::pulse
