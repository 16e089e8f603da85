/*
 * Gathers what the call reports about itself: the recording and live features in use, the
 * connection, and samples of what is sent and received. Samples enter one by one through
 * OnStaticInfo, collect in reports_ until a batch is due and leave through ReportRxTxInfo, which
 * adds the call's identity and settings. A login answer sends such a report without samples, and
 * clearing the call sends those left over.
 */
#include "base/system_info.h"
#include "base/time_util.h"
#include "engine/session/session_plax.h"
#include "sdk/call/voip_control_util.h"
#include "sdk/cloud/event_track.h"
#include "sdk/cloud/report_manager.h"
#include "sdk/config/plax_config.h"

namespace plax {

void VoipControlUtil::ReportServerRecordFeatures() {
  auto& track = *EventTrackStatistic::GetInstance();
  if (config_.live.is_host) {
    // The position mode is raised by one, so mode 0 goes out as 1 and differs from a plain zero.
    track.SetItem(TrackedFeature::kBypass, 1, static_cast<int>(config_.live.pos_mode) + 1);
  }
  track.SetItem(TrackedFeature::kServerRecordAudio, config_.record.audio);
  track.SetItem(TrackedFeature::kServerRecordVideo, config_.record.video);
  track.SetItem(TrackedFeature::kRecordModule, 1, config_.record.type);
}

ConnectCommonInfo VoipControlUtil::GetConnectCommonInfo() const {
  ConnectCommonInfo info = reports_.connect();
  // Quality figures are added only to an accepted login with running media; otherwise the record
  // goes out as it was stored.
  if (info.code == LoginResInfo::kOk && session_running_) {
    info.rx_quality = GetRecvQualityReport();
    info.tx_quality = GetExtraReport();
  }
  return info;
}

void VoipControlUtil::OnStaticInfo(RxTxSample sample) {
  if (engine_ready() && session()) {
    // Feeds the measured rates back to the session. This has to happen before add_sample below,
    // which takes the sample over.
    for (const auto& [layer, sent] : sample.sending.layers) {
      session()->set_video_encode_info(layer, static_cast<uint32_t>(sent.sent_kbps),
                                       static_cast<uint32_t>(sent.sent_fps),
                                       static_cast<uint32_t>(sent.skipped_fps));
    }
  }
  // Holds a value only when a batch is complete; until then the sample just waits in reports_.
  if (auto batch = reports_.add_sample(std::move(sample))) {
    ReportRxTxInfo(std::move(*batch), LoginResInfo::kOk);
  }
}

void VoipControlUtil::ReportRxTxInfo(std::vector<RxTxSample> samples, int connect_state) {
  RxTxInfo info;
  info.samples = std::move(samples);
  info.connect_state = connect_state;
  info.uid = config_.client_id;
  info.cid = config_.channel_id;
  info.push_url = config_.live.rtmp_url;
  const SessionIpInfo ip = GetIpInfo();
  // An empty relay address leaves the default of RxTxInfo in place.
  if (!ip.turn_ip.empty()) info.turn_ip = ip.turn_ip;
  info.proxy_ip = ip.proxy_ip;
  info.device = GetClientTypeName(os_type_);
  info.p2p = p2p_direct_;
  info.live = config_.live.enabled;
  info.meeting = meeting_mode();
  info.simulcast_mode = PLAXConfig::GetInstance()->client().simulcast_mode;
  info.video_adaptive_strategy = video_adaptive_strategy_;
  info.compat = compat_;
  reports_.take_waits(info, time_ms_ftime());
  ReportMng::GetInstance()->ReportRxTxInfo(std::move(info));
}

}  // namespace plax
