// The microphones and speakers of a PulseAudio server, and streams on them. No call waits for the
// server for more than a few seconds, and none starts one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "platform/pulse/stream_format.h"

namespace plax::pulse {

// Thrown by opening a stream, and by using one whose device or server has gone.
class Error : public std::runtime_error {
 public:
  Error(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

enum class Direction { kCapture, kPlayback };

struct EndpointInfo {
  std::string id;
  std::string description;
  StreamFormat format;  // Its own rate and channels; any integer format counts as 16-bit.
};

// A stream that the user may move to another device while it runs. One on the default device
// follows the server's default, and the server moves it on when its device goes. One on a named
// device stays where it is when the default changes, and fails when the device that it is on
// goes, in place of moving to another. A stream that would go onto a private sink, or its monitor,
// fails as if its device had gone.
class DeviceStream {
 public:
  virtual ~DeviceStream() = default;

  // The id of the device that it is on now.
  virtual std::string device_id() const = 0;
};

// Has a buffer of about 40 ms, and asks for data in steps of 10 ms.
class PlaybackStream : public DeviceStream {
 public:
  virtual int buffer_frames() const = 0;
  // What the device adds to the buffer, as far as is known before it plays.
  virtual int latency_ms() const = 0;
  virtual int queued_frames() = 0;
  virtual void write(ByteView frames) = 0;
  // Nothing until the server has told.
  virtual std::optional<int64_t> played_frames() = 0;
};

// Delivers packets of about 10 ms.
class RecordStream : public DeviceStream {
 public:
  // Appends the next packet, a gap as zeros. False when none is waiting.
  virtual bool read_packet(Bytes& out) = 0;
};

// Thread-safe, like its streams, which may outlive it.
class Endpoint {
 public:
  // Tells that a stream has data or room, or has failed. Runs on a thread of the connection and
  // must not use the stream. May be empty.
  using ReadyCallback = std::function<void()>;

  virtual ~Endpoint() = default;

  // For the default device, the one that was the default when it was found.
  virtual const EndpointInfo& info() const = 0;
  virtual bool supports(const StreamFormat& format) const = 0;

  virtual std::unique_ptr<PlaybackStream> open_playback(const StreamFormat& format,
                                                        ReadyCallback on_ready) = 0;
  // On a speaker this records what it plays, from that speaker alone; on the default speaker, from
  // whichever speaker is the default.
  virtual std::unique_ptr<RecordStream> open_record(const StreamFormat& format,
                                                    ReadyCallback on_ready) = 0;

  // A microphone's level as it is now, whoever set it; 1 is its normal full level.
  virtual std::optional<double> volume() = 0;
  virtual bool set_volume(double volume) = 0;
};

bool server_reachable();

// In the order in which they appeared, without monitors and private sinks. Nothing when no server
// answers.
std::optional<std::vector<EndpointInfo>> list_endpoints(Direction direction);

// The device with that id, or else the first listed one whose id begins with `path`. An empty path
// is the default device, whose streams follow the server's default; when the default is no listed
// device (a monitor, a private sink), it is the first listed one instead. Null when there is none.
std::unique_ptr<Endpoint> FindAudioEndpoint(Direction direction, const std::string& path);

}  // namespace plax::pulse
