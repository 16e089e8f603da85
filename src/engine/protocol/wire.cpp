#include "engine/protocol/wire.h"

namespace plax::wire {
namespace {

Bytes finish(PPN::Pack& pack) {
  pack.replace_uint16(pack.offset(), static_cast<uint16_t>(pack.size()));
  return to_bytes(pack.bytes());
}

}  // namespace

Bytes make_datagram(const PPN::Marshallable& header, const PPN::Marshallable& body) {
  PPN::BlockBuffer buffer;
  PPN::Pack pack(buffer);
  header.marshal(pack);
  body.marshal(pack);
  return finish(pack);
}

Bytes make_datagram(const PPN::Marshallable& header, ByteView body) {
  PPN::BlockBuffer buffer;
  PPN::Pack pack(buffer);
  header.marshal(pack);
  pack.push(body);
  return finish(pack);
}

bool has_own_length(ByteView datagram, size_t min_size) {
  return datagram.size() >= min_size && PPN::Unpack(datagram).pop_uint16() == datagram.size();
}

}  // namespace plax::wire
