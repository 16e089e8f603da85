#include "engine/signalling/command_channel.h"

#include <limits>

#include "base/clock.h"
#include "base/engine_log.h"
#include "engine/protocol/super_header.h"
#include "net/marshal.h"

namespace plax {
namespace {

// The header's length counts itself and the text in 16 bits.
constexpr size_t kMaxTextBytes = std::numeric_limits<uint16_t>::max() - SUPER_HEADER::kSize;
static_assert(SUPER_HEADER::kSize + kMaxTextBytes <= CKcpConn::kMaxMessageBytes);

}  // namespace

Bytes scramble(ByteView text, uint8_t mask) {
  Bytes scrambled = to_bytes(text);
  for (uint8_t& byte : scrambled) byte ^= mask;
  return scrambled;
}

bool CommandChannel::send(const JsonCommand& command) {
  const Bytes text = scramble(byte_view(command.ToJsonString()), params_.mask);
  if (text.size() > kMaxTextBytes) {
    ELOG(kError, "[pub_sub]%.*s of %zu bytes is longer than a command may be (%zu), not sent",
         static_cast<int>(command.GetCommandName().size()), command.GetCommandName().data(),
         text.size(), kMaxTextBytes);
    return false;
  }
  SUPER_HEADER header(Command::kConnectKcp, params_.client_id, 0, params_.channel_id);
  header.length = static_cast<uint16_t>(SUPER_HEADER::kSize + text.size());

  Bytes message = PPN::serialize(header);
  message.insert(message.end(), text.begin(), text.end());
  if (conn_.Send(message)) return true;
  if (queue_full_lines_.admit(now_ms())) {
    ELOG(kError,
         "[pub_sub]%.*s not sent: the signalling queue is full, %llu held back since the last line",
         static_cast<int>(command.GetCommandName().size()), command.GetCommandName().data(),
         static_cast<unsigned long long>(queue_full_lines_.held_back()));
  }
  return false;
}

std::optional<CommandEnvelope> CommandChannel::receive() {
  while (const std::optional<Bytes> message = conn_.Receive()) {
    if (message->size() <= SUPER_HEADER::kSize) continue;
    PPN::Unpack unpack(*message);
    SUPER_HEADER header;
    header.unmarshal(unpack);
    if (header.command != Command::kConnectKcp) continue;

    const Bytes text = scramble(unpack.bytes(), params_.mask);
    if (auto envelope = CommandEnvelope::parse(text_view(text))) return envelope;
  }
  return std::nullopt;
}

}  // namespace plax
