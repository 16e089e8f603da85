// The base of the signalling commands, and the envelope in which each of them travels:
// {"body":{...},"cmd":"Name"} and a line feed.
#pragma once

#include <json/value.h>

#include <optional>
#include <string>
#include <string_view>

namespace plax {

inline constexpr std::string_view kPublishCommand = "Publish";
inline constexpr std::string_view kPublishResCommand = "PublishRes";
inline constexpr std::string_view kSubscribeCommand = "Subscribe";
inline constexpr std::string_view kSubscribeResCommand = "SubscribeRes";
inline constexpr std::string_view kHeartBeatCommand = "HeartBeat";
inline constexpr std::string_view kConnectKcpCommand = "ConnectKcp";
inline constexpr std::string_view kConnectKcpResCommand = "ConnectKcpRes";

class JsonCommand {
 public:
  virtual ~JsonCommand() = default;

  virtual void ToJson(Json::Value& body) const = 0;

  // Absent members read as 0, false or empty, and leave a list as it is. Throws Json::Exception
  // for a number out of range, a flag of another type, or a body that is no object.
  virtual void FromJson(const Json::Value& body) = 0;

  virtual std::string_view GetCommandName() const { return "Unknown"; }

  Json::Value ToJsonValue() const;
  Json::Value ToEnvelope() const;
  std::string ToJsonString() const;

 protected:
  JsonCommand() = default;
  JsonCommand(const JsonCommand&) = default;
  JsonCommand& operator=(const JsonCommand&) = default;
};

// A received command whose body has not been read yet.
struct CommandEnvelope {
  // Nothing unless the text is a JSON object with a name and a body that is not null.
  static std::optional<CommandEnvelope> parse(std::string_view text);

  // Throws as JsonCommand::FromJson does.
  template <typename Command>
  Command read() const {
    Command command;
    command.FromJson(body);
    return command;
  }

  std::string name;
  Json::Value body;
};

}  // namespace plax
