// A sink of our own on the server, for catching what one program plays. Its sound is passed on to
// the default speaker, so that the user still hears it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pulse/endpoint.h"

namespace plax::pulse {

class Connection;

class PrivateSink {
 public:
  static constexpr std::string_view kNamePrefix = "plax_hook_";
  static constexpr StreamFormat kFormat{48000, 2, SampleFormat::kFloat32};

  // Throws Error.
  explicit PrivateSink(int64_t id);
  // The server moves whoever still plays here to the default speaker.
  ~PrivateSink();
  PrivateSink(const PrivateSink&) = delete;
  PrivateSink& operator=(const PrivateSink&) = delete;

  const std::string& name() const { return name_; }

  // What is played here, in kFormat. Throws Error.
  std::unique_ptr<RecordStream> record();

 private:
  bool load_module(const char* module, const std::string& arguments);

  const std::string name_;
  const std::shared_ptr<Connection> connection_;
  std::vector<uint32_t> modules_;
};

}  // namespace plax::pulse
