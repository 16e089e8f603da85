/*
 * Routes received datagrams through a table with one entry for each value of the command byte. A
 * datagram is parsed, held against the session's state and its sender, shown to the media observer
 * if it is media, and then given to its handler. Handlers added for a worker are wrapped, so that
 * the session thread runs only the gate and queues the rest.
 */
#include "engine/session/command_table.h"

#include <utility>

#include "base/clock.h"
#include "base/engine_log.h"

namespace plax {

CommandTable::CommandTable(const SessionContext& context, const SenderCheck& senders,
                           ThreadManager& workers)
    : context_(context), senders_(senders), workers_(workers) {}

void CommandTable::add(Command command, Senders senders, Handler handler) {
  // A live push session keeps its table empty, so no command has a handler there.
  if (context_.config.is_live_push) return;
  // Adding a command again replaces its handler. The cast to a byte keeps the index within the 256
  // entries.
  entries_[static_cast<uint8_t>(command)] = {senders, std::move(handler)};
}

void CommandTable::add_on_worker(Command command, Senders senders, Gate gate, Handler handler) {
  // The tasks borrow `handler` from this entry, which outlives the workers.
  add(command, senders,
      [this, gate = std::move(gate), handler = std::move(handler)](const RecvPacket& packet) {
        if (gate && !gate(packet)) return;
        // The body is a view into the datagram, so the task takes its own copy, along with the
        // address and the header. The queue is chosen by the header's source id, which keeps one
        // member's packets in order.
        workers_.invoke_on_recv_worker(
            [&handler, from = packet.from, header = packet.header, body = to_bytes(packet.body)] {
              handler({from, header, body});
            },
            packet.header.src_id, /*create=*/true);
      });
}

void CommandTable::handle_common(const Net::InetAddress& from, ByteView datagram, bool local) {
  if (context_.logouting || !is_session_datagram(datagram)) return;
  const auto header = wire::parse<SUPER_HEADER>(datagram);
  if (!header) return;
  const RecvPacket packet{from, *header, datagram.subspan(SUPER_HEADER::kSize)};
  const Command command = packet.header.command;
  if ((is_media(command) || command == Command::kRtx) && !context_.logged_in) return;

  const Entry& entry = entries_[static_cast<uint8_t>(command)];
  // A command without a handler is still checked, against any known sender, so that strangers are
  // dropped here and never reach the fatal log line below.
  if (!senders_.admits(entry.handler ? entry.senders : Senders::kAnyKnown, packet, local)) {
    // A detail only, or a stranger could fill the log.
    ELOG(kTrace, "[VOIP]drop command %d from %s", static_cast<int>(command),
         from.to_string().c_str());
    return;
  }
  if (is_media(command)) call_if_set(media_observer_, packet);
  if (entry.handler) {
    entry.handler(packet);
  } else if (unknown_commands_.admit(now_ms())) {
    ELOG(kFatal,
         "[VOIP]handle_common can not find command,please check! (command %d; %" PRIu64
         " such lines held back)",
         static_cast<int>(command), unknown_commands_.held_back());
  }
  workers_.check_workers(now_ms());
}

}  // namespace plax
