#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/proxy_conf.h"
#include "platform/http/http_types.h"

namespace plax {

struct HttpRequestSpec {
  std::string url;
  std::string body;
  std::vector<std::string> header_lines;
  bool post = false;
  int timeout_ms = 0;
  int low_speed_bytes_per_s = 0;
  int low_speed_seconds = 0;
  ubrik::ProxyConf proxy;
  HttpCompletion completion;
  HttpProgress progress;
  HttpProgress transfer;
  HttpSpeed speed;
};

// One request as a libcurl handle, and its answer. Owned by the delivery thread.
class HttpTransfer {
 public:
  HttpTransfer(int id, HttpRequestSpec request) : id_(id), request_(std::move(request)) {}
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Anything but CURLE_OK is the result with which to complete.
  CURLcode Prepare(const std::string& ca_file);
  // libcurl's result, told more plainly where the transfer itself stopped it.
  CURLcode Outcome(CURLcode result) const;
  // Takes an outcome.
  void Complete(CURLcode outcome);

  int id() const { return id_; }
  CURL* easy() const { return easy_.get(); }
  const std::string& response_head() const { return response_head_.text; }
  // Method, address and outcome, with nothing that could be a secret.
  std::string Describe(CURLcode result) const;

 private:
  CURLcode CheckAddress();
  CURLcode SetHeaders();
  void SetProxy();
  void ReportProgress(const HttpByteCounts& counts);
  int status() const;
  bool is_post() const { return request_.post || !request_.body.empty(); }

  // What has arrived of the head or of the body, up to its limit.
  struct BoundedText {
    explicit BoundedText(size_t limit) : limit(limit) {}
    std::string text;
    const size_t limit;
    bool overflowed = false;
  };

  static size_t Append(char* data, size_t size, size_t count, void* bounded_text);
  static int OnProgress(void* self, curl_off_t download_total, curl_off_t downloaded,
                        curl_off_t upload_total, curl_off_t uploaded);

  const int id_;
  const HttpRequestSpec request_;
  std::string logged_address_;
  BoundedText response_head_{kMaxAnswerHeadBytes};
  BoundedText response_body_{kMaxAnswerBodyBytes};
  double reported_bytes_ = 0;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_{nullptr,
                                                                       curl_slist_free_all};
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy_{curl_easy_init(), curl_easy_cleanup};
};

}  // namespace plax
