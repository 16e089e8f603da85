/*
 * Posts a channel's name and a uid to the service and picks the channel's id and first relay out
 * of the JSON answer.
 */
#include "channel_facts.h"

#include <httplib.h>

#include "base/json.h"

namespace plax::test {

std::optional<ChannelFacts> ask_channel(const std::string& url, const std::string& channel,
                                        uint64_t uid) {
  const std::string prefix = "http://";
  const size_t path_at = url.find('/', prefix.size());
  if (!url.starts_with(prefix) || path_at == std::string::npos) return std::nullopt;
  httplib::Client client(url.substr(0, path_at));
  const auto answer =
      client.Post(url.substr(path_at) + "?uid=" + std::to_string(uid) + "&channelName=" + channel);
  // Empty only without a response; an HTTP error status still reaches the parser.
  if (!answer) return std::nullopt;
  const auto body = json::parse_object(answer->body);
  if (!body) return std::nullopt;
  const Json::Value& relays = (*body)["ips"]["turnaddrs"];
  // The list is nested: [["a"], ["b"]] yields "a".
  if (!relays.isArray() || relays.empty() || !relays[0].isArray() || relays[0].empty()) {
    return std::nullopt;
  }
  return ChannelFacts{json::get<uint64_t>(*body, "cid"), Net::InetAddress(relays[0][0].asString())};
}

}  // namespace plax::test
