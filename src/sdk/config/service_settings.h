#pragma once

#include <json/json.h>
#include <plax/engine_types.hpp>

#include <cstdint>
#include <string>

#include "base/machine/machine_id.h"

namespace plax {

enum class ServerKind {
  kChannel,
  kUploadLog,
  kKibana,     // Takes a call's send and receive samples.
  kStatistic,  // Takes the usage statistics.
  kReport,     // Takes events, quality reports and feedback.
  kRoom,
  kNetDetect,
  kCompat,
};

// Every host, key and mask of the service; each field has the name of its JSON key. The default
// hosts end in ".invalid" and are never looked up. An empty address switches its service off.
struct ServiceSettings {
  // Takes over the members that have the right type. False when there was none.
  bool apply(const Json::Value& object);

  std::string& url(ServerKind kind);
  ServiceKeys engine_keys() const { return {relay_public_key, default_media_key, signalling_mask}; }

  std::string plax_server = "https://api.plax.invalid/plax/getChannelInfos.action";
  std::string upload_log_server = "https://api.plax.invalid/plax/uploadSdkLog.action";
  std::string kibana_server = "http://statistic.plax.invalid/statistic/realtime/sdkinfo";
  std::string statistic_server = "http://statistic.plax.invalid/statistic/realtime/sdkFunctioninfo";
  std::string report_global_server = "http://statistic.plax.invalid/statics/report/common/form";
  std::string plax_roomserver = "https://room.plax.invalid/v1/sdk/command/rooms/";
  std::string netdetect_server = "https://api.plax.invalid/plax/detect.action";
  std::string compat_server = "https://lbs.plax.invalid/cc/plax/v2";

  // Object storage: who names the upload hosts, and the domain under which buckets appear.
  std::string upload_lookup_server = "http://upload-lbs.plax.invalid/lbs";
  std::string storage_domain = "storage.plax.invalid";

  // Live streaming: base URLs of the push-URL service, its test twin and the statistics service,
  std::string live_push_server = "http://live-api.plax.invalid";
  std::string live_push_test_server = "http://live-api-test.plax.invalid:8080";
  std::string live_report_server = "https://live-statistic.plax.invalid";
  // the text that every push URL must contain, and the media servers used when none is named.
  std::string live_push_domain = "live.plax.invalid";
  std::string live_default_host = "udp.live.plax.invalid";
  std::string live_test_host = "udp-test.live.plax.invalid";

  uint8_t signalling_mask = ServiceKeys().signalling_mask;
  std::string relay_public_key;  // PEM
  std::string default_media_key = ServiceKeys().default_media_key;
  std::string live_public_key;  // PEM, PKCS#1
  std::string live_check_text;  // 32 hexadecimal digits
  std::string id_store_key = kDefaultIdStoreKey;
};

// The JSON as one line for the log, with "***" in place of every key, token, mask and password.
std::string mask_secrets(const Json::Value& settings);

}  // namespace plax
