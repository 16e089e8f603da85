// Opens streams on a connection. Internal to this folder.
#pragma once

#include <memory>
#include <string>

#include "platform/pulse/connection.h"

namespace plax::pulse {

pa_sample_spec sample_spec_of(const StreamFormat& format);

// Both throw Error. An empty sink or source is the server's default, which the stream follows. A
// recording of a speaker's monitor may follow the monitor of the default speaker instead.
std::unique_ptr<PlaybackStream> connect_playback(std::shared_ptr<Connection> connection,
                                                 const std::string& sink,
                                                 const StreamFormat& format,
                                                 Endpoint::ReadyCallback on_ready);
std::unique_ptr<RecordStream> connect_record(std::shared_ptr<Connection> connection,
                                             const std::string& source, const StreamFormat& format,
                                             Endpoint::ReadyCallback on_ready,
                                             bool follows_default_speaker = false);

}  // namespace plax::pulse
