// Which video streams there are and who wants them: the SSRCs that this client publishes and that
// others receive, and those that the others publish and this client receives. The signalling
// writes it; the send and receive paths read it. Thread-safe.
#pragma once

#include <plax/engine_types.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace plax {

class StreamDirectory {
 public:
  // Own streams. A layer published again, as after a relogin under a new SSRC base, takes the
  // new SSRC.
  void set_own_stream(VideoSimulcastRes layer, uint32_t ssrc);
  std::optional<uint32_t> own_ssrc(VideoSimulcastRes layer) const;
  void set_wanted(const std::vector<uint32_t>& ssrcs);
  bool is_wanted(uint32_t ssrc) const;
  std::vector<uint32_t> wanted() const;

  // The streams of other members. A stream is one member's: a member that now publishes it takes it
  // from any other's list, and so does an audio stream.
  void set_published(uint64_t uid, std::vector<uint32_t> ssrcs);
  std::vector<uint32_t> published(uint64_t uid) const;
  bool has_published(uint64_t uid) const;
  // The stream of the member that this client receives, which follows what actually arrives.
  void set_received(uint64_t uid, uint32_t ssrc);
  // Only where the member has an entry already. Returns whether it has one.
  bool update_received(uint64_t uid, uint32_t ssrc);
  std::optional<uint32_t> received(uint64_t uid) const;
  void set_audio_ssrc(uint64_t uid, uint32_t ssrc);
  std::optional<uint32_t> audio_ssrc(uint64_t uid) const;  // Nothing while unknown.
  void forget_audio_ssrc(uint64_t uid);
  void forget(uint64_t uid);
  // The first member, by id, that publishes the video stream or sends the audio stream.
  std::optional<uint64_t> video_publisher(uint32_t ssrc) const;
  std::optional<uint64_t> audio_sender(uint32_t ssrc) const;

  // The running frame number of an own stream. It is kept for the life of the process, so that a
  // stream published again under a known SSRC goes on counting.
  static uint32_t next_frame_num(uint32_t ssrc);
  // Lets `ssrc` go on from where `other` is, when that is further: a receiver that is switched
  // between the two must never see the numbers go back.
  static void catch_up_frame_num(uint32_t ssrc, uint32_t other);
  void add_wanted(uint32_t ssrc);
  void remove_wanted(uint32_t ssrc);

 private:
  mutable std::mutex mutex_;
  std::map<VideoSimulcastRes, uint32_t> own_;
  std::set<uint32_t> wanted_;
  std::map<uint64_t, std::vector<uint32_t>> published_;
  std::map<uint64_t, uint32_t> received_;
  std::map<uint64_t, uint32_t> audio_;
};

}  // namespace plax
