// The service's one HTTP port. Endpoints can be added and replaced while it runs.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace plax::service {

struct HttpRequest {
  struct Part {
    std::string content;
    std::string file_name;
    std::string content_type;
  };

  // Both are empty for what is absent. Header names are matched without regard to case.
  std::string param(const std::string& name) const;
  std::string header(std::string name) const;

  std::string method;
  std::string target;                          // Path and query as they were sent.
  std::string path;                            // Decoded.
  std::map<std::string, std::string> params;   // Of the query and of a form body, decoded.
  std::map<std::string, std::string> headers;  // By lower-case name.
  std::string body;                            // Unpacked, if it came with a Content-Encoding.
  std::multimap<std::string, Part> parts;      // Of a multipart body, by name.
};

struct HttpResponse {
  static HttpResponse json(const Json::Value& value, int status = 200);

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::map<std::string, std::string> headers;
};

// Thread-safe.
class HttpServer {
 public:
  // Runs on a worker thread, possibly several at once. An exception gives status 500.
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Port 0 takes a free one. Throws std::runtime_error when the address cannot be bound.
  HttpServer(const std::string& host, uint16_t port);
  ~HttpServer();

  // Waits for the handlers under way; none runs afterwards.
  void stop();

  // Serves every method on the paths that begin with `path_prefix`; the longest prefix wins.
  // Returns the endpoint's URL.
  std::string serve(const std::string& path_prefix, Handler handler);

  uint16_t port() const { return port_; }
  std::string url(std::string_view path = "") const;

  // The latest requests to paths that begin so, oldest first.
  std::vector<HttpRequest> requests(std::string_view path_prefix = "") const;

 private:
  HttpResponse handle(const HttpRequest& request);

  const std::string host_;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;  // Guards the two below.
  std::map<std::string, Handler> endpoints_;
  std::deque<HttpRequest> requests_;
  const std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

}  // namespace plax::service
