#include <plax/engine.hpp>

#include <chrono>

#include "base/engine_log.h"
#include "engine/facade/bridge_upcalls.h"
#include "engine/facade/vo_media_engine_impl.h"
#include "engine/session/session_plax.h"

namespace plax {
namespace {

// How long DestroyEngine waits for the session to log out.
constexpr std::chrono::milliseconds kLogoutWait{3050};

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

IClientChat::~IClientChat() {
  DestroyEngine();
}

int IClientChat::CreateEngine() {
  DestroyEngine();
  auto engine = std::make_unique<qal::VoMediaEngineImpl>(this);
  if (engine->Init(config_, bridge_upcalls(*this)) != qal::kEngineOk) {
    ELOG(kError, "[QAL]Create VoMediaEngine Fail");
    return -1;
  }
  engine->SetEncryption(encrypt_type_, encrypt_key_);
  session_ = engine->GetSessionHandle();
  if (!session_) return -1;
  own_engine_ = std::move(engine);
  engine_ = own_engine_.get();
  engine_->Login();
  return 0;
}

int IClientChat::DestroyEngine(uint32_t freeze, uint32_t gap, uint32_t timeout) {
  if (!own_engine_) return -1;
  own_engine_->Logout(freeze, gap, timeout);
  const bool acknowledged = own_engine_->WaitLogoutDone(kLogoutWait);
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
  return session_ ? session_->get_tx_report() : NetstatInfo();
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
