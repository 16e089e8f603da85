// Answers the channel request: turns a channel's name into its id and the relay addresses.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/inet_address.h"
#include "service/environment.h"

namespace plax::service {

// Thread-safe. It has no accounts: any app key will do, and of the checksums only the kind that
// the library makes itself can be verified.
class ChannelService {
 public:
  static constexpr char kPath[] = "/plax/getChannelInfos.action";
  static constexpr int kOk = 200;
  static constexpr int kBadChecksum = 401;
  static constexpr int kBadRequest = 414;

  using AnswerEdit = std::function<void(const HttpRequest& request, Json::Value& answer)>;

  ChannelService(Environment& environment, std::vector<Net::InetAddress> relays);

  // The same for everyone who names the same channel.
  uint64_t channel_id(const std::string& name);

  // Every good answer from now on passes through `edit`, after the edits added before. It may add
  // members or change "code".
  void edit_answers(AnswerEdit edit);

 private:
  HttpResponse answer(const HttpRequest& request);

  const std::vector<Net::InetAddress> relays_;
  const bool p2p_;
  std::mutex mutex_;  // Guards the two below.
  std::map<std::string, uint64_t> channel_ids_;
  std::vector<AnswerEdit> edits_;
};

}  // namespace plax::service
