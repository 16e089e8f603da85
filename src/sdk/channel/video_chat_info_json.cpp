#include "sdk/channel/video_chat_info_json.h"

#include <string>

#include "base/json.h"
#include "base/sdk_log.h"

namespace plax {
namespace {

// Keys are read in the order of the calls; a key that is there but cannot be converted makes the
// whole parse fail, since jsoncpp's own readers would have thrown.
class ExtensionReader {
 public:
  explicit ExtensionReader(const Json::Value& root) : root_(root) {}

  bool ok() const { return ok_; }

  // A number: decimal texts and booleans count, absence reads as 0.
  template <typename T>
  T number(std::string_view key) {
    T value{};
    ok_ = json::read(root_, key, value) && ok_;
    return value;
  }
  bool flag(std::string_view key) { return number<int>(key) > 0; }
  std::string text(std::string_view key) {
    std::string value;
    ok_ = json::read(root_, key, value) && ok_;
    return value;
  }

  // Read only when the value is a whole number within the int range; otherwise left alone.
  void typed(std::string_view key, int& out) const {
    if (const auto value = json::find_exact<int>(root_, key)) out = *value;
  }
  void typed_flag(std::string_view key, bool& out) const {
    if (const auto value = json::find_exact<int>(root_, key)) out = *value > 0;
  }

 private:
  const Json::Value& root_;
  bool ok_ = true;
};

std::vector<std::string> non_empty_texts(const Json::Value& list) {
  std::vector<std::string> texts;
  if (!list.isArray()) return texts;
  for (const Json::Value& item : list) {
    if (auto text = json::exact<std::string>(item); text && !text->empty()) {
      texts.push_back(std::move(*text));
    }
  }
  return texts;
}

// The older form of the address lists: every element, empty ones included.
void append_texts(const Json::Value& list, std::vector<std::string>& out) {
  for (const Json::Value& item : list) {
    out.push_back(json::convert<std::string>(item).value_or(""));
  }
}

bool read_stream_encryption(const Json::Value& root, VideoChatInfo& info) {
  const auto type = json::find_exact<int>(root, "stream_encrypt_type");
  if (!type) return true;
  const std::string token =
      json::find_exact<std::string>(root, "stream_encrypt_token").value_or("");
  if (*type != 0 && token.empty()) {
    log_error("token can't be empty on the stream encrypt mode {0}", *type);
    return false;
  }
  info.stream_encrypt_type = *type;
  info.stream_encrypt_token = token;
  return true;
}

void read_meeting_keys(ExtensionReader& reader, const Json::Value& root, VideoChatInfo& info) {
  if (const auto url = json::find_exact<std::string>(root, "rtmp_url")) info.rtmp_url = *url;
  info.bypass_is_host = !info.rtmp_url.empty();
  reader.typed_flag("bypass_rtmp", info.bypass_rtmp);
  reader.typed_flag("rtmp_record", info.rtmp_record);
  info.split_mode = reader.number<int>("split_mode");
  info.custom_layout = reader.text("custom_layout");
}

void read_addresses(ExtensionReader& reader, const Json::Value& root, VideoChatInfo& info) {
  const std::string dispatch = reader.text("dispatch");
  if (const auto addresses = json::parse_object(dispatch)) {
    ReadRelayAddresses(*addresses, info);
    return;
  }
  if (const Json::Value& turns = json::member(root, "turn_ser"); turns.isArray()) {
    append_texts(turns, info.turn_list.emplace_back());
  }
  if (const Json::Value& sturns = json::member(root, "sturn_ser"); sturns.isArray()) {
    append_texts(sturns, info.sturn_list);
  }
  if (const Json::Value& proxies = json::member(root, "proxy_ser"); proxies.isArray()) {
    append_texts(proxies, info.proxy_list);
  }
}

bool read_accounts(const Json::Value& root, VideoChatInfo& info) {
  const Json::Value& accounts = json::member(root, "uid_account");
  if (!accounts.isArray()) return true;
  for (const Json::Value& entry : accounts) {
    ExtensionReader reader(entry);
    const auto uid = reader.number<uint64_t>("uid");
    std::string account = reader.text("account");
    if (!reader.ok() || !entry.isObject()) return false;
    info.uid_accounts[uid] = std::move(account);
  }
  return true;
}

}  // namespace

void ReadRelayAddresses(const Json::Value& addresses, VideoChatInfo& info) {
  for (const Json::Value& group : json::array(addresses, "turnaddrs")) {
    if (auto texts = non_empty_texts(group); !texts.empty()) info.turn_list.push_back(texts);
  }
  for (auto& text : non_empty_texts(json::member(addresses, "proxyaddrs"))) {
    info.proxy_list.push_back(std::move(text));
  }
  for (auto& text : non_empty_texts(json::member(addresses, "reproxyaddrs"))) {
    info.reproxy_list.push_back(std::move(text));
  }
  for (auto& text : non_empty_texts(json::member(addresses, "detectTurnAddrs"))) {
    info.detect_list.push_back(std::move(text));
  }
  if (auto webrtc = json::find_exact<std::string>(addresses, "webrtc")) info.webrtc = *webrtc;
  if (auto token = json::find_exact<std::string>(addresses, "token")) info.turn_token = *token;
}

bool ParseVideoChatInfoJson(VideoChatInfo& info, ChatInfoKeys keys, std::string_view text) {
  const std::optional<Json::Value> root = json::parse_object(text);
  if (!root) return false;
  ExtensionReader reader(*root);

  info.custom_video = reader.flag("custom_video");
  info.custom_audio = reader.flag("custom_audio");
  info.max_video_rate = reader.number<int>("max_video_rate");
  info.meeting_mode = reader.flag("meeting_mode");
  reader.typed("audio_mode", info.audio_mode);
  const int encode_mode = reader.number<int>("v_encode_mode");
  info.v_encode_mode = encode_mode == 1 || encode_mode == 3 ? encode_mode : PLAX_ENCODE_SHARP;
  reader.typed_flag("record", info.record);
  reader.typed_flag("video_record", info.video_record);
  reader.typed("record_type", info.record_type);
  reader.typed_flag("r_host_speaker", info.r_host_speaker);
  reader.typed("video_quality", info.video_quality);
  reader.typed("frame_rate", info.frame_rate);
  if (!reader.ok() || !read_stream_encryption(*root, info)) return false;
  reader.typed("server_sub_fb_stategy", info.server_sub_fb_stategy);
  if (info.meeting_mode) read_meeting_keys(reader, *root, info);
  if (keys == ChatInfoKeys::kJoin) return reader.ok();

  info.cid = reader.number<int64_t>("cid");
  info.uid = reader.number<int64_t>("id");
  info.signalling_time = reader.number<int64_t>("signalling_time");
  reader.typed_flag("rts_flag", info.rts_flag);
  if (const auto keep = json::find_exact<int>(*root, "keep_calling"))
    info.keep_calling = *keep == 1;
  read_addresses(reader, *root, info);
  // Checked like every text, though nothing in a call uses the key.
  reader.text("session_key");
  reader.typed_flag("p2p_connect", info.p2p_connect);
  if (!read_accounts(*root, info)) return false;
  info.config = reader.text("config");
  if (const auto grey = json::find_exact<bool>(*root, "grey")) info.grey = *grey;
  return reader.ok();
}

}  // namespace plax
