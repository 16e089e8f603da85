#include "sdk/channel/channel_request.h"

#include <plax/chat.h>

#include <string_view>

#include "base/crypto/digest.h"
#include "base/json.h"
#include "base/sdk_log.h"
#include "base/string_util.h"
#include "base/version.h"
#include "platform/http/http_types.h"
#include "sdk/channel/video_chat_info_json.h"
#include "sdk/cloud/upload_manager.h"

namespace plax {
namespace {

// The form's fixed values: a desktop client on a wired network.
constexpr int kOsType = 3;
constexpr int kNetType = 4;
constexpr int kRequestWebrtc = 1;

class Query {
 public:
  Query& add(std::string_view key, std::string_view value) {
    if (!text_.empty()) text_ += '&';
    text_.append(key).append("=").append(value);
    return *this;
  }
  Query& add(std::string_view key, int64_t value) { return add(key, std::to_string(value)); }
  Query& add_encoded(std::string_view key, std::string_view value) {
    return add(key, UrlEncode(value));
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// False for an answer whose members cannot be read as their types.
bool take_answer(const Json::Value& answer, VideoChatInfo& info) {
  int64_t cid = info.cid;
  int source = info.source;
  std::string token = info.channel_token;
  if (!json::read(answer, "cid", cid) || !json::read(answer, "token", token) ||
      !json::read(answer, "source", source)) {
    return false;
  }
  info.cid = cid;
  info.channel_token = std::move(token);
  info.source = source;
  if (const Json::Value& config = json::member(answer, "config"); config.isObject()) {
    info.config = json::compact(config);
  }

  const Json::Value& ips = json::member(answer, "ips");
  if (!ips.isObject()) return true;
  ReadRelayAddresses(ips, info);
  if (const auto grey = json::find_exact<bool>(ips, "grey")) info.grey = *grey;
  const Json::Value& trace = json::member(ips, "logtrace");
  if (json::member(trace, "tokenInfo").isObject()) {
    UploadMng::GetInstance()->RefreshLogUploadToken(json::compact(trace));
  }
  return true;
}

}  // namespace

std::string MakeChannelRequestUrl(const std::string& service_url, const VideoChatInfo& info,
                                  const ChannelRequestForm& form) {
  const auto uid = static_cast<uint64_t>(info.uid);
  const bool made = form.checksum.empty();
  const std::string checksum =
      made ? ubrik::MakeMd5HexDigest(form.app_key + "." + std::to_string(uid) + "." +
                                     std::to_string(form.now_s))
           : form.checksum;
  Query query;
  query.add("uid", std::to_string(uid))
      .add_encoded("channelName", info.channel_name)
      .add("osType", kOsType)
      .add("secureType", made ? 2 : 1)
      .add("version", kSdkVersion)
      .add("netType", kNetType)
      .add("mode", info.meeting_mode ? 2 : 1)
      .add_encoded("checksum", checksum)
      .add_encoded("appkey", form.app_key)
      .add("curtime", static_cast<int32_t>(form.now_s))
      .add("live", info.bypass_rtmp ? 1 : 0)
      .add("webrtc", kRequestWebrtc);
  if (!form.device_id.empty()) query.add_encoded("deviceid", form.device_id);
  return service_url + "?" + query.text();
}

int ReadChannelAnswer(bool transferred, int http_code, const std::string& body,
                      VideoChatInfo& info) {
  if (transferred && http_code == 200) {
    const std::optional<Json::Value> answer = json::parse_object(body);
    if (!answer) return PLAX_JOIN_BAD_ANSWER;
    const int code = json::get<int>(*answer, "code");
    if (code != PLAX_JOIN_OK) {
      log_error("{0}:{1}, json:{2}", "request channel info error", code, body);
      return code;
    }
    return take_answer(*answer, info) ? PLAX_JOIN_OK : PLAX_JOIN_BAD_ANSWER;
  }
  if (http_code == 200) return PLAX_JOIN_BAD_ANSWER;
  const int status = http_code == kHttpTimedOut ? PLAX_JOIN_TIMEOUT : http_code;
  log_error("{0}:{1}, json:{2}", "request channel info error", status, body);
  return status;
}

}  // namespace plax
