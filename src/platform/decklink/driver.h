// The interface to capture cards: discovery of the cards that are plugged in, their names, ids and
// display modes, and one input stream per card that carries video and audio together.
//
// This build has no vendor driver, so the machine's layer finds no card; tests put a scripted card
// behind the same interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace plax::decklink {

// The cards' four-character codes, as plain numbers.
constexpr uint32_t four_cc(char a, char b, char c, char d) {
  return uint32_t{static_cast<uint8_t>(a)} << 24 | uint32_t{static_cast<uint8_t>(b)} << 16 |
         uint32_t{static_cast<uint8_t>(c)} << 8 | uint32_t{static_cast<uint8_t>(d)};
}

inline constexpr uint32_t kModeNtsc = four_cc('n', 't', 's', 'c');
inline constexpr uint32_t kPixelFormatBgra = four_cc('B', 'G', 'R', 'A');
inline constexpr uint32_t kPixelFormatArgb = 32;
inline constexpr uint32_t kPixelFormatYuv = four_cc('2', 'v', 'u', 'y');

// Bits of a format change.
inline constexpr uint32_t kDisplayModeChanged = 0x1;
inline constexpr uint32_t kColorSpaceChanged = 0x4;
// The detected signal when it is RGB 4:4:4.
inline constexpr uint32_t kDetectedRgb444 = 0x2;

struct DisplayMode {
  uint32_t value = 0;
  std::optional<std::string> name;  // nothing when the card cannot tell
};

// Rows are packed and the bottom row comes first.
struct VideoFrame {
  ByteView bytes;
  int width = 0;
  int height = 0;
  uint32_t pixel_format = 0;
};

struct AudioPacket {
  ByteView bytes;
  int sample_frames = 0;
};

// Called on the driver's capture thread.
class InputCallback {
 public:
  virtual ~InputCallback() = default;
  virtual void OnFormatChanged(uint32_t events, uint32_t display_mode, uint32_t detected) = 0;
  // Either may be null.
  virtual void OnFrameArrived(const VideoFrame* video, const AudioPacket* audio) = 0;
};

// The input stream of one card. Each call answers whether the driver took it.
class Input {
 public:
  virtual ~Input() = default;
  // Null removes it. The input does not own it; the driver's stop waits for a callback under way.
  virtual void SetCallback(InputCallback* callback) = 0;
  virtual bool EnableVideoInput(uint32_t display_mode, uint32_t pixel_format,
                                bool detect_format) = 0;
  virtual void DisableVideoInput() = 0;
  virtual bool EnableAudioInput(int rate_hz, int sample_bits, int channels) = 0;
  virtual void DisableAudioInput() = 0;
  virtual bool StartStreams() = 0;
  virtual bool StopStreams() = 0;
  virtual bool FlushStreams() = 0;
};

// Thread-safe.
class Card {
 public:
  virtual ~Card() = default;
  virtual std::optional<std::string> model_name() const = 0;
  virtual std::optional<std::string> display_name() const = 0;
  // Ids survive a restart (persistent) or name the slot (topological); either may be missing.
  virtual std::optional<int64_t> persistent_id() const = 0;
  virtual std::optional<int64_t> topological_id() const = 0;
  virtual bool detects_input_format() const = 0;
  // Nothing when the card has no input.
  virtual std::optional<std::vector<DisplayMode>> display_modes() const = 0;
  // Null for a card without input. The same object on every call.
  virtual std::shared_ptr<Input> input() = 0;
};

// Tells of cards as they come and go, on a thread of the driver's.
class Driver {
 public:
  struct Watcher {
    std::function<void(const std::shared_ptr<Card>& card)> arrived;
    std::function<void(const std::shared_ptr<Card>& card)> removed;
  };

  virtual ~Driver() = default;
  // Cards already plugged in arrive too. False when the driver cannot watch.
  virtual bool InstallNotifications(Watcher watcher) = 0;
  // No notification comes once this has returned.
  virtual void UninstallNotifications() = 0;
};

// The machine's: finds no card in this build.
std::shared_ptr<Driver> machine_driver();

}  // namespace plax::decklink
