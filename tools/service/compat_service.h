// Hands out the compatibility configuration.
#pragma once

#include <string>

#include "service/environment.h"

namespace plax::service {

// Thread-safe. It begins with an empty document, which leaves clients at their defaults.
class CompatService {
 public:
  static constexpr char kPath[] = "/cc/plax/v2";

  explicit CompatService(Environment& environment);

  // Its ETag follows from the text.
  void set_document(const std::string& text);

 private:
  HttpServer& http_;
};

}  // namespace plax::service
