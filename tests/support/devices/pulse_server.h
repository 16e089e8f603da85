// A private PulseAudio server for one test, on its own socket: a speaker and a microphone, both
// null devices, so that a test can play into the microphone and record what the speaker plays.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/media/test_audio.h"
#include "support/temp_folder.h"

namespace plax::test {

class PulseServer {
 public:
  static constexpr char kSpeaker[] = "plax_test_speaker";
  static constexpr char kSecondSpeaker[] = "plax_test_headset";
  static constexpr char kMicrophone[] = "plax_test_microphone";
  static constexpr int kRateHz = 48000;

  // Starts the server and points this process at it (PULSE_SERVER), for libpulse and for ALSA's
  // pulse plug-in alike. Fails the test when the server does not come up.
  PulseServer();
  // Kills the server if it still runs.
  ~PulseServer();

  const std::string& address() const { return address_; }
  // The environment for a program that should use this server.
  std::vector<std::string> environment() const;

  // pactl against this server; its output, or nothing when it failed.
  std::optional<std::string> pactl(std::vector<std::string> arguments) const;

  // Plays mono PCM into a sink, in a program of its own, until it is destroyed.
  std::unique_ptr<ChildProcess> play_into(const std::string& sink, const Samples& pcm) const;
  std::unique_ptr<ChildProcess> play_into_microphone(const Samples& pcm) const {
    return play_into("plax_test_microphone_feed", pcm);
  }
  // Records at least `length` of mono PCM from what a sink plays, with a program of its own.
  Samples record_sink(const std::string& sink, std::chrono::milliseconds length) const;

  void kill();

 private:
  TempFolder folder_;
  std::string address_;
  std::unique_ptr<ChildProcess> server_;
};

}  // namespace plax::test
