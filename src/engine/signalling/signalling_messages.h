// The publish/subscribe commands and their list entries. The signalling channel carries the JSON
// form, in which an empty list is null: that is what the service reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/signalling/json_command.h"
#include "net/marshal.h"

namespace plax {

// The most that a stream offers, or that a subscriber wants of it.
struct StreamLimits {
  uint32_t max_macro_blocks = 0;  // Frame size in blocks of 16x16 pixels.
  uint16_t max_kbps = 0;
  uint8_t max_fps = 0;

  bool operator==(const StreamLimits&) const = default;
};

// One video layer of a member, or its audio stream.
struct PlaxStreamInfo : PPN::Marshallable, JsonCommand {
  void ToJson(Json::Value& body) const override;
  void FromJson(const Json::Value& body) override;
  void marshal(PPN::Pack& pack) const override;
  void unmarshal(PPN::Unpack& unpack) override;

  uint32_t ssrc = 0;
  std::string name;
  StreamLimits limits;
  uint16_t min_kbps = 0;  // Not in the binary form.
};

// The streams that one member publishes.
struct PlaxPubStream : PPN::Marshallable, JsonCommand {
  // Keeps one stream per ssrc.
  void add_or_replace_stream(const PlaxStreamInfo& stream);

  void ToJson(Json::Value& body) const override;
  void FromJson(const Json::Value& body) override;
  void marshal(PPN::Pack& pack) const override;
  void unmarshal(PPN::Unpack& unpack) override;

  uint64_t uid = 0;
  std::vector<PlaxStreamInfo> streams;
};

// Always a whole list: the client's own streams, or, from the service, those of the other members.
struct PlaxPublishMsg : PPN::Marshallable, JsonCommand {
  std::string_view GetCommandName() const override { return kPublishCommand; }
  void ToJson(Json::Value& body) const override;
  void FromJson(const Json::Value& body) override;
  void marshal(PPN::Pack& pack) const override;
  void unmarshal(PPN::Unpack& unpack) override;

  std::vector<PlaxPubStream> pub_list;
  uint32_t seq = 0;
};

// The answer to a PlaxPublishMsg, in either direction.
struct PlaxPublishResMsg : PPN::Marshallable, JsonCommand {
  std::string_view GetCommandName() const override { return kPublishResCommand; }
  void ToJson(Json::Value& body) const override;
  void FromJson(const Json::Value& body) override;
  void marshal(PPN::Pack& pack) const override;
  void unmarshal(PPN::Unpack& unpack) override;

  uint32_t code = 0;  // 0 is success.
  std::string msg;
  uint32_t seq = 0;
};

// One subscription.
struct PlaxSubStream : PPN::Marshallable, JsonCommand {
  enum class Type : uint8_t { kBySourceId = 0, kBySsrc = 1 };

  void ToJson(Json::Value& body) const override;
  void FromJson(const Json::Value& body) override;
  void marshal(PPN::Pack& pack) const override;
  void unmarshal(PPN::Unpack& unpack) override;

  Type sub_type = Type::kBySourceId;
  uint32_t ssrc = 0;
  uint8_t sub_id = 0;
  uint8_t source_id = 0;
  StreamLimits limits;
  uint32_t max_bandwidth_kbps = 0;  // 0 for no limit. Not in the binary form.
};

// Always a whole list: the client's own subscriptions, or, from the service, the other members'
// subscriptions to the client's streams.
struct PlaxSubscribeMsg : PPN::Marshallable, JsonCommand {
  std::string_view GetCommandName() const override { return kSubscribeCommand; }
  void ToJson(Json::Value& body) const override;
  void FromJson(const Json::Value& body) override;
  void marshal(PPN::Pack& pack) const override;
  void unmarshal(PPN::Unpack& unpack) override;

  bool sub_audio = false;
  std::vector<PlaxSubStream> streams;
  uint32_t seq = 0;
};

// A warning about one subscription.
struct PlaxSubState : PPN::Marshallable, JsonCommand {
  static PlaxSubState source_unavailable(const PlaxSubStream& subscription);

  void ToJson(Json::Value& body) const override;
  void FromJson(const Json::Value& body) override;
  void marshal(PPN::Pack& pack) const override;
  void unmarshal(PPN::Unpack& unpack) override;

  uint8_t state = 0;
  std::string msg;
  uint8_t sub_id = 0;
  uint32_t ssrc = 0;
};

// The answer to a PlaxSubscribeMsg, in either direction.
struct PlaxSubscribeResMsg : PPN::Marshallable, JsonCommand {
  std::string_view GetCommandName() const override { return kSubscribeResCommand; }
  void ToJson(Json::Value& body) const override;
  void FromJson(const Json::Value& body) override;
  void marshal(PPN::Pack& pack) const override;
  void unmarshal(PPN::Unpack& unpack) override;

  uint32_t code = 0;         // 0 is success.
  bool audio_state = false;  // The audio request was granted, also when it was to unsubscribe.
  std::vector<PlaxSubState> warnings;
  uint32_t seq = 0;
};

// A command about the connection itself.
struct BaseKcpCommand : JsonCommand {
  explicit BaseKcpCommand(uint64_t now_ms = 0) : timestamp_ms(now_ms) {}
  void ToJson(Json::Value& body) const override;
  void FromJson(const Json::Value& body) override;

  uint64_t timestamp_ms;
};

struct KcpConnectCommand : BaseKcpCommand {
  using BaseKcpCommand::BaseKcpCommand;
  std::string_view GetCommandName() const override { return kConnectKcpCommand; }
};

struct KcpHeartBeatCommand : BaseKcpCommand {
  using BaseKcpCommand::BaseKcpCommand;
  std::string_view GetCommandName() const override { return kHeartBeatCommand; }
};

}  // namespace plax
