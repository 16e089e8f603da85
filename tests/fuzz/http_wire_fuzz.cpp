// The service's HTTP answers, as bytes on the connection: the HTTP layer reads the status line,
// headers and body, and the answer goes on to what reads the channel service's and the push-URL
// service's bodies, and the headers.
//
// A server on loopback answers each request with the input and closes the connection.
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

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

  // The next connection, or -1 when none comes in time.
  int accept_one() const {
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, kWaitMs) != 1) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }

  int listener = -1;
  std::string url;
};

// Reads the request up to the end of its head, so that closing does not reset the connection.
void read_request(int connection) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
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

struct Completion {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server server;
  Completion completion;
  int handle = 0;  // Set before the request is posted, and so before it completes.
  handle = plax::oru_http_create_request(
      server.url, "", [&completion, &handle](bool ok, int code, const std::string& body) {
        (void)plax::oru_http_get_response_head(handle).size();
        plax::VideoChatInfo info;
        (void)plax::ReadChannelAnswer(ok, code, body, info);
        (void)plax_livestream::ParsePushUrlAnswer(ok, code, body);
        (void)plax_livestream::MaskedAnswer(body);
        const std::lock_guard lock(completion.mutex);
        completion.done = true;
        completion.changed.notify_all();
      });
  plax::oru_http_set_timeout(handle, kWaitMs);
  if (!plax::oru_http_post_request(handle)) abort();

  const int connection = server.accept_one();
  if (connection >= 0) {
    read_request(connection);
    write_all(connection, data, size);
    shutdown(connection, SHUT_WR);
  }
  std::unique_lock lock(completion.mutex);
  // Longer than the request's own timeout: a request that never completes is a hang.
  if (!completion.changed.wait_for(lock, std::chrono::milliseconds(3 * kWaitMs),
                                   [&] { return completion.done; })) {
    abort();
  }
  if (connection >= 0) close(connection);
  return 0;
}
