// A whole session on its facade, for tests of media between members: it publishes, subscribes to
// whoever publishes, and keeps what arrives.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/qos/qos_params.h"
#include "engine/session/member.h"
#include "engine/session/session_plax.h"
#include "net/inet_address.h"

namespace plax::test {

struct MediaOptions {
  bool meeting = false;
  uint32_t cipher_type = 0;
  std::string cipher_key;
  bool video = true;
  uint64_t channel_id = 0;  // The default when 0.
  bool loopback = false;    // Our own media comes back as if from the others.
  bool bbr = false;         // It drops a queue of more than a second at its first, low estimate.
  bool low_energy = false;  // No controller, so no delay feedback, and no retransmission.
  bool punching = false;    // Then a member's packets count from any address.
  std::optional<NetType> net_type;
  uint16_t os_type = 0;
};

class MediaClient {
 public:
  MediaClient(uint64_t uid, const std::vector<Net::InetAddress>& relays, MediaOptions options = {});
  ~MediaClient();

  // An audio packet with a real head, whose time tag is `number`, followed by `size` bytes.
  static Bytes audio_packet(uint32_t number, size_t size = 40);
  // A frame with a real head, whose time stamp is `number`, of `size` bytes in all.
  static Bytes video_frame(uint32_t number, size_t size, bool key);

  void send_audio(ByteView packet) { session_.send_audio_packet(packet); }
  void send_video(ByteView frame, VideoSimulcastRes layer, bool key) {
    session_.send_video_packet(frame, {.layer = layer, .key = key});
  }

  // Waits until this client receives the layer that it asks for of `uid`. That `uid` receives ours
  // shows as the event "wanted" and the layer, and each whole list of our layers that are taken as
  // "wanted layers" and their numbers in ascending order.
  [[nodiscard]] bool await_streams(uint64_t uid, VideoSimulcastRes layer);
  // Holds the next list of our wanted layers on the thread that tells it, before it is noted,
  // until `release_wanted_list` (or, so that no test hangs, for some seconds at most).
  void hold_next_wanted_list();
  [[nodiscard]] bool await_held_wanted_list() const;
  void release_wanted_list();
  void subscribe(uint64_t uid, VideoSimulcastRes layer);

  // What arrived, by sender.
  std::vector<Bytes> audio_from(uint64_t uid) const;
  std::vector<Bytes> video_from(uint64_t uid) const;
  size_t count(const std::string& event) const;
  [[nodiscard]] bool await(const std::string& event, size_t times = 1) const;
  std::vector<std::string> events() const;
  // The figures that came with the last change of our own network grade.
  std::optional<NetstatInfo> own_net_state() const;
  // The figures that came with the last change of a member's receive level.
  std::optional<NetstatInfo> member_net_state(uint64_t uid) const;

  Session_PLAX& session() { return session_; }
  // Where session packets are taken as the relay's notices.
  Net::InetAddress notify_address() const { return {"127.0.0.1", notify_port_}; }
  std::shared_ptr<Member> session_member(uint64_t uid);

 private:
  SessionCallbacks callbacks();
  void note(const std::string& event);
  void note_once(const std::string& event);

  const uint64_t uid_;
  mutable std::mutex mutex_;
  enum class Hold { kNone, kArmed, kHeld, kReleased };
  Hold hold_ = Hold::kNone;
  mutable std::condition_variable hold_changed_;
  std::vector<std::string> events_;
  std::map<uint64_t, std::vector<Bytes>> audio_;
  std::map<uint64_t, std::vector<Bytes>> video_;
  std::set<uint64_t> publishers_;
  std::map<uint64_t, VideoSimulcastRes> wanted_;
  std::optional<NetstatInfo> own_net_state_;
  std::map<uint64_t, NetstatInfo> member_net_states_;
  std::atomic<uint16_t> notify_port_ = 0;
  Session_PLAX session_;
};

}  // namespace plax::test
