/*
 * Runs a sound server as a child process, with its socket, start-up script and audio files in one
 * temporary folder. The constructor writes the script, starts the server and polls it until it
 * answers; playing, recording and queries then each start a client program that is given the same
 * address. Audio passes to and from these clients as raw 16-bit files.
 */
#include "support/devices/pulse_server.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "support/wait.h"

namespace plax::test {
namespace {

// The microphone is a remapped monitor of the feed sink, so whatever is played into the feed is
// heard from the microphone.
std::string configuration(const std::filesystem::path& socket) {
  // norewinds: an idle null sink otherwise takes up to two seconds to ask for its first data.
  return "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket.string() +
         "\n"
         "load-module module-null-sink norewinds=1 sink_name=" +
         PulseServer::kSpeaker +
         " sink_properties=device.description=Speaker\n"
         "load-module module-null-sink norewinds=1 sink_name=" +
         PulseServer::kSecondSpeaker +
         " sink_properties=device.description=Headset\n"
         "load-module module-null-sink norewinds=1 sink_name=plax_test_microphone_feed"
         " sink_properties=device.description=Feed\n"
         "load-module module-remap-source master=plax_test_microphone_feed.monitor source_name=" +
         PulseServer::kMicrophone + " source_properties=device.description=Microphone\n";
}

}  // namespace

PulseServer::PulseServer() : address_("unix:" + (folder_ / "native").string()) {
  const auto script = folder_.write("default.pa", configuration(folder_ / "native"));
  server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"pulseaudio", "-n", "-F", script.string(), "--daemonize=no",
                               "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
                               "--log-target=stderr"},
      environment());
  setenv("PULSE_SERVER", address_.c_str(), 1);
  // The socket takes a moment to appear, so the first query that succeeds marks the server as
  // ready.
  const bool up = wait_until([&] { return pactl({"info"}).has_value(); });
  EXPECT_TRUE(up) << "the sound server did not start: " << server_->output();
}

PulseServer::~PulseServer() {
  kill();
}

// Home and configuration folders lie in the temporary folder, which keeps the user's own sound
// settings out of the test.
std::vector<std::string> PulseServer::environment() const {
  return {"PULSE_SERVER=" + address_, "HOME=" + folder_.path().string(),
          "XDG_RUNTIME_DIR=" + folder_.path().string(),
          "XDG_CONFIG_HOME=" + (folder_ / "config").string()};
}

std::optional<std::string> PulseServer::pactl(std::vector<std::string> arguments) const {
  arguments.insert(arguments.begin(), {"pactl", "--server=" + address_});
  const RunResult result = run(std::move(arguments), environment());
  if (result.exit_code != 0) return std::nullopt;
  return result.output;
}

std::unique_ptr<ChildProcess> PulseServer::play_into(const std::string& sink,
                                                     const Samples& pcm) const {
  const auto file = folder_ / (sink + std::to_string(pcm.size()) + ".raw");
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{"pacat", "--server=" + address_, "--playback", "--device=" + sink,
                               "--raw", "--format=s16le", "--rate=" + std::to_string(kRateHz),
                               "--channels=1", "--latency-msec=20", file.string()},
      environment());
}

Samples PulseServer::record_sink(const std::string& sink, std::chrono::milliseconds length) const {
  const auto file = folder_ / "recorded.raw";
  // A file left from an earlier recording would satisfy the size check below before anything new
  // had come.
  std::filesystem::remove(file);
  {
    ChildProcess recorder({"parec", "--server=" + address_, "--device=" + sink + ".monitor",
                           "--raw", "--format=s16le", "--rate=" + std::to_string(kRateHz),
                           "--channels=1", "--latency-msec=20", file.string()},
                          environment());
    // Until that much has come, however busy the machine is.
    const auto wanted = static_cast<uintmax_t>(kRateHz * 2 * length.count() / 1000);
    (void)wait_until([&] {
      // The file is missing until the recorder creates it; the error code turns that into another
      // round of waiting instead of an exception.
      std::error_code error;
      const auto size = std::filesystem::file_size(file, error);
      return !error && size >= wanted;
    });
    // An interrupt lets the recorder finish its file, and the wait keeps the read below from
    // starting before it has ended.
    recorder.send_signal(SIGINT);
    recorder.wait();
  }
  const std::string bytes = read_file(file);
  // The division drops an odd last byte: 9601 bytes give 4800 samples.
  Samples samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

void PulseServer::kill() {
  // The pointer is empty after the first call, so the destructor may follow an explicit kill().
  if (!server_) return;
  server_->send_signal(SIGKILL);
  server_->wait();
  server_.reset();
}

}  // namespace plax::test
