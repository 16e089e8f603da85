// The relay on its UDP ports, with the controls by which tests provoke and observe a client.
// Its addresses share one state, and each also serves as a proxy for any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/timers.h"
#include "service/delay_queue.h"
#include "service/environment.h"
#include "service/member_links.h"
#include "service/relay_core.h"
#include "service/sent_frames.h"
#include "service/udp_server.h"

namespace plax::service {

struct MemberView {
  uint64_t channel_id = 0;
  uint64_t uid = 0;
  uint32_t svr_uid = 0;
  Net::InetAddress source;   // Where its datagrams come from,
  size_t address_index = 0;  // and which of the relay's addresses it uses.
  std::vector<uint32_t> published_ssrcs;
  std::vector<uint32_t> subscribed_ssrcs;
  bool subscribes_audio = false;
};

struct MemberTraffic {
  Traffic up;
  Traffic down;
};

// Thread-safe. It checks no token. Controls that name a uid apply to it in every channel.
class Relay {
 public:
  explicit Relay(Environment& environment);

  std::vector<Net::InetAddress> addresses() const;
  Net::InetAddress address(size_t index = 0) const { return ports_.at(index)->address(); }

  // LoginResInfo::kOk lets clients in again.
  void refuse_logins(uint32_t code);
  // Adds to the properties of good login answers, or replaces one ("audiored", "sample", ...).
  void set_login_property(const std::string& key, const std::string& value);
  // Answers every publish and subscribe with this code; 0 grants them again.
  void refuse_requests(uint32_t code);
  // Tells publishers that their subscribers can take no more than this; 0 for no limit.
  void limit_bandwidth(uint32_t kbps);

  // A member learns of these four from the answer to its next keep-alive, within two seconds.
  void kick(uint64_t uid);
  void close_channel(uint64_t channel_id);
  // Both are repeated until the member logs in again.
  void request_relogin(uint64_t uid);
  void change_public_address(uint64_t uid, const Net::InetAddress& address);
  // As after a long silence: the member's next keep-alive is asked to log in again, and the login
  // makes it a new member, with a new server id.
  void forget(uint64_t uid);

  // A silent address still records what arrives, but neither acts on it nor sends.
  void set_silent(bool silent);
  void set_address_silent(size_t index, bool silent);

  // A member's link, at all addresses; it may be set before the member logs in.
  void set_link(uint64_t uid, const LinkSettings& settings);
  // The link of every member that has none of its own.
  void set_common_link(const LinkSettings& settings);
  // Comes on top of the members' links: a relay that is slow or lossy for everyone.
  void set_address_link(size_t index, const LinkSettings& settings);

  std::vector<MemberView> members();
  std::optional<MemberView> member(uint64_t uid);
  MemberTraffic traffic(uint64_t uid);
  // The video frames that the member put on the wire, by stream, whatever its link then lost; on
  // the engine clock (base/clock.h).
  std::map<Command, std::vector<SentFrame>> sent_frames(uint64_t uid) const;

  // From now on keeps the latest datagrams that came through the links, oldest first.
  void start_recording();
  std::vector<Incoming> recorded(std::optional<Command> command = std::nullopt) const;

 private:
  void on_datagram(size_t address_index, const Net::InetAddress& source, ByteView datagram);
  void deliver(const Incoming& incoming);
  void edit_notices(uint64_t uid, const std::function<void(Notices&)>& edit);

  // Runs `step` under the lock and sends what the core has put out.
  void run(const std::function<void()>& step);

  mutable std::mutex mutex_;  // Guards the six below.
  RelayCore core_;
  MemberLinks links_;
  SentFrames sent_frames_;
  std::vector<bool> silent_;  // By address.
  bool recording_ = false;
  std::deque<Incoming> recorded_;

  std::vector<std::unique_ptr<UdpServer>> ports_;
  DelayQueue delays_;
  Net::ForeverTimer signalling_timer_;
  Net::ForeverTimer feedback_timer_;
};

}  // namespace plax::service
