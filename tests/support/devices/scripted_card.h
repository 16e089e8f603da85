// Capture cards that a test plugs in and feeds, behind the card driver's interface.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/decklink/driver.h"

namespace plax::test {

struct CardScript {
  std::optional<std::string> model_name = "Scripted Card";
  std::optional<std::string> display_name = "Scripted Card 1";
  std::optional<int64_t> persistent_id = 7;
  std::optional<int64_t> topological_id;
  bool detects_input_format = true;
  std::vector<decklink::DisplayMode> modes = {{decklink::kModeNtsc, "NTSC"},
                                              {decklink::four_cc('H', 'p', '3', '0'), "1080p30"}};
  bool has_input = true;
  std::set<int> audio_channels = {2};  // the counts the card accepts
};

// Thread-safe. The card is its own input.
class ScriptedCard final : public decklink::Card,
                           public decklink::Input,
                           public std::enable_shared_from_this<ScriptedCard> {
 public:
  explicit ScriptedCard(CardScript script) : script_(std::move(script)) {}

  // Delivers as the driver's capture thread would, while the streams run; false otherwise.
  bool send(const decklink::VideoFrame* video, const decklink::AudioPacket* audio);
  // Tells of a new signal; the object restarts its streams from inside the call.
  void change_format(uint32_t events, uint32_t display_mode, uint32_t detected);

  bool streams_running() const;
  uint32_t video_mode() const;
  int audio_channels() const;
  int stream_starts() const;

  std::optional<std::string> model_name() const override { return script_.model_name; }
  std::optional<std::string> display_name() const override { return script_.display_name; }
  std::optional<int64_t> persistent_id() const override { return script_.persistent_id; }
  std::optional<int64_t> topological_id() const override { return script_.topological_id; }
  bool detects_input_format() const override { return script_.detects_input_format; }
  std::optional<std::vector<decklink::DisplayMode>> display_modes() const override;
  std::shared_ptr<decklink::Input> input() override;

  void SetCallback(decklink::InputCallback* callback) override;
  bool EnableVideoInput(uint32_t display_mode, uint32_t pixel_format, bool detect) override;
  void DisableVideoInput() override;
  bool EnableAudioInput(int rate_hz, int sample_bits, int channels) override;
  void DisableAudioInput() override;
  bool StartStreams() override;
  bool StopStreams() override;
  bool FlushStreams() override { return true; }

 private:
  const CardScript script_;
  mutable std::recursive_mutex mutex_;  // held across a delivery, as a driver's stop waits for one
  decklink::InputCallback* callback_ = nullptr;
  bool video_enabled_ = false;
  bool audio_enabled_ = false;
  bool running_ = false;
  uint32_t mode_ = 0;
  int channels_ = 0;
  int starts_ = 0;
};

class ScriptedCardDriver final : public decklink::Driver {
 public:
  void plug(const std::shared_ptr<ScriptedCard>& card);
  void unplug(const std::shared_ptr<ScriptedCard>& card);

  bool InstallNotifications(Watcher watcher) override;
  void UninstallNotifications() override;

 private:
  std::mutex mutex_;
  std::optional<Watcher> watcher_;
  std::vector<std::shared_ptr<ScriptedCard>> cards_;
};

}  // namespace plax::test
