#include "net/socks5_connector.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/engine_log.h"

namespace Net {

void Socks5Connector::on_connected() {
  if (!send(handshake_.greeting())) return fail("send connect error ");
  watch(kReadable);
}

void Socks5Connector::on_readable() {
  plax::Bytes reply(handshake_.bytes_wanted());
  const ssize_t size = TEMP_FAILURE_RETRY(recv(descriptor(), reply.data(), reply.size(), 0));
  if (size < 0 && errno == EAGAIN) return;
  if (size <= 0) return fail("connect error");
  reply.resize(size);

  plax::Bytes answer;
  try {
    answer = handshake_.receive(reply);
  } catch (const BASE::NioException& error) {
    return fail(error.what());
  }
  if (handshake_.done()) return finish(descriptor());
  if (!answer.empty() && !send(answer)) fail("send connect error ");
}

// The messages are tiny and the connection is fresh, so a short send is a failure.
bool Socks5Connector::send(plax::ByteView message) {
  const ssize_t sent =
      TEMP_FAILURE_RETRY(::send(descriptor(), message.data(), message.size(), MSG_NOSIGNAL));
  return std::cmp_equal(sent, message.size());
}

void Socks5Connector::fail(const char* reason) {
  ELOG(kError, "Socks5Connector: error = %s", reason);
  finish(kFailed);
}

}  // namespace Net
