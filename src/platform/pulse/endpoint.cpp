#include "platform/pulse/endpoint.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/pulse/private_sink.h"
#include "platform/pulse/streams.h"

namespace plax::pulse {
namespace {

struct Device {
  EndpointInfo info;
  std::string record_source;
  pa_cvolume volume;
};
using Devices = std::vector<Device>;

template <typename Info>
void add_device(void* devices, const Info& info, const char* record_source) {
  const StreamFormat format{static_cast<int>(info.sample_spec.rate), info.sample_spec.channels,
                            info.sample_spec.format == PA_SAMPLE_FLOAT32NE ? SampleFormat::kFloat32
                                                                           : SampleFormat::kInt16};
  static_cast<Devices*>(devices)->push_back(
      {{info.name, info.description ? info.description : info.name, format},
       record_source ? record_source : "",
       info.volume});
}

void on_source(pa_context*, const pa_source_info* source, int, void* devices) {
  if (source && source->monitor_of_sink == PA_INVALID_INDEX) {
    add_device(devices, *source, source->name);
  }
}

void on_sink(pa_context*, const pa_sink_info* sink, int, void* devices) {
  if (sink && !std::string_view(sink->name).starts_with(PrivateSink::kNamePrefix)) {
    add_device(devices, *sink, sink->monitor_source_name);
  }
}

std::optional<Devices> query_devices(Connection& connection, Direction direction) {
  const std::lock_guard lock(connection);
  Devices devices;
  if (!connection.complete(
          direction == Direction::kCapture
              ? pa_context_get_source_info_list(connection.context(), on_source, &devices)
              : pa_context_get_sink_info_list(connection.context(), on_sink, &devices))) {
    return std::nullopt;
  }
  return devices;
}

std::string query_default(Connection& connection, Direction direction) {
  struct Defaults {
    std::string source;
    std::string sink;
  } defaults;
  const auto on_server = [](pa_context*, const pa_server_info* server, void* data) {
    if (!server) return;
    auto& names = *static_cast<Defaults*>(data);
    if (server->default_source_name) names.source = server->default_source_name;
    if (server->default_sink_name) names.sink = server->default_sink_name;
  };
  const std::lock_guard lock(connection);
  connection.complete(pa_context_get_server_info(connection.context(), on_server, &defaults));
  return direction == Direction::kCapture ? defaults.source : defaults.sink;
}

const Device* with_id(const Devices& devices, const std::string& id) {
  const auto found = std::ranges::find(devices, id, [](const Device& d) { return d.info.id; });
  return found == devices.end() ? nullptr : &*found;
}

class ServerEndpoint final : public Endpoint {
 public:
  // The default device names none to the server, so that its streams follow the default.
  ServerEndpoint(std::shared_ptr<Connection> connection, Device device, bool is_default)
      : connection_(std::move(connection)), device_(std::move(device)), is_default_(is_default) {}

  const EndpointInfo& info() const override { return device_.info; }

  // The server converts from and to whatever is well-formed.
  bool supports(const StreamFormat& format) const override {
    const pa_sample_spec spec = sample_spec_of(format);
    return pa_sample_spec_valid(&spec) != 0;
  }

  std::unique_ptr<PlaybackStream> open_playback(const StreamFormat& format,
                                                ReadyCallback on_ready) override {
    return connect_playback(connection_, is_default_ ? "" : device_.info.id, format,
                            std::move(on_ready));
  }

  std::unique_ptr<RecordStream> open_record(const StreamFormat& format,
                                            ReadyCallback on_ready) override {
    // A speaker's monitor is its own, whatever the default source is; the default speaker's is
    // that of whichever speaker is the default.
    const bool microphone = device_.record_source == device_.info.id;
    return connect_record(connection_, is_default_ && microphone ? "" : device_.record_source,
                          format, std::move(on_ready), is_default_ && !microphone);
  }

  std::optional<double> volume() override {
    const Devices sources = query_devices(*connection_, Direction::kCapture).value_or(Devices());
    const Device* const source = with_id(sources, device_.info.id);
    if (!source) return std::nullopt;
    return static_cast<double>(pa_cvolume_max(&source->volume)) / PA_VOLUME_NORM;
  }

  bool set_volume(double volume) override {
    pa_cvolume levels;
    pa_cvolume_set(&levels, device_.info.format.channels,
                   static_cast<pa_volume_t>(std::lround(volume * PA_VOLUME_NORM)));
    bool accepted = false;
    const std::lock_guard lock(*connection_);
    connection_->complete(pa_context_set_source_volume_by_name(
        connection_->context(), device_.info.id.c_str(), &levels,
        [](pa_context*, int success, void* result) { *static_cast<bool*>(result) = success != 0; },
        &accepted));
    return accepted;
  }

 private:
  const std::shared_ptr<Connection> connection_;
  const Device device_;
  const bool is_default_;
};

}  // namespace

bool server_reachable() {
  return Connection::open() != nullptr;
}

std::optional<std::vector<EndpointInfo>> list_endpoints(Direction direction) {
  const auto connection = Connection::open();
  const auto devices = connection ? query_devices(*connection, direction) : std::nullopt;
  if (!devices) return std::nullopt;
  std::vector<EndpointInfo> endpoints;
  for (const Device& device : *devices) endpoints.push_back(device.info);
  return endpoints;
}

std::unique_ptr<Endpoint> FindAudioEndpoint(Direction direction, const std::string& path) {
  const auto connection = Connection::open();
  if (!connection) return nullptr;
  const Devices devices = query_devices(*connection, direction).value_or(Devices());

  // The default source can be a monitor, which would send the other members their own voices. That
  // is not listed, and the empty path then matches the first real microphone.
  const Device* const by_id =
      with_id(devices, path.empty() ? query_default(*connection, direction) : path);
  const Device* device = by_id;
  for (const Device& candidate : devices) {
    if (!device && candidate.info.id.starts_with(path)) device = &candidate;
  }
  return device ? std::make_unique<ServerEndpoint>(connection, *device, path.empty() && by_id)
                : nullptr;
}

}  // namespace plax::pulse
