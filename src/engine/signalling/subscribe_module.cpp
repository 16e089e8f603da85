/*
 * Guards the tables of a call's publish and subscribe state with one mutex and carries what they
 * raise to the session. Packets, timer ticks and requests that change state go through transact,
 * which makes the change under the lock, gathers the resulting reports and runs them once the lock
 * is released. The client passes lists and answers on to the tables through the callbacks bound in
 * client_callbacks. The queries defined here change nothing, so they only take the lock.
 */
#include "engine/signalling/subscribe_module.h"

#include <utility>

#include "base/engine_log.h"

namespace plax {

// Members are built in the order of their declaration, and the callbacks given to client_ reach
// tables that are built after it. Those callbacks must not run before the tables exist.
SubscribeModule::SubscribeModule(const SignallingParams& params, uint8_t source_index,
                                 SubscribeCallbacks callbacks)
    : reports_(std::move(callbacks)),
      client_(params, client_callbacks()),
      local_publications_(source_index, client_, reports_),
      local_subscriptions_(client_, reports_),
      remote_publications_(params.client_id, local_publications_, local_subscriptions_, reports_),
      remote_subscriptions_(reports_) {}

// These touch the tables without locking, so they rely on being run from a client_ call made
// inside transact. Taking the lock here would hang, since std::mutex is not recursive.
SubscribeClient::Callbacks SubscribeModule::client_callbacks() {
  return {
      .send_data =
          [this](Bytes payload, Command command) {
            // The packet is queued as a report, so the session's sending code runs after the
            // unlock.
            reports_.add(&SubscribeCallbacks::send_data_callback, std::move(payload), command);
          },
      .publish_updated = [this](const auto& changes) { remote_publications_.apply(changes); },
      .subscribe_updated = [this](const auto& changes) { remote_subscriptions_.apply(changes); },
      .publish_response = [this](const auto& answer) { local_publications_.on_response(answer); },
      .subscribe_response =
          [this](const auto& answer) { local_subscriptions_.on_response(answer); },
  };
}

template <typename Change>
void SubscribeModule::transact(Change change) {
  std::unique_lock lock(mutex_);
  change();
  // The atomic copy lets HasClaimsOnHold answer without the lock. Storing it before the unlock
  // keeps an older result from replacing a newer one when two threads make changes in turn.
  claims_on_hold_ = remote_publications_.has_claims_on_hold();
  const SubscribeReports::Batch batch = reports_.take();
  // A callback may call back into the module, which would deadlock if this thread still held the
  // mutex. Batches of two threads can run at the same time, so callbacks cannot count on an order
  // between them.
  lock.unlock();
  for (const auto& report : batch) report();
}

void SubscribeModule::start(Net::EventLoop& loop) {
  timers_.emplace(loop);
  timers_->update.start(CKcpConn::kUpdateIntervalMs, [this] { update(); });
  timers_->supervision.start(KcpSupervisor::kTickIntervalMs, [this] { on_timer(); });
  ELOG(kInfo, "[pub_sub]start");
}

void SubscribeModule::stop() {
  timers_.reset();
}

void SubscribeModule::update() {
  transact([&] { client_.update(); });
}

void SubscribeModule::on_timer() {
  transact([&] { client_.on_timer(); });
}

void SubscribeModule::on_recv_data(ByteView payload) {
  transact([&] { client_.on_recv_data(payload); });
}

void SubscribeModule::Reset() {
  transact([&] {
    remote_publications_.expect_full_list();
    local_publications_.forget_video();
    client_.reconnect();
  });
}

void SubscribeModule::UpdateSvrUid(int32_t svr_uid) {
  transact([&] {
    // A login answer with the same number keeps the client's streams, while a change from 7 to 8
    // clears both kinds before the new number is set.
    if (svr_uid != local_publications_.svr_uid()) {
      client_.clear_pub_streams();
      client_.clear_sub_streams();
      local_publications_.set_svr_uid(svr_uid);
    }
    local_publications_.forget_video();
    ELOG(kInfo, "[pub_sub]svr_uid %d", svr_uid);
  });
}

void SubscribeModule::publish_audio() {
  transact([&] { local_publications_.publish_audio(); });
}

void SubscribeModule::publish_video(const LocalPublications::Profiles& profiles,
                                    const LocalPublications::Rates& rates) {
  transact([&] { local_publications_.publish_video(profiles, rates); });
}

void SubscribeModule::unpublish_video() {
  transact([&] { local_publications_.unpublish_video(); });
}

void SubscribeModule::subscribe_video(uint64_t uid, VideoSimulcastRes layer) {
  transact([&] {
    // The lookup and the request share one transaction, so the member's announced layers cannot
    // change between them.
    local_subscriptions_.subscribe_video(uid, remote_publications_.find_layer(uid, layer));
  });
}

void SubscribeModule::unsubscribe_video(uint64_t uid) {
  transact([&] { local_subscriptions_.unsubscribe_video(uid); });
}

void SubscribeModule::subscribe_audio() {
  transact([&] { local_subscriptions_.subscribe_audio(); });
}

void SubscribeModule::unsubscribe_audio() {
  transact([&] { local_subscriptions_.unsubscribe_audio(); });
}

void SubscribeModule::OnUserJoin(uint64_t uid, bool record_only) {
  transact([&] { remote_publications_.on_join(uid, record_only); });
}

void SubscribeModule::CheckUserRecorder(uint64_t uid) {
  transact([&] { remote_publications_.on_leave(uid); });
}

void SubscribeModule::OnMemberVideo(uint64_t uid, Command command) {
  transact([&] { remote_publications_.on_video_media(uid, command); });
}

void SubscribeModule::OnMemberMedia(uint64_t uid) {
  transact([&] { remote_publications_.on_media(uid); });
}

bool SubscribeModule::IsSubscribed(uint64_t uid, uint32_t ssrc) const {
  const std::lock_guard lock(mutex_);
  return local_subscriptions_.is_subscribed(uid, ssrc);
}

bool SubscribeModule::IsSsrcMarked(uint32_t ssrc) const {
  const std::lock_guard lock(mutex_);
  return remote_subscriptions_.contains(ssrc);
}

size_t SubscribeModule::own_layers_on_record() const {
  const std::lock_guard lock(mutex_);
  return local_publications_.layers_on_record();
}

}  // namespace plax
