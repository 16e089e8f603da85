#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/http/oru_http.h"

namespace plax {

using HttpHeaders = std::map<std::string, std::string>;

inline constexpr char kFormContentType[] = "application/x-www-form-urlencoded;charset=utf-8";
inline constexpr char kJsonContentType[] = "application/json;charset=utf-8";

// Builds one request, on any thread. Once posted it lives on without this object, and its callbacks
// run on the HTTP layer's delivery thread. HttpManager starts and stops that layer.
//
//   HttpRequest(url, body, done).AsPost(kFormContentType).SetTimeout(10'000).Post();
class HttpRequest {
 public:
  HttpRequest(std::string url, std::string body, HttpCompletion completion);
  ~HttpRequest() { oru_http_discard_request(handle_); }
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  HttpRequest& AddHeader(std::string_view name, std::string_view value);
  HttpRequest& AddHeaders(const HttpHeaders& headers);
  HttpRequest& AsPost(std::string_view content_type);
  HttpRequest& SetTimeout(int timeout_ms);
  // Takes "low_limit", "low_time" and "timeout" (at least 1000 ms; -1 for none) from a JSON object.
  HttpRequest& SetOptions(std::string_view options_json, int default_timeout_ms);
  HttpRequest& OnProgress(HttpProgress callback);
  HttpRequest& OnSpeed(HttpSpeed callback);
  HttpRequest& OnTransfer(HttpProgress callback);

  // False when the layer is stopped; only then does the completion never come.
  bool Post() { return oru_http_post_request(handle_); }

  int handle() const { return handle_; }

 private:
  const int handle_;
};

// Percent-encodes only what would change a query's structure: '&', '#', blanks and control bytes.
// The service reads the rest as it stands.
std::string EscapeQueryValue(std::string_view value);

inline bool IsHttpSuccess(bool ok, int code) {
  return ok && code / 100 == 2;
}

inline bool IsControlByte(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace plax
