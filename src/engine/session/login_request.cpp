#include "engine/session/login_request.h"

#include <algorithm>

#include "base/crypto/session_cipher.h"
#include "base/engine_log.h"
#include "engine/signalling/subscribe_module.h"

namespace plax {
namespace {

// Empty when it cannot be done, which the relay answers with its own refusal.
std::string seal_media_key(const std::string& key, const std::string& relay_public_key) {
  EncryptMethodTable methods;
  Bytes sealed;
  if (!methods.create_method(EncryptMethodTable::kRsa)
           ->encrypt_with_public_key(byte_view(key), sealed, relay_public_key)) {
    ELOG(kError, "[encryption] the media key cannot be encrypted, please check relay_public_key!");
  }
  return std::string(text_view(sealed));
}

void add_live_properties(const BypassLiveSettings& live, bool is_on, const std::string& rtmp_url,
                         PPN::PROPERTIES& props) {
  if (is_on && !rtmp_url.empty()) props.set("rtmp", rtmp_url);
  if (is_on && live.is_host) props.set("pos", "M-" + std::to_string(live.pos_mode));
  if (live.pos_mode == 4 || live.pos_mode == 5) props.set("layout", live.layout);
}

}  // namespace

TurnReq_1 make_login_request(const SessionContext& context, const std::string& rtmp_url,
                             bool is_relogin) {
  const SessionConfig& config = context.config;
  TurnReq_1 request;
  request.token = config.token;
  request.login_value = config.login_value;
  request.client_type = config.client_type;
  request.a_record = config.record.audio;
  request.v_record = config.record.video;
  request.multi_relay = !config.meeting && config.relays.turn_addrs.size() > 1;
  request.meeting = config.meeting;
  request.bypass_live = context.bypass_live;
  request.is_host = config.live.is_host;
  request.live_record = config.live.record;
  request.audio_sample_index = config.audio_sample_index;
  request.video_call = context.call_mode == CallMode::kVideo;

  PPN::PROPERTIES& props = request.props;
  props.set("idty", std::to_string(context.identity_ms));
  props.set("uid", std::to_string(static_cast<int64_t>(config.client_id)));
  props.set("sdkver", std::to_string(config.sdkver));
  props.set("sub_mode", std::to_string(SubscribeModule::kSubMode));
  props.set("enc_type", "1");
  props.set("at", std::to_string(config.app_type));
  props.set("recType", std::to_string(config.record.type));
  if (config.record.host) props.set("recHost", "1");
  if (config.meeting) props.set("server_cc", std::to_string(config.server_cc));
  if (is_relogin) props.set("is_relogin", "1");
  if (const MediaEncryption encryption = context.encryption(); encryption.on()) {
    props.set("et", std::to_string(encryption.type));
    props.set("ek", seal_media_key(encryption.key, config.keys.relay_public_key));
  }
  add_live_properties(config.live, request.bypass_live, rtmp_url, props);

  const uint32_t arq_mode =
      request.bypass_live ? context.arq_mode() : std::min(context.arq_mode(), 1u);
  ELOG(kInfo, "[VOIP]Requsting arq mode %u", arq_mode);
  props.set("rtmp_arq_key", std::to_string(arq_mode));
  return request;
}

}  // namespace plax
