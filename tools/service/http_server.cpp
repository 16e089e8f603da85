/*
 * Runs an httplib server on its own thread and hands each request to the handler with the longest
 * matching path prefix. The constructor binds, listens and starts the thread; from then on a
 * request is converted, recorded and answered through handle. One mutex guards the endpoints and
 * the recorded requests. It is free while a handler runs, so a handler can call serve or requests.
 */
#include "service/http_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <stdexcept>
#include <utility>

#include "base/json.h"
#include "base/string_util.h"

namespace plax::service {
namespace {

constexpr size_t kMaxBodyBytes = 64 << 20;
constexpr size_t kMaxRecordedRequests = 1000;

std::string value_or_empty(const std::map<std::string, std::string>& map, const std::string& key) {
  const auto found = map.find(key);
  return found == map.end() ? std::string() : found->second;
}

// Header names are stored in lower case, and HttpRequest::header lowers the name it looks up, so
// that case does not matter. Of a repeated header the first value stays.
HttpRequest convert(const httplib::Request& in) {
  HttpRequest request{.method = in.method,
                      .target = in.target,
                      .path = in.path,
                      .params = {in.params.begin(), in.params.end()},
                      .body = in.body};
  for (const auto& [name, value] : in.headers) {
    std::string key = name;
    ubrik::LowerString(key);
    request.headers.emplace(std::move(key), value);
  }
  for (const auto& [name, part] : in.files) {
    request.parts.emplace(name, HttpRequest::Part{part.content, part.filename, part.content_type});
  }
  return request;
}

}  // namespace

std::string HttpRequest::param(const std::string& name) const {
  return value_or_empty(params, name);
}

std::string HttpRequest::header(std::string name) const {
  ubrik::LowerString(name);
  return value_or_empty(headers, name);
}

HttpResponse HttpResponse::json(const Json::Value& value, int status) {
  return {.status = status, .body = json::compact(value)};
}

HttpServer::HttpServer(const std::string& host, uint16_t port)
    : host_(host), server_(std::make_unique<httplib::Server>()) {
  const httplib::Server::Handler route = [this](const httplib::Request& in,
                                                httplib::Response& out) {
    const HttpResponse response = handle(convert(in));
    out.status = response.status;
    for (const auto& [name, value] : response.headers) out.set_header(name, value);
    if (!response.body.empty()) out.set_content(response.body, response.content_type);
  };
  server_->Get(".*", route).Post(".*", route).Put(".*", route).Delete(".*", route);
  server_->set_payload_max_length(kMaxBodyBytes);
  server_->set_tcp_nodelay(true);
  // An idle connection would hold up `stop` until it timed out.
  server_->set_keep_alive_max_count(1);

  // The library's own options let two services share a port, and its backlog is five.
  const auto listener = std::make_shared<int>(-1);
  // httplib calls this while it creates the socket, which is how the descriptor gets out. The
  // server keeps the callback beyond the constructor, so the two share the variable. SO_REUSEADDR
  // alone allows a port with lingering old connections, but not one that another socket listens
  // on.
  server_->set_socket_options([listener](int descriptor) {
    const int on = 1;
    setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    *listener = descriptor;
  });
  int bound_port = port;
  if (port == 0) {
    bound_port = server_->bind_to_any_port(host);
  } else if (!server_->bind_to_port(host, port)) {
    bound_port = -1;
  }
  // The socket listens already after the bind; a second listen only raises its backlog.
  if (bound_port < 0 || listen(*listener, SOMAXCONN) != 0) {
    throw std::runtime_error("cannot bind TCP " + host + ":" + std::to_string(port));
  }
  port_ = static_cast<uint16_t>(bound_port);

  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop before this point would be missed.
  while (!server_->is_running()) std::this_thread::yield();
}

HttpServer::~HttpServer() {
  stop();
}

void HttpServer::stop() {
  // After the first stop the thread is no longer joinable, so the destructor's call does nothing
  // then.
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

// A handler under the same prefix is replaced, while a request in progress goes on with its copy
// of the old one. url must not take the mutex, which is held here and not recursive.
std::string HttpServer::serve(const std::string& path_prefix, Handler handler) {
  const std::lock_guard lock(mutex_);
  endpoints_[path_prefix] = std::move(handler);
  return url(path_prefix);
}

std::string HttpServer::url(std::string_view path) const {
  return "http://" + host_ + ":" + std::to_string(port_) + std::string(path);
}

// Returns copies, oldest first, from the last kMaxRecordedRequests requests, those without an
// endpoint included.
std::vector<HttpRequest> HttpServer::requests(std::string_view path_prefix) const {
  const std::lock_guard lock(mutex_);
  std::vector<HttpRequest> matching;
  for (const HttpRequest& request : requests_) {
    if (request.path.starts_with(path_prefix)) matching.push_back(request);
  }
  return matching;
}

HttpResponse HttpServer::handle(const HttpRequest& request) {
  std::unique_lock lock(mutex_);
  if (requests_.size() == kMaxRecordedRequests) requests_.pop_front();
  requests_.push_back(request);

  // In ascending order, the longest of the matching prefixes comes last.
  Handler handler;
  // For "/a/b/c" the prefix "/a" matches first, and "/a/b" then overrides it.
  for (const auto& [prefix, candidate] : endpoints_) {
    if (request.path.starts_with(prefix)) handler = candidate;
  }
  lock.unlock();
  return handler ? handler(request) : HttpResponse{.status = 404};
}

}  // namespace plax::service
