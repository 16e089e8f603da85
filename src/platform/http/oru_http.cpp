#include "platform/http/oru_http.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "base/immortal.h"
#include "base/thread/thread.h"
#include "platform/http/http_client.h"

namespace plax {
namespace {

struct Running {
  std::shared_ptr<HttpClient> client;
  std::map<int, HttpRequestSpec> unposted;
  ubrik::Thread delivery_thread;
};

// Callbacks own their callers' objects, so nothing that holds one is destroyed under the mutex.
struct Layer {
  std::mutex mutex;
  std::unique_ptr<Running> running;
  int last_handle = 0;
};

Layer& layer() {
  static Immortal<Layer> layer;
  return *layer;
}

template <typename Change>
void change_request(int handle, Change change) {
  const std::lock_guard lock(layer().mutex);
  if (!layer().running) return;
  const auto found = layer().running->unposted.find(handle);
  if (found != layer().running->unposted.end()) change(found->second);
}

struct Taken {
  std::map<int, HttpRequestSpec>::node_type request;
  std::shared_ptr<HttpClient> client;
};

Taken take_request(int handle) {
  const std::lock_guard lock(layer().mutex);
  if (!layer().running) return {};
  return {layer().running->unposted.extract(handle), layer().running->client};
}

}  // namespace

void oru_http_init(const std::string& ca_file) {
  const std::lock_guard lock(layer().mutex);
  if (layer().running) return;
  auto running = std::make_unique<Running>();
  running->client = std::make_shared<HttpClient>(ca_file);
  if (running->delivery_thread.Create("plax_http", ubrik::ThreadPriority::kDefault,
                                      [client = running->client] { client->Run(); })) {
    layer().running = std::move(running);
  }
}

void oru_http_init_log(const std::string& folder, const std::string& name) {
  const std::lock_guard lock(layer().mutex);
  if (!layer().running) return;
  LogFile& log = layer().running->client->log();
  log.Configure(folder, name, SdkLogLevel::kInfo);
  log.Init();
}

void oru_http_uninit() {
  std::unique_lock lock(layer().mutex);
  const std::unique_ptr<Running> running = std::move(layer().running);
  lock.unlock();
  if (running) running->client->Stop();
}

int oru_http_create_request(std::string url, std::string body, HttpCompletion completion) {
  const std::lock_guard lock(layer().mutex);
  if (!layer().running) return 0;
  const int handle = layer().last_handle =
      layer().last_handle % std::numeric_limits<int>::max() + 1;
  HttpRequestSpec& request = layer().running->unposted[handle];
  request.url = std::move(url);
  request.body = std::move(body);
  request.completion = std::move(completion);
  return handle;
}

void oru_http_add_request_header(int handle, std::string_view name, std::string_view value) {
  change_request(handle, [&](HttpRequestSpec& request) {
    request.header_lines.push_back(
        std::string(name).append(value.empty() ? ":" : ": ").append(value));
  });
}

void oru_http_set_request_method_as_post(int handle) {
  change_request(handle, [](HttpRequestSpec& request) { request.post = true; });
}

void oru_http_set_timeout(int handle, int timeout_ms) {
  change_request(handle,
                 [=](HttpRequestSpec& request) { request.timeout_ms = std::max(timeout_ms, 0); });
}

void oru_http_set_low_speed(int handle, int bytes_per_s, int seconds) {
  change_request(handle, [=](HttpRequestSpec& request) {
    request.low_speed_bytes_per_s = bytes_per_s;
    request.low_speed_seconds = seconds;
  });
}

void oru_http_set_proxy(int handle, const ubrik::ProxyConf& proxy) {
  change_request(handle, [&](HttpRequestSpec& request) { request.proxy = proxy; });
}

void oru_http_set_request_progress_cb(int handle, HttpProgress callback) {
  change_request(handle, [&](HttpRequestSpec& request) { request.progress.swap(callback); });
}

void oru_http_set_request_speed_cb(int handle, HttpSpeed callback) {
  change_request(handle, [&](HttpRequestSpec& request) { request.speed.swap(callback); });
}

void oru_http_set_request_transfer_cb(int handle, HttpProgress callback) {
  change_request(handle, [&](HttpRequestSpec& request) { request.transfer.swap(callback); });
}

bool oru_http_post_request(int handle) {
  const Taken taken = take_request(handle);
  return taken.request && taken.client->Post(std::make_unique<HttpTransfer>(
                              handle, std::move(taken.request.mapped())));
}

void oru_http_discard_request(int handle) {
  take_request(handle);
}

std::string oru_http_get_response_head(int handle) {
  const HttpTransfer* transfer = HttpClient::completing();
  return transfer && transfer->id() == handle ? transfer->response_head() : "";
}

}  // namespace plax
