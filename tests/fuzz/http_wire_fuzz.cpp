// The HTTP layer's own reading of answers, as bytes on the connection: status lines, headers of any
// length, chunked bodies and bodies cut short, interim and redirecting answers. What the layer
// hands over goes on to the readers of the channel service's and the push-URL service's bodies.
//
// A server on loopback answers each request with the input and closes the connection. The request
// is a POST with every progress callback set, so that the layer's counting of what moved runs too.
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/http/oru_http.h"
#include "sdk/channel/channel_request.h"
#include "sdk/live/push_url_answer.h"

namespace {

constexpr int kWaitMs = 5000;

struct Server {
  Server() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      abort();
    }
    url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/answer";
    plax::oru_http_init();
  }

  int listener = -1;
  std::string url;
};

constexpr char kRequestBody[] = "{}";

// Reads the whole request, so that closing does not reset the connection.
void read_request(int connection) {
  std::string request;
  char buffer[4096];
  for (;;) {
    const size_t head_end = request.find("\r\n\r\n");
    if (head_end != std::string::npos && request.size() >= head_end + 4 + sizeof kRequestBody - 1) {
      return;
    }
    pollfd waiting{connection, POLLIN, 0};
    if (poll(&waiting, 1, kWaitMs) != 1) return;
    const ssize_t got = read(connection, buffer, sizeof buffer);
    if (got <= 0) return;
    request.append(buffer, size_t(got));
  }
}

void write_all(int connection, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = send(connection, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return;
    data += sent;
    size -= size_t(sent);
  }
}

// Readable once the request has completed, so that the server waits on it beside the listener.
struct Completion {
  Completion() : event(eventfd(0, EFD_CLOEXEC)) {
    if (event < 0) abort();
  }
  ~Completion() { close(event); }
  void Done() const {
    const uint64_t one = 1;
    if (write(event, &one, sizeof one) != sizeof one) abort();
  }
  int event;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server server;
  Completion completion;
  int handle = 0;  // Set before the request is posted, and so before it completes.
  handle = plax::oru_http_create_request(
      server.url, kRequestBody, [&completion, &handle](bool ok, int code, const std::string& body) {
        (void)plax::oru_http_get_response_head(handle).size();
        plax::VideoChatInfo info;
        (void)plax::ReadChannelAnswer(ok, code, body, info);
        (void)plax_livestream::ParsePushUrlAnswer(ok, code, body);
        (void)plax_livestream::MaskedAnswer(body);
        completion.Done();
      });
  plax::oru_http_set_timeout(handle, kWaitMs);
  plax::oru_http_add_request_header(handle, "Content-Type", "application/json");
  const auto counted = [](const plax::HttpByteCounts& counts) {
    if (counts.downloaded < 0 || counts.uploaded < 0) abort();
  };
  plax::oru_http_set_request_progress_cb(handle, counted);
  plax::oru_http_set_request_transfer_cb(handle, counted);
  plax::oru_http_set_request_speed_cb(handle, [](double, double) {});
  if (!plax::oru_http_post_request(handle)) abort();

  // Every connection until the request completes gets the input: the layer may try a kept-alive
  // connection that the server has closed, and then a fresh one.
  std::vector<int> connections;
  // Longer than the request's own timeout: a request that never completes is a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * kWaitMs);
  for (;;) {
    const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - std::chrono::steady_clock::now())
                             .count();
    if (left_ms <= 0) abort();
    pollfd waiting[] = {{completion.event, POLLIN, 0}, {server.listener, POLLIN, 0}};
    if (poll(waiting, 2, int(left_ms)) <= 0) continue;
    if (waiting[0].revents & POLLIN) break;
    const int connection = accept4(server.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    connections.push_back(connection);
    read_request(connection);
    write_all(connection, data, size);
    shutdown(connection, SHUT_WR);
  }
  for (const int connection : connections) close(connection);
  return 0;
}
