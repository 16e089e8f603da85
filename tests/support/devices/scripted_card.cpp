/*
 * Stands in for a capture card and its driver: the test sends frames and format changes, and the
 * card passes them straight to the installed callback on the test's own thread. Frames get through
 * only while streams run, which requires a video mode that the script lists. The driver keeps the
 * plugged cards and tells one watcher of arrivals and removals.
 */
#include "support/devices/scripted_card.h"

#include <algorithm>

namespace plax::test {

bool ScriptedCard::send(const decklink::VideoFrame* video, const decklink::AudioPacket* audio) {
  const std::lock_guard lock(mutex_);
  if (!running_ || !callback_) return false;
  // The callback runs under the mutex, so once StopStreams() or SetCallback() returns no delivery
  // is still under way. It must not call the card's locking methods itself, as the mutex is not
  // recursive.
  callback_->OnFrameArrived(video, audio);
  return true;
}

void ScriptedCard::change_format(uint32_t events, uint32_t display_mode, uint32_t detected) {
  const std::lock_guard lock(mutex_);
  if (running_ && callback_) callback_->OnFormatChanged(events, display_mode, detected);
}

bool ScriptedCard::streams_running() const {
  const std::lock_guard lock(mutex_);
  return running_;
}

uint32_t ScriptedCard::video_mode() const {
  const std::lock_guard lock(mutex_);
  return mode_;
}

int ScriptedCard::audio_channels() const {
  const std::lock_guard lock(mutex_);
  return channels_;
}

int ScriptedCard::stream_starts() const {
  const std::lock_guard lock(mutex_);
  return starts_;
}

std::optional<std::vector<decklink::DisplayMode>> ScriptedCard::display_modes() const {
  if (!script_.has_input) return std::nullopt;
  return script_.modes;
}

std::shared_ptr<decklink::Input> ScriptedCard::input() {
  if (!script_.has_input) return nullptr;
  // The card must already be owned by a shared_ptr, or this throws.
  return shared_from_this();
}

void ScriptedCard::SetCallback(decklink::InputCallback* callback) {
  const std::lock_guard lock(mutex_);
  callback_ = callback;
}

bool ScriptedCard::EnableVideoInput(uint32_t display_mode, uint32_t, bool) {
  const std::lock_guard lock(mutex_);
  const bool known = std::any_of(script_.modes.begin(), script_.modes.end(),
                                 [&](const auto& mode) { return mode.value == display_mode; });
  // A refused mode also switches off video that was enabled before, while video_mode() goes on
  // reporting the last accepted one. Audio channels below work alike.
  video_enabled_ = known;
  if (known) mode_ = display_mode;
  return known;
}

void ScriptedCard::DisableVideoInput() {
  const std::lock_guard lock(mutex_);
  video_enabled_ = false;
}

bool ScriptedCard::EnableAudioInput(int, int, int channels) {
  const std::lock_guard lock(mutex_);
  audio_enabled_ = script_.audio_channels.contains(channels);
  if (audio_enabled_) channels_ = channels;
  return audio_enabled_;
}

void ScriptedCard::DisableAudioInput() {
  const std::lock_guard lock(mutex_);
  audio_enabled_ = false;
}

bool ScriptedCard::StartStreams() {
  const std::lock_guard lock(mutex_);
  // Only video is required; streams start without audio.
  if (!video_enabled_) return false;
  running_ = true;
  ++starts_;
  return true;
}

bool ScriptedCard::StopStreams() {
  const std::lock_guard lock(mutex_);
  // A second stop in a row returns false.
  const bool was = running_;
  running_ = false;
  return was;
}

void ScriptedCardDriver::plug(const std::shared_ptr<ScriptedCard>& card) {
  const std::lock_guard lock(mutex_);
  cards_.push_back(card);
  // The watcher is called under the driver's mutex and must not call back into the driver.
  if (watcher_) watcher_->arrived(card);
}

void ScriptedCardDriver::unplug(const std::shared_ptr<ScriptedCard>& card) {
  const std::lock_guard lock(mutex_);
  std::erase(cards_, card);
  if (watcher_) watcher_->removed(card);
}

bool ScriptedCardDriver::InstallNotifications(Watcher watcher) {
  const std::lock_guard lock(mutex_);
  watcher_ = std::move(watcher);
  // Cards plugged in earlier are announced at once, under the same lock, so none is missed or
  // announced twice to this watcher.
  for (const auto& card : cards_) watcher_->arrived(card);
  return true;
}

void ScriptedCardDriver::UninstallNotifications() {
  const std::lock_guard lock(mutex_);
  watcher_.reset();
}

}  // namespace plax::test
