/*
 * Puts a command's name and body into one JSON object for sending, and splits received text into
 * the name and a body that is still unread.
 */
#include "engine/signalling/json_command.h"

#include "base/json.h"

namespace plax {

Json::Value JsonCommand::ToJsonValue() const {
  Json::Value body;
  ToJson(body);
  return body;
}

Json::Value JsonCommand::ToEnvelope() const {
  Json::Value envelope;
  envelope["cmd"] = std::string(GetCommandName());
  envelope["body"] = ToJsonValue();
  return envelope;
}

std::string JsonCommand::ToJsonString() const {
  return json::compact_line(ToEnvelope());
}

std::optional<CommandEnvelope> CommandEnvelope::parse(std::string_view text) {
  const std::optional<Json::Value> root = json::parse(text);
  if (!root || !root->isObject()) return std::nullopt;
  // An absent key reads as null and fails the test below. The object check must come first, since
  // JsonCpp rejects a key lookup on an array or a string.
  const Json::Value& name = (*root)["cmd"];
  const Json::Value& body = (*root)["body"];
  if (!name.isString() || body.isNull()) return std::nullopt;
  return CommandEnvelope{name.asString(), body};
}

}  // namespace plax
