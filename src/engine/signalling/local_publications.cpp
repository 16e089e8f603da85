/*
 * Publishes and withdraws this client's audio and video streams and matches the service's answers
 * to the requests. Each video request is kept under the sequence number that send_publish returns,
 * with the ssrcs it concerns; on_response takes it out by that number, updates the published set
 * and reports the result. The layer details stay in own_layers_ for as long as a pending publish
 * may need them. Publishing needs a svr_uid first, because the ssrcs are derived from it.
 */
#include "engine/signalling/local_publications.h"

#include <algorithm>
#include <utility>

#include "base/engine_log.h"
#include "engine/signalling/ssrc.h"

namespace plax {

bool LocalPublications::numbers_own_stream(uint32_t ssrc) const {
  if (svr_uid_ == kNoSvrUid) return false;
  // The low five bits are ignored, so 0x1234567 is compared as 0x1234560, and ssrcs that differ
  // only there get the same answer.
  return (ssrc & ~uint32_t{0x1F}) == audio_ssrc(static_cast<uint32_t>(svr_uid_), source_index_);
}

void LocalPublications::set_svr_uid(int32_t svr_uid) {
  svr_uid_ = svr_uid;
  // A new uid changes the numbers that video_ssrc gives, so layers stored under the old ones are
  // dropped here unless a pending publish still names them.
  drop_replaced_layers();
}

void LocalPublications::forget_video() {
  // The layers and pending requests stay, so an answer that arrives later can still be matched.
  publishing_streams_.clear();
  published_streams_.clear();
}

void LocalPublications::publish_audio() {
  if (svr_uid_ == kNoSvrUid) {
    ELOG(kError, "[pub_sub]publish audio failed, invalid svr_uid %d", svr_uid_);
    return;
  }
  const uint32_t ssrc = audio_ssrc(svr_uid_, source_index_);
  client_.add_pub_stream(ssrc, {}, 0);
  ELOG(kInfo, "[pub_sub]publish audio, ssrc %x", ssrc);
  // The sequence number is not kept, so on_response passes over the answer to an audio publish and
  // no result is reported.
  client_.send_publish();
}

void LocalPublications::publish_video(const Profiles& profiles, const Rates& rates) {
  if (svr_uid_ == kNoSvrUid) {
    ELOG(kError, "[pub_sub]publish video failed, invalid svr_uid %d", svr_uid_);
    return;
  }
  PublishRequest request;
  for (const auto& [layer, profile] : profiles) {
    // A layer without an entry in the rates is published with the default LayerRates.
    const LayerRates layer_rates = rates.contains(layer) ? rates.at(layer) : LayerRates{};
    request.ssrcs.insert(add_layer(layer, profile, layer_rates));
  }
  // All layers are added first and go out in one request, so a single answer decides them
  // together.
  pending_requests_[client_.send_publish()] = std::move(request);
}

void LocalPublications::unpublish_video() {
  // Until a publish has been granted the published set is empty, and the streams merely asked for
  // are withdrawn instead.
  PublishRequest request{
      .withdraws = true,
      .ssrcs = published_streams_.empty() ? publishing_streams_ : published_streams_};
  for (const uint32_t ssrc : request.ssrcs) {
    client_.remove_pub_stream(ssrc);
    ELOG(kInfo, "[pub_sub]unpublish video, ssrc %x", ssrc);
  }
  pending_requests_[client_.send_publish()] = std::move(request);
}

void LocalPublications::on_response(const PlaxPublishResMsg& answer) {
  // Extracting the request means that a repeated answer finds nothing and is ignored, as is one
  // with an unknown number.
  const auto pending = pending_requests_.extract(answer.seq);
  if (!pending) return;
  const PublishRequest& request = pending.mapped();
  const bool granted = answer.code == 0;
  if (!granted) {
    ELOG(kError, "[pub_sub]publish refused, code %u %s", answer.code, answer.msg.c_str());
  }
  if (request.withdraws) {
    finish_withdrawal(request.ssrcs, granted);
  } else {
    finish_publish(request.ssrcs, granted);
    // This has to follow finish_publish, which still looks up the layers of this request. With the
    // request no longer pending, its outdated layers can go.
    drop_replaced_layers();
  }
}

uint32_t LocalPublications::add_layer(VideoSimulcastRes layer, const qal::VoVideoProfile& profile,
                                      LayerRates rates) {
  const uint32_t ssrc = video_ssrc(svr_uid_, source_index_, layer);
  const uint32_t level = requested_level(layer);
  // A macroblock is 16 by 16 pixels, hence the shift by 8: 1280 x 720 is 921,600 pixels, or 3600
  // blocks. The product is taken before the shift, so only the total is rounded down.
  const uint32_t macro_blocks =
      static_cast<uint32_t>(profile.width) * static_cast<uint32_t>(profile.height) >> 8;

  // The insertion reports false when the ssrc was already there, which means that an existing
  // layer is getting a new profile.
  if (!own_layers_.insert_or_assign(ssrc, Layer{ssrc_to_stream_index(level), profile}).second) {
    ELOG(kInfo, "[pub_sub]reconfigure ssrc %x,width %d height %d frame_rate %d res_level %d", ssrc,
         profile.width, profile.height, profile.fps, level);
  }
  ELOG(kInfo,
       "[pub_sub][video_profile]ssrc %x width %d height %d fps %d bitrate %d resolution_level %d "
       "macro_blocks %d",
       ssrc, profile.width, profile.height, profile.fps, rates.max_kbps, level, macro_blocks);

  const StreamLimits limits{.max_macro_blocks = macro_blocks,
                            .max_kbps = static_cast<uint16_t>(rates.max_kbps),
                            .max_fps = static_cast<uint8_t>(profile.fps)};
  client_.add_pub_stream(ssrc, limits, static_cast<uint16_t>(rates.min_kbps));
  publishing_streams_.insert(ssrc);
  reports_.add(&SubscribeCallbacks::set_simulcast_ssrc_callback, ssrc, profile);
  ELOG(kTrace, "[pub_sub]publish video, ssrc %x", ssrc);
  ELOG(kInfo, "[pub_sub]publish video, ssrc %x, min_rate:%u, max_rate:%u, max_fps:%u", ssrc,
       rates.min_kbps, rates.max_kbps, limits.max_fps);
  return ssrc;
}

// Reports the layers of a request whether it was granted or refused, but marks them as published
// only when granted. The lookup throws for an unknown ssrc, so own_layers_ must keep each layer of
// a pending publish. If two ssrcs share a resolution, the lower one is reported, as the set is in
// ascending order.
void LocalPublications::finish_publish(const std::set<uint32_t>& ssrcs, bool granted) {
  std::map<VideoSimulcastRes, VoVideoProfileWithSSRC> layers;
  for (const uint32_t ssrc : ssrcs) {
    const Layer& layer = own_layers_.at(ssrc);
    layers.try_emplace(layer.resolution, VoVideoProfileWithSSRC{layer.profile, ssrc});
    if (!granted) continue;
    ELOG(kInfo, "[pub_sub]publish video, ssrc %x success", ssrc);
    published_streams_.insert(ssrc);
  }
  reports_.add(&SubscribeCallbacks::publish_result_callback, std::move(layers),
               granted ? kPubSubOk : kPubSubFailed);
}

// Removes layers whose ssrc no longer matches the current uid and source. Those named by a pending
// publish are spared for finish_publish; a pending withdrawal does not hold them, since finishing
// it needs just the numbers.
void LocalPublications::drop_replaced_layers() {
  const auto requested = [this](uint32_t ssrc) {
    return std::ranges::any_of(pending_requests_, [ssrc](const auto& pending) {
      return !pending.second.withdraws && pending.second.ssrcs.contains(ssrc);
    });
  };
  std::erase_if(own_layers_, [&](const auto& entry) {
    const auto& [ssrc, layer] = entry;
    return ssrc != video_ssrc(svr_uid_, source_index_, layer.resolution) && !requested(ssrc);
  });
}

void LocalPublications::finish_withdrawal(const std::set<uint32_t>& ssrcs, bool granted) {
  // After a refusal the published set is left alone, so the next unpublish_video names the same
  // streams again.
  if (granted) {
    for (const uint32_t ssrc : ssrcs) {
      ELOG(kInfo, "[pub_sub]unpublish video, ssrc %x success", ssrc);
      published_streams_.erase(ssrc);
    }
  }
  reports_.add(&SubscribeCallbacks::unpublish_result_callback, granted ? kPubSubOk : kPubSubFailed);
}

}  // namespace plax
