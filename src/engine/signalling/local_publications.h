// Publishes and withdraws this client's own streams, and matches the answers to the requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>

#include "engine/protocol/media_types.h"
#include "engine/signalling/subscribe_callbacks.h"
#include "engine/signalling/subscribe_client.h"

namespace plax {

struct LayerRates {
  uint32_t min_kbps = 0;
  uint32_t max_kbps = 0;
};

// Guarded by the lock of SubscribeModule.
class LocalPublications {
 public:
  using Profiles = std::map<VideoSimulcastRes, qal::VoVideoProfile>;
  using Rates = std::map<VideoSimulcastRes, LayerRates>;

  static constexpr int32_t kNoSvrUid = -1;

  LocalPublications(uint8_t source_index, SubscribeClient& client, SubscribeReports& reports)
      : source_index_(source_index), client_(client), reports_(reports) {}

  int32_t svr_uid() const { return svr_uid_; }
  void set_svr_uid(int32_t svr_uid);
  // Whether the stream is numbered as this client's, under its current server id.
  bool numbers_own_stream(uint32_t ssrc) const;
  // After a login nothing counts as asked for or confirmed. Open requests are still answered.
  void forget_video();

  void publish_audio();
  void publish_video(const Profiles& profiles, const Rates& rates);
  void unpublish_video();
  void on_response(const PlaxPublishResMsg& answer);

  // The video layers whose profiles are kept, of this server id and of open requests.
  size_t layers_on_record() const { return own_layers_.size(); }

 private:
  struct Layer {
    VideoSimulcastRes resolution;
    qal::VoVideoProfile profile;
  };

  struct PublishRequest {
    bool withdraws = false;
    std::set<uint32_t> ssrcs;
  };

  uint32_t add_layer(VideoSimulcastRes layer, const qal::VoVideoProfile& profile, LayerRates rates);
  void finish_publish(const std::set<uint32_t>& ssrcs, bool granted);
  void finish_withdrawal(const std::set<uint32_t>& ssrcs, bool granted);
  // A new server id numbers the layers afresh. The old layers go once no open request names them,
  // since its answer reports them with their profiles.
  void drop_replaced_layers();

  const uint8_t source_index_;
  SubscribeClient& client_;
  SubscribeReports& reports_;

  int32_t svr_uid_ = kNoSvrUid;
  std::map<uint32_t, Layer> own_layers_;   // By ssrc.
  std::set<uint32_t> publishing_streams_;  // Asked for.
  std::set<uint32_t> published_streams_;   // Confirmed.
  // By seq. The audio request is not here: nobody waits for its answer.
  std::map<uint32_t, PublishRequest> pending_requests_;
};

}  // namespace plax
