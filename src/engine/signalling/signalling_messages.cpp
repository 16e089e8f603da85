/*
 * Turns the signalling messages into JSON and back, and those with marshal and unmarshal into a
 * packed binary form as well. A message handles its own scalars and passes nested lists to the
 * list helpers, which call the matching method on each entry, so a publish message recurses
 * through its members down to their streams. JSON fields are found by key, and a missing scalar
 * reads as zero, false or empty text. The binary form has no keys, so marshal and unmarshal must
 * keep the same fields, widths and order. Reading checks neither ranges nor enum values.
 */
#include "engine/signalling/signalling_messages.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace plax {
namespace {

// The service may write a number as text. One that is wider than its member loses its high bits.
template <typename Number>
void read_number(const Json::Value& value, Number& number) {
  // Stays 0 for null, a missing key or a type that is neither number nor text, so reading
  // overwrites the member's earlier value rather than keeping it.
  uint32_t wide = 0;
  if (value.isNumeric()) {
    // For a negative number or one above 4294967295 asUInt throws a Json exception; during command
    // handling SubscribeClient::dispatch_command catches it.
    wide = value.asUInt();
  } else if (value.isString()) {
    using Range = std::numeric_limits<int32_t>;
    const long long parsed = std::strtoll(value.asCString(), nullptr, 10);
    // Text is clamped to the signed 32-bit range before the casts: "-1" becomes 4294967295 in a
    // uint32_t member, and "70000" becomes 4464 in a uint16_t one. Text that does not start with a
    // number parses as 0.
    wide = static_cast<uint32_t>(std::clamp<long long>(parsed, Range::min(), Range::max()));
  }
  number = static_cast<Number>(wide);
}

// Overload resolution prefers this non-template to the template for uint64_t members, which would
// otherwise pass through 32 bits.
void read_number(const Json::Value& value, uint64_t& number) {
  number = value.isNumeric() ? value.asUInt64() : 0;
}

// asString alone would turn a number into its digits and throw on an array; here anything but text
// becomes an empty string.
std::string read_text(const Json::Value& value) {
  return value.isString() ? value.asString() : std::string();
}

template <typename Entry>
void read_list(const Json::Value& value, std::vector<Entry>& list) {
  // A value that is not an array leaves the list as it was; an empty array clears it.
  if (!value.isArray()) return;
  list.clear();
  // Each entry is built in place and then filled, so an exception from a malformed element leaves
  // the earlier ones in the list.
  for (const Json::Value& element : value) list.emplace_back().FromJson(element);
}

template <typename Entry>
Json::Value list_to_json(const std::vector<Entry>& list) {
  // Starts as null and becomes an array at the first append, which is how an empty list gets its
  // null form. Starting from an array value would send [] instead.
  Json::Value value;
  for (const Entry& entry : list) value.append(entry.ToJsonValue());
  return value;
}

template <typename Entry>
void push_list(PPN::Pack& pack, const std::vector<Entry>& list) {
  // A two-byte count goes ahead of the entries, since nothing marks the end of the list;
  // pop_and_append relies on it.
  pack.push_uint16(static_cast<uint16_t>(list.size()));
  for (const Entry& entry : list) entry.marshal(pack);
}

template <typename Entry>
void pop_and_append(PPN::Unpack& unpack, std::vector<Entry>& list) {
  // The count is read once, before the first entry. New entries go behind those already in the
  // list.
  for (int left = unpack.pop_uint16(); left > 0; --left) list.emplace_back().unmarshal(unpack);
}

void write_limits(const StreamLimits& limits, Json::Value& body) {
  // The limits sit directly in the stream's own object, beside its other keys, and not in a nested
  // one.
  body["maxFs"] = limits.max_macro_blocks;
  body["maxBr"] = limits.max_kbps;
  body["maxFps"] = limits.max_fps;
}

void read_limits(const Json::Value& body, StreamLimits& limits) {
  read_number(body["maxFs"], limits.max_macro_blocks);
  read_number(body["maxBr"], limits.max_kbps);
  read_number(body["maxFps"], limits.max_fps);
}

void push_limits(PPN::Pack& pack, const StreamLimits& limits) {
  pack.push_uint32(limits.max_macro_blocks);
  pack.push_uint16(limits.max_kbps);
  pack.push_uint8(limits.max_fps);
}

StreamLimits pop_limits(PPN::Unpack& unpack) {
  // Braces guarantee that the three pops run from left to right, matching push_limits. As
  // arguments of an ordinary function call they could run in any order and mix up the fields.
  return {unpack.pop_uint32(), unpack.pop_uint16(), unpack.pop_uint8()};
}

}  // namespace

void PlaxStreamInfo::ToJson(Json::Value& body) const {
  body["ssrc"] = ssrc;
  body["name"] = name;
  write_limits(limits, body);
  body["minBr"] = min_kbps;
}

void PlaxStreamInfo::FromJson(const Json::Value& body) {
  read_number(body["ssrc"], ssrc);
  name = read_text(body["name"]);
  read_limits(body, limits);
  read_number(body["minBr"], min_kbps);
}

void PlaxStreamInfo::marshal(PPN::Pack& pack) const {
  pack.push_uint32(ssrc);
  pack.push_varstr(name);
  push_limits(pack, limits);
}

void PlaxStreamInfo::unmarshal(PPN::Unpack& unpack) {
  ssrc = unpack.pop_uint32();
  name = unpack.pop_varstr();
  // min_kbps is not touched here and keeps the value that the object had before.
  limits = pop_limits(unpack);
}

void PlaxPubStream::add_or_replace_stream(const PlaxStreamInfo& stream) {
  // A linear search by ssrc. A known stream is overwritten in its place, so the order of the list
  // does not change, and a new one goes to the end.
  const auto known = std::ranges::find(streams, stream.ssrc, &PlaxStreamInfo::ssrc);
  if (known == streams.end()) {
    streams.push_back(stream);
  } else {
    *known = stream;
  }
}

void PlaxPubStream::ToJson(Json::Value& body) const {
  body["uid"] = uid;
  body["streams"] = list_to_json(streams);
}

void PlaxPubStream::FromJson(const Json::Value& body) {
  read_number(body["uid"], uid);
  read_list(body["streams"], streams);
}

void PlaxPubStream::marshal(PPN::Pack& pack) const {
  // The streams precede the uid here, although ToJson names the uid first; only unmarshal has to
  // follow this order.
  push_list(pack, streams);
  pack.push_uint64(uid);
}

void PlaxPubStream::unmarshal(PPN::Unpack& unpack) {
  // Needed because pop_and_append only adds: without it, a reused object would keep its old
  // streams.
  streams.clear();
  pop_and_append(unpack, streams);
  uid = unpack.pop_uint64();
}

void PlaxPublishMsg::ToJson(Json::Value& body) const {
  body["pubList"] = list_to_json(pub_list);
  body["seq"] = seq;
}

void PlaxPublishMsg::FromJson(const Json::Value& body) {
  read_list(body["pubList"], pub_list);
  read_number(body["seq"], seq);
}

void PlaxPublishMsg::marshal(PPN::Pack& pack) const {
  push_list(pack, pub_list);
  pack.push_uint32(seq);
}

void PlaxPublishMsg::unmarshal(PPN::Unpack& unpack) {
  pop_and_append(unpack, pub_list);
  seq = unpack.pop_uint32();
}

void PlaxPublishResMsg::ToJson(Json::Value& body) const {
  body["code"] = code;
  body["msg"] = msg;
  // Repeats the number of the request being answered, by which SubscribeClient finds that request
  // again.
  body["seq"] = seq;
}

void PlaxPublishResMsg::FromJson(const Json::Value& body) {
  read_number(body["code"], code);
  msg = read_text(body["msg"]);
  read_number(body["seq"], seq);
}

void PlaxPublishResMsg::marshal(PPN::Pack& pack) const {
  pack.push_uint32(code);
  pack.push_varstr(msg);
  pack.push_uint32(seq);
}

void PlaxPublishResMsg::unmarshal(PPN::Unpack& unpack) {
  code = unpack.pop_uint32();
  msg = unpack.pop_varstr();
  seq = unpack.pop_uint32();
}

void PlaxSubStream::ToJson(Json::Value& body) const {
  // A scoped enum does not convert to a Json::Value by itself, hence the cast to its number.
  body["subType"] = static_cast<int>(sub_type);
  body["ssrc"] = ssrc;
  body["subId"] = sub_id;
  body["srcId"] = source_id;
  write_limits(limits, body);
  // Leaving the key out loses nothing, because FromJson reads a missing one as 0 again.
  if (max_bandwidth_kbps != 0) body["maxBw"] = max_bandwidth_kbps;
}

void PlaxSubStream::FromJson(const Json::Value& body) {
  // The number is cast to the enum unchecked, so sub_type may hold a value that Type does not
  // name.
  read_number(body["subType"], sub_type);
  read_number(body["ssrc"], ssrc);
  read_number(body["subId"], sub_id);
  read_number(body["srcId"], source_id);
  read_limits(body, limits);
  read_number(body["maxBw"], max_bandwidth_kbps);
}

void PlaxSubStream::marshal(PPN::Pack& pack) const {
  pack.push_uint8(static_cast<uint8_t>(sub_type));
  pack.push_uint32(ssrc);
  pack.push_uint8(sub_id);
  pack.push_uint8(source_id);
  push_limits(pack, limits);
}

void PlaxSubStream::unmarshal(PPN::Unpack& unpack) {
  sub_type = static_cast<Type>(unpack.pop_uint8());
  ssrc = unpack.pop_uint32();
  sub_id = unpack.pop_uint8();
  source_id = unpack.pop_uint8();
  limits = pop_limits(unpack);
}

void PlaxSubscribeMsg::ToJson(Json::Value& body) const {
  body["subAudio"] = sub_audio;
  body["streams"] = list_to_json(streams);
  body["seq"] = seq;
}

void PlaxSubscribeMsg::FromJson(const Json::Value& body) {
  // A missing key gives false and a nonzero number true, while text makes asBool throw.
  sub_audio = body["subAudio"].asBool();
  read_list(body["streams"], streams);
  read_number(body["seq"], seq);
}

void PlaxSubscribeMsg::marshal(PPN::Pack& pack) const {
  pack.push_uint8(sub_audio ? 1 : 0);
  push_list(pack, streams);
  pack.push_uint32(seq);
}

void PlaxSubscribeMsg::unmarshal(PPN::Unpack& unpack) {
  // Only the byte 1 counts as true; a 2 reads as false here, though the number 2 in JSON reads as
  // true.
  sub_audio = unpack.pop_uint8() == 1;
  streams.clear();
  pop_and_append(unpack, streams);
  seq = unpack.pop_uint32();
}

PlaxSubState PlaxSubState::source_unavailable(const PlaxSubStream& subscription) {
  PlaxSubState warning;
  warning.state = 101;
  warning.msg = "Source unavailable";
  // The id and ssrc are copied so that the receiver can tell which of its subscriptions the
  // warning is about.
  warning.sub_id = subscription.sub_id;
  warning.ssrc = subscription.ssrc;
  return warning;
}

void PlaxSubState::ToJson(Json::Value& body) const {
  body["state"] = state;
  body["msg"] = msg;
  body["subId"] = sub_id;
  body["ssrc"] = ssrc;
}

void PlaxSubState::FromJson(const Json::Value& body) {
  read_number(body["state"], state);
  msg = read_text(body["msg"]);
  read_number(body["subId"], sub_id);
  read_number(body["ssrc"], ssrc);
}

void PlaxSubState::marshal(PPN::Pack& pack) const {
  pack.push_uint8(state);
  pack.push_varstr(msg);
  pack.push_uint8(sub_id);
  pack.push_uint32(ssrc);
}

void PlaxSubState::unmarshal(PPN::Unpack& unpack) {
  state = unpack.pop_uint8();
  msg = unpack.pop_varstr();
  sub_id = unpack.pop_uint8();
  ssrc = unpack.pop_uint32();
}

void PlaxSubscribeResMsg::ToJson(Json::Value& body) const {
  body["code"] = code;
  body["audioState"] = audio_state;
  // The key is singular although it holds the whole list.
  body["warning"] = list_to_json(warnings);
  body["seq"] = seq;
}

void PlaxSubscribeResMsg::FromJson(const Json::Value& body) {
  read_number(body["code"], code);
  audio_state = body["audioState"].asBool();
  read_list(body["warning"], warnings);
  read_number(body["seq"], seq);
}

void PlaxSubscribeResMsg::marshal(PPN::Pack& pack) const {
  pack.push_uint32(code);
  pack.push_uint8(audio_state ? 1 : 0);
  push_list(pack, warnings);
  pack.push_uint32(seq);
}

void PlaxSubscribeResMsg::unmarshal(PPN::Unpack& unpack) {
  code = unpack.pop_uint32();
  audio_state = unpack.pop_uint8() == 1;
  pop_and_append(unpack, warnings);
  seq = unpack.pop_uint32();
}

void BaseKcpCommand::ToJson(Json::Value& body) const {
  body["timestamp"] = timestamp_ms;
}

void BaseKcpCommand::FromJson(const Json::Value& body) {
  // Uses the 64-bit overload of read_number, so the timestamp is not cut to 32 bits.
  read_number(body["timestamp"], timestamp_ms);
}

}  // namespace plax
