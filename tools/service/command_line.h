// The flags of the plax-service program.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "service/environment.h"

namespace plax::service {

struct CommandLine {
  // Throws std::invalid_argument, with a text for the user.
  static CommandLine parse(std::span<const std::string_view> arguments);
  static std::string_view usage();

  Options options;
  std::string settings_path;  // Empty: print the settings.
  bool wants_help = false;
};

}  // namespace plax::service
