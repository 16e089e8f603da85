#include "platform/hook/hooked_program.h"

#include <algorithm>

#include "base/sdk_log.h"
#include "platform/hook/processes.h"
#include "platform/pulse/private_sink.h"

namespace plax::hook {
namespace {

class ProgramOnPrivateSink final : public HookedProgram {
 public:
  explicit ProgramOnPrivateSink(int64_t session_id) : sink_(session_id), stream_(sink_.record()) {}

  bool start(const std::string& program) {
    TerminateProcessesByExeName(program);
    return process_.start(program, "PULSE_SINK", sink_.name());
  }

  std::optional<Bytes> read(size_t max_bytes) override {
    if (!process_.running()) return std::nullopt;
    try {
      while (waiting_.size() < max_bytes && stream_->read_packet(waiting_)) {
      }
    } catch (const pulse::Error& error) {
      log_error("[Audio][Device]hook read failed: {0}", error.what());
      return std::nullopt;
    }
    // The sink gives zeros whether or not anyone plays on it.
    heard_ = heard_ || std::ranges::any_of(waiting_, [](uint8_t byte) { return byte != 0; });

    const size_t size = std::min(waiting_.size(), max_bytes);
    const auto end =
        waiting_.begin() + static_cast<ptrdiff_t>(size - size % format().frame_bytes());
    Bytes played = heard_ ? Bytes(waiting_.begin(), end) : Bytes();
    waiting_.erase(waiting_.begin(), end);
    return played;
  }

  pulse::StreamFormat format() const override { return pulse::PrivateSink::kFormat; }
  // The server has applied the program's volume already.
  int volume_centi_db() const override { return 0; }

 private:
  pulse::PrivateSink sink_;
  const std::unique_ptr<pulse::RecordStream> stream_;
  Process process_;
  Bytes waiting_;
  bool heard_ = false;
};

}  // namespace

std::unique_ptr<HookedProgram> start_hooked(const std::string& program, int64_t session_id) {
  try {
    auto hooked = std::make_unique<ProgramOnPrivateSink>(session_id);
    if (hooked->start(program)) return hooked;
  } catch (const pulse::Error& error) {
    log_error("[Audio][Device]hook sink failed: {0}", error.what());
  }
  return nullptr;
}

}  // namespace plax::hook
