#include "service/relay.h"

#include <utility>

#include "base/clock.h"

namespace plax::service {
namespace {

constexpr size_t kMaxRecorded = 100'000;

MemberView view_of(const Channel& channel, const Member& member) {
  MemberView view{.channel_id = channel.id(),
                  .uid = member.uid,
                  .svr_uid = member.svr_uid,
                  .source = member.paths.at(member.current_path).source,
                  .address_index = member.current_path,
                  .subscribes_audio = member.subscribed.sub_audio};
  for (const auto& stream : member.published) view.published_ssrcs.push_back(stream.ssrc);
  for (const auto& stream : member.subscribed.streams) view.subscribed_ssrcs.push_back(stream.ssrc);
  return view;
}

}  // namespace

Relay::Relay(Environment& environment)
    : core_(environment.options.signalling_mask),
      links_(environment.options),
      silent_(environment.options.relay_count),
      recording_(environment.options.recording),
      delays_(environment.loop),
      signalling_timer_(environment.loop),
      feedback_timer_(environment.loop) {
  const Options& options = environment.options;
  core_.login_policy().max_members = options.max_members;
  core_.login_policy().two_party_members = options.two_party_members;
  for (size_t index = 0; index < silent_.size(); ++index) {
    const auto port = static_cast<uint16_t>(options.relay_port ? options.relay_port + index : 0);
    ports_.push_back(std::make_unique<UdpServer>(
        environment.loop, Net::InetAddress(options.host, port), options.seed + index,
        std::bind_front(&Relay::on_datagram, this, index)));
  }
  environment.settings["signalling_mask"] = options.signalling_mask;

  signalling_timer_.start(CKcpConn::kUpdateIntervalMs,
                          [this] { run([this] { core_.update_signalling(now_us()); }); });
  feedback_timer_.start(RelayCore::kFeedbackIntervalMs,
                        [this] { run([this] { core_.tick(now_us()); }); });
}

std::vector<Net::InetAddress> Relay::addresses() const {
  std::vector<Net::InetAddress> addresses;
  addresses.reserve(ports_.size());
  for (const auto& port : ports_) addresses.push_back(port->address());
  return addresses;
}

void Relay::refuse_logins(uint32_t code) {
  run([&] { core_.login_policy().code = code; });
}

void Relay::set_login_property(const std::string& key, const std::string& value) {
  run([&] { core_.login_policy().props[key] = value; });
}

void Relay::refuse_requests(uint32_t code) {
  run([&] { core_.signalling().set_refusal_code(code); });
}

void Relay::limit_bandwidth(uint32_t kbps) {
  run([&] {
    core_.signalling().set_bandwidth_limit(kbps);
    core_.push_lists();
  });
}

void Relay::kick(uint64_t uid) {
  edit_notices(uid, [](Notices& notices) { notices.close = Notices::Close::kKicked; });
  run([&] { core_.push_lists(); });
}

void Relay::close_channel(uint64_t channel_id) {
  run([&] {
    core_.for_each_member([&](const Channel& channel, Member& member) {
      if (channel.id() == channel_id) member.notices.close = Notices::Close::kChannelClosed;
    });
  });
}

void Relay::request_relogin(uint64_t uid) {
  edit_notices(uid, [](Notices& notices) { notices.relogin = true; });
}

void Relay::change_public_address(uint64_t uid, const Net::InetAddress& address) {
  edit_notices(uid, [&](Notices& notices) { notices.new_public_address = address; });
}

void Relay::forget(uint64_t uid) {
  run([&] { core_.forget(uid); });
}

void Relay::set_silent(bool silent) {
  run([&] { silent_.assign(silent_.size(), silent); });
}

void Relay::set_address_silent(size_t index, bool silent) {
  run([&] { silent_.at(index) = silent; });
}

void Relay::set_link(uint64_t uid, const LinkSettings& settings) {
  run([&] { links_.set(uid, settings); });
}

void Relay::set_common_link(const LinkSettings& settings) {
  run([&] { links_.set_common(settings); });
}

void Relay::set_address_link(size_t index, const LinkSettings& settings) {
  ports_.at(index)->set_link(settings);
}

std::vector<MemberView> Relay::members() {
  const std::lock_guard lock(mutex_);
  std::vector<MemberView> views;
  core_.for_each_member(
      [&](const Channel& channel, Member& member) { views.push_back(view_of(channel, member)); });
  return views;
}

std::optional<MemberView> Relay::member(uint64_t uid) {
  for (const MemberView& view : members()) {
    if (view.uid == uid) return view;
  }
  return std::nullopt;
}

MemberTraffic Relay::traffic(uint64_t uid) {
  const std::lock_guard lock(mutex_);
  const DuplexLink& link = links_.of(uid);
  return {link.up.traffic(), link.down.traffic()};
}

std::map<Command, std::vector<SentFrame>> Relay::sent_frames(uint64_t uid) const {
  const std::lock_guard lock(mutex_);
  return sent_frames_.of(uid);
}

void Relay::start_recording() {
  run([&] { recording_ = true; });
}

std::vector<Incoming> Relay::recorded(std::optional<Command> command) const {
  const std::lock_guard lock(mutex_);
  std::vector<Incoming> matching;
  for (const Incoming& incoming : recorded_) {
    if (!command || incoming.header.command == *command) matching.push_back(incoming);
  }
  return matching;
}

void Relay::on_datagram(size_t address_index, const Net::InetAddress& source, ByteView datagram) {
  std::optional<Incoming> incoming = Incoming::parse(address_index, source, datagram, now_us());
  if (!incoming) return;

  std::unique_lock lock(mutex_);
  sent_frames_.on_datagram(incoming->header, incoming->datagram, incoming->time_us);
  const auto arrival_us =
      links_.of(incoming->header.src_id).up.arrival_us(datagram.size(), incoming->time_us);
  lock.unlock();
  if (!arrival_us) return;

  // The link's time rather than the timer's: the feedback then shows the link alone.
  incoming->time_us = *arrival_us;
  delays_.run_at(*arrival_us, [this, arrived = std::move(*incoming)] { deliver(arrived); });
}

void Relay::deliver(const Incoming& incoming) {
  run([&] {
    if (recording_) {
      if (recorded_.size() == kMaxRecorded) recorded_.pop_front();
      recorded_.push_back(incoming);
    }
    if (!silent_[incoming.address_index]) core_.on_datagram(incoming);
  });
}

void Relay::edit_notices(uint64_t uid, const std::function<void(Notices&)>& edit) {
  run([&] {
    core_.for_each_member([&](const Channel&, Member& member) {
      if (member.uid == uid) edit(member.notices);
    });
  });
}

void Relay::run(const std::function<void()>& step) {
  const std::lock_guard lock(mutex_);
  step();
  for (Outgoing& outgoing : core_.take_outgoing()) {
    if (silent_[outgoing.address_index]) continue;
    const auto arrival_us =
        links_.of(outgoing.uid).down.arrival_us(outgoing.datagram.size(), now_us());
    if (!arrival_us) continue;
    delays_.run_at(*arrival_us, [this, due = std::move(outgoing)]() mutable {
      ports_[due.address_index]->send_to(due.to, std::move(due.datagram));
    });
  }
}

}  // namespace plax::service
