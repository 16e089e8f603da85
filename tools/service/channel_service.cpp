/*
 * Answers channel requests over HTTP with a JSON object. The constructor registers the endpoint
 * and writes its URL into the settings. A request that fails the check gets the code alone; a good
 * one gets the channel's id, a token and the relays, and then passes through the added edits.
 */
#include "service/channel_service.h"

#include <utility>

#include "base/bytes.h"
#include "base/crypto/session_cipher.h"
#include "base/string_util.h"

namespace plax::service {
namespace {

constexpr uint64_t kFirstChannelId = 1001;

// The checksum counts only with secureType 2. It is the hex MD5 of app key, uid and curtime,
// joined by dots.
int check(const HttpRequest& request) {
  const std::string uid = request.param("uid");
  if (request.method != "POST" || uid.empty() || request.param("channelName").empty()) {
    return ChannelService::kBadRequest;
  }
  if (request.param("secureType") != "2") return ChannelService::kOk;

  const std::string text = request.param("appkey") + "." + uid + "." + request.param("curtime");
  const std::string checksum = ubrik::BinaryToHexString(text_view(Md5Digest(byte_view(text))));
  return checksum == request.param("checksum") ? ChannelService::kOk : ChannelService::kBadChecksum;
}

}  // namespace

ChannelService::ChannelService(Environment& environment, std::vector<Net::InetAddress> relays)
    : relays_(std::move(relays)), p2p_(environment.options.p2p) {
  environment.settings["plax_server"] =
      environment.http.serve(kPath, std::bind_front(&ChannelService::answer, this));
}

uint64_t ChannelService::channel_id(const std::string& name) {
  const std::lock_guard lock(mutex_);
  // A known name keeps its id. Names are not removed, so the size yields a fresh number: 1001 for
  // the first, 1002 for the second.
  return channel_ids_.try_emplace(name, kFirstChannelId + channel_ids_.size()).first->second;
}

void ChannelService::edit_answers(AnswerEdit edit) {
  const std::lock_guard lock(mutex_);
  edits_.push_back(std::move(edit));
}

HttpResponse ChannelService::answer(const HttpRequest& request) {
  Json::Value answer;
  answer["code"] = check(request);
  if (answer["code"] != kOk) return HttpResponse::json(answer);

  const uint64_t id = channel_id(request.param("channelName"));
  answer["cid"] = id;
  answer["token"] = "token-" + std::to_string(id);
  for (const Net::InetAddress& relay : relays_) {
    // Each address sits in an array of its own, which makes turnaddrs a list of lists.
    answer["ips"]["turnaddrs"].append(Json::arrayValue).append(relay.to_string());
  }
  if (p2p_) answer["config"]["net"]["p2p"] = true;

  std::unique_lock lock(mutex_);
  // The edits run on a copy without the lock, so that an edit can itself call channel_id or
  // edit_answers.
  const std::vector<AnswerEdit> edits = edits_;
  lock.unlock();
  for (const AnswerEdit& edit : edits) edit(request, answer);
  return HttpResponse::json(answer);
}

}  // namespace plax::service
