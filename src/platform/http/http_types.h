#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace plax {

// `ok` is true for any HTTP answer, and `code` is then its status. Otherwise `code` is libcurl's.
using HttpCompletion = std::function<void(bool ok, int code, const std::string& body)>;

inline constexpr int kHttpUnresolved = 6;
inline constexpr int kHttpTimedOut = 28;
inline constexpr int kHttpAborted = 42;  // The layer was shut down with the request in flight.
// The answer's head or body was longer than the layer keeps; nothing of the body is handed over.
inline constexpr int kHttpAnswerTooLarge = 63;

// Every answer the service sends is a small JSON text, so these leave room by orders of
// magnitude, while a broken or hostile server cannot make the layer hold more. The head counts the
// status lines and headers of every answer on the way (interim, redirecting, proxy's).
inline constexpr size_t kMaxAnswerBodyBytes = size_t{8} << 20;
inline constexpr size_t kMaxAnswerHeadBytes = size_t{256} << 10;

struct HttpByteCounts {
  double uploaded = 0;
  double upload_total = 0;
  double downloaded = 0;
  double download_total = 0;
};
using HttpProgress = std::function<void(const HttpByteCounts&)>;
using HttpSpeed = std::function<void(double upload_bytes_per_s, double download_bytes_per_s)>;

}  // namespace plax
