#pragma once

#include <functional>
#include <string>

namespace plax {

// `ok` is true for any HTTP answer, and `code` is then its status. Otherwise `code` is libcurl's.
using HttpCompletion = std::function<void(bool ok, int code, const std::string& body)>;

inline constexpr int kHttpUnresolved = 6;
inline constexpr int kHttpTimedOut = 28;
inline constexpr int kHttpAborted = 42;  // The layer was shut down with the request in flight.

struct HttpByteCounts {
  double uploaded = 0;
  double upload_total = 0;
  double downloaded = 0;
  double download_total = 0;
};
using HttpProgress = std::function<void(const HttpByteCounts&)>;
using HttpSpeed = std::function<void(double upload_bytes_per_s, double download_bytes_per_s)>;

}  // namespace plax
