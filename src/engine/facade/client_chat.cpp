/*
 * Puts a client-facing object in front of the media engine and its session. CreateEngine builds
 * and logs in the engine, the calls after it go to the session, and DestroyEngine logs out and
 * tears everything down. Only the object that holds own_engine_ does the teardown; while session_
 * is empty, setters return -1 and getters return empty reports.
 */
#include <plax/engine.hpp>

#include <chrono>
#include <cstdlib>

#include "base/engine_log.h"
#include "engine/facade/bridge_upcalls.h"
#include "engine/facade/vo_media_engine_impl.h"
#include "engine/session/session_plax.h"

namespace plax {
namespace {

// How long DestroyEngine waits for the session to log out.
constexpr std::chrono::milliseconds kLogoutWait{3050};

// Round trips and gaps between audio and video beyond these are worth a line in the log.
constexpr int32_t kSlowPushRttMs = 1000;
// Compared with >=, so a gap of 200 ms is not logged and one of 201 ms is, in either direction.
constexpr int32_t kLargeAvGapMs = 201;

void log_tx_report(const NetstatInfo& report) {
  if (report.push_rtt_ms > kSlowPushRttMs) ELOG(kInfo, "push_rtt:%d", report.push_rtt_ms);
  if (std::abs(report.av_gap_engine_ms) >= kLargeAvGapMs ||
      std::abs(report.av_gap_network_ms) >= kLargeAvGapMs) {
    ELOG_SINK(kDebug, "tx report av async time engine:%d, network %d", report.av_gap_engine_ms,
              report.av_gap_network_ms);
  }
  for (const auto& [layer, figures] : report.layers) {
    ELOG_SINK(kTrace, "tx report res:%d, vrdb:%u", static_cast<int>(layer),
              static_cast<uint32_t>(figures.redundancy_percent) & 0xFFFF);
  }
}

}  // namespace

IClientChat::IClientChat() = default;

// A copy names the engine of `other` without owning it, so that one object alone destroys it.
IClientChat::IClientChat(const IClientChat& other)
    : qal::VoMediaEngineSink(other),
      config_(other.config_),
      encrypt_type_(other.encrypt_type_),
      encrypt_key_(other.encrypt_key_),
      engine_(other.engine_),
      session_(other.session_) {}

// The object's own engine must go before the members are overwritten. Assigning an object to
// itself has to stop first, or it would destroy the engine it is meant to keep.
IClientChat& IClientChat::operator=(const IClientChat& other) {
  if (this == &other) return *this;
  DestroyEngine();
  qal::VoMediaEngineSink::operator=(other);
  config_ = other.config_;
  encrypt_type_ = other.encrypt_type_;
  encrypt_key_ = other.encrypt_key_;
  engine_ = other.engine_;
  session_ = other.session_;
  return *this;
}

// For the owner of a running engine this can block for the whole logout wait; a copy returns at
// once.
IClientChat::~IClientChat() {
  DestroyEngine();
}

int IClientChat::CreateEngine() {
  DestroyEngine();
  auto engine = std::make_unique<qal::VoMediaEngineImpl>(this);
  // The upcalls refer to this very object, so events reach the one that created the engine and not
  // its copies.
  if (engine->Init(config_, bridge_upcalls(*this)) != qal::kEngineOk) {
    ELOG(kError, "[QAL]Create VoMediaEngine Fail");
    return -1;
  }
  engine->SetEncryption(encrypt_type_, encrypt_key_);
  session_ = engine->GetSessionHandle();
  if (!session_) return -1;
  // Ownership is taken only after every step that can fail; on an early return the local pointer
  // destroys the new engine. Login comes last, when encryption and the members are in place.
  own_engine_ = std::move(engine);
  engine_ = own_engine_.get();
  engine_->Login();
  return 0;
}

// Returns -1 when this object owns no engine, 0 when the logout finished in time and 1 when it did
// not; the engine is destroyed in both of the latter cases.
int IClientChat::DestroyEngine(uint32_t freeze, uint32_t gap, uint32_t timeout) {
  if (!own_engine_) return -1;
  own_engine_->Logout(freeze, gap, timeout);
  const bool acknowledged = own_engine_->WaitLogoutDone(kLogoutWait);
  // Cleared before the engine is destroyed, so that a call made during its teardown finds no
  // session.
  session_ = nullptr;
  engine_ = nullptr;
  own_engine_.reset();
  return acknowledged ? 0 : 1;
}

int IClientChat::SetVoipMode(CallMode mode) {
  if (!session_) return -1;
  session_->set_voip_mode(mode);
  return 0;
}

int IClientChat::SetVideoRateThreshold(int max_kbps, int) {
  if (!session_) return -1;
  session_->set_video_rate_threshold(max_kbps);
  return 0;
}

NetstatInfo IClientChat::GetTxReportInfo() const {
  if (!session_) return {};
  NetstatInfo report = session_->get_tx_report();
  log_tx_report(report);
  return report;
}

SessionIpInfo IClientChat::GetIpInfo() const {
  return session_ ? session_->ip_info() : SessionIpInfo();
}

RxReportInfo IClientChat::GetRxReportInfo(uint64_t uid) const {
  return session_ ? session_->get_rx_report(uid) : RxReportInfo();
}

QualityReport IClientChat::GetRecvQualityReport() const {
  return session_ ? session_->get_quality_report() : QualityReport();
}

QualityReport IClientChat::GetExtraReport() const {
  return {};
}

}  // namespace plax
