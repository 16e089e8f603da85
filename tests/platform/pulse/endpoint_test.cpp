// The PulseAudio layer against a private server.
#include "platform/pulse/endpoint.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "platform/pulse/private_sink.h"
#include "support/devices/pulse_server.h"
#include "support/wait.h"

namespace plax::pulse {
namespace {

using test::PulseServer;

constexpr char kSecondMicrophone[] = "plax_test_mic2";
constexpr StreamFormat kFormat{48000, 1, SampleFormat::kInt16};

// The first column of each line of `pactl list short ...`, by the text of the line.
std::optional<std::string> index_of(const PulseServer& server, const char* list,
                                    const std::string& within_line) {
  std::istringstream lines(server.pactl({"list", "short", list}).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    if (line.find(within_line) != std::string::npos) return line.substr(0, line.find('\t'));
  }
  return std::nullopt;
}

bool unload_module_with(const PulseServer& server, const std::string& argument) {
  const auto module = index_of(server, "modules", argument);
  return module && server.pactl({"unload-module", *module});
}

void add_second_microphone(const PulseServer& server) {
  ASSERT_TRUE(server.pactl({"load-module", "module-remap-source",
                            "master=plax_test_microphone_feed.monitor",
                            std::string("source_name=") + kSecondMicrophone}));
}

// The server's line of the one stream of that direction that a program has opened; the
// microphones' own streams on their feed are left out.
std::string line_of_stream(const PulseServer& server, Direction direction) {
  std::istringstream lines(
      server
          .pactl({"list", "short",
                  direction == Direction::kPlayback ? "sink-inputs" : "source-outputs"})
          .value_or(""));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("protocol-native.c") != std::string::npos) return line;
  }
  return "";
}

std::string index_of_stream(const PulseServer& server, Direction direction) {
  std::string index;
  std::istringstream(line_of_stream(server, direction)) >> index;
  return index;
}

// The device that stream is on, as the server has it.
std::string server_device_of_stream(const PulseServer& server, Direction direction) {
  std::string index, device_index;
  if (!(std::istringstream(line_of_stream(server, direction)) >> index >> device_index)) return "";
  std::istringstream devices(
      server.pactl({"list", "short", direction == Direction::kPlayback ? "sinks" : "sources"})
          .value_or(""));
  for (std::string number, name, rest; devices >> number >> name && std::getline(devices, rest);) {
    if (number == device_index) return name;
  }
  return "";
}

// What a driver opens: a speaker's playback, a microphone's recording, or a recording of what a
// speaker plays.
enum class Kind { kPlayback, kRecord, kSpeakersSound };

// A stream of either direction, as the drivers use them.
struct OpenStream {
  OpenStream(Kind kind, const std::string& path)
      : endpoint(FindAudioEndpoint(
            kind == Kind::kRecord ? Direction::kCapture : Direction::kPlayback, path)) {
    if (!endpoint) return;
    if (kind == Kind::kPlayback) {
      playback = endpoint->open_playback(kFormat, {});
    } else {
      record = endpoint->open_record(kFormat, {});
    }
  }
  OpenStream(Direction direction, const std::string& path)
      : OpenStream(direction == Direction::kPlayback ? Kind::kPlayback : Kind::kRecord, path) {}

  Direction direction() const { return playback ? Direction::kPlayback : Direction::kCapture; }
  const DeviceStream* stream() const {
    return playback ? static_cast<const DeviceStream*>(playback.get()) : record.get();
  }
  // Plays or records a little; false once the stream has failed.
  bool works() {
    try {
      Bytes packet;
      if (playback) {
        if (playback->queued_frames() < playback->buffer_frames() / 2) {
          playback->write(Bytes(kFormat.block_bytes()));
        }
      } else {
        record->read_packet(packet);
      }
      return true;
    } catch (const Error&) {
      return false;
    }
  }

  // Waits until the stream has heard every answer about a move that it has seen: the questions go
  // over the endpoint's connection, and a move raises at most two, one upon the other.
  void settle() {
    for (int i = 0; i < 2; ++i) (void)endpoint->volume();
  }

  std::unique_ptr<Endpoint> endpoint;
  std::unique_ptr<PlaybackStream> playback;
  std::unique_ptr<RecordStream> record;
};

TEST(PulseEndpointTest, ListsDevicesWithoutMonitorsOrPrivateSinks) {
  PulseServer server;
  const PrivateSink hook_sink(1);
  const auto sources = list_endpoints(Direction::kCapture);
  const auto sinks = list_endpoints(Direction::kPlayback);
  ASSERT_TRUE(sources && sinks);
  ASSERT_EQ(sources->size(), 1u);
  EXPECT_EQ((*sources)[0].id, PulseServer::kMicrophone);
  ASSERT_EQ(sinks->size(), 3u);  // the private one is left out
  for (const auto& sink : *sinks) EXPECT_FALSE(sink.id.starts_with(PrivateSink::kNamePrefix));
  EXPECT_TRUE(server_reachable());
}

TEST(PulseEndpointTest, FindsAnExactNameBeforeAPrefix) {
  PulseServer server;
  // "plax_test_speaker" is a prefix of this one, which comes later in the list.
  ASSERT_TRUE(server.pactl(
      {"load-module", "module-null-sink", "norewinds=1", "sink_name=plax_test_speaker2"}));
  struct Case {
    const char* path;
    const char* found;
  };
  const Case cases[] = {{"plax_test_speaker", "plax_test_speaker"},
                        {"plax_test_speaker2", "plax_test_speaker2"},
                        {"plax_test_head", "plax_test_headset"},
                        {"", "plax_test_speaker"}};
  for (const Case& c : cases) {
    const auto endpoint = FindAudioEndpoint(Direction::kPlayback, c.path);
    ASSERT_TRUE(endpoint) << c.path;
    EXPECT_EQ(endpoint->info().id, c.found) << c.path;
  }
  EXPECT_FALSE(FindAudioEndpoint(Direction::kPlayback, "nothing"));
}

TEST(PulseEndpointTest, SetsAndReadsAMicrophonesLevel) {
  PulseServer server;
  const auto microphone = FindAudioEndpoint(Direction::kCapture, PulseServer::kMicrophone);
  ASSERT_TRUE(microphone);
  ASSERT_TRUE(microphone->set_volume(0.5));
  const auto level = microphone->volume();
  ASSERT_TRUE(level);
  EXPECT_NEAR(*level, 0.5, 0.01);
}

TEST(PulseEndpointTest, AStreamFailsWhenItsDeviceGoesInsteadOfMoving) {
  PulseServer server;
  const auto speaker = FindAudioEndpoint(Direction::kPlayback, PulseServer::kSecondSpeaker);
  ASSERT_TRUE(speaker);
  const auto stream = speaker->open_record({48000, 1, SampleFormat::kInt16}, {});
  ASSERT_TRUE(stream);
  ASSERT_TRUE(unload_module_with(server, std::string("sink_name=") + PulseServer::kSecondSpeaker));
  Bytes packet;
  EXPECT_TRUE(test::wait_until([&] {
    try {
      stream->read_packet(packet);
      return false;
    } catch (const Error&) {
      return true;
    }
  }));
}

// The user sends a stream elsewhere as a desktop's sound settings or a mixer program do: the
// default device follows the server's default, and any stream goes where it is moved. A named
// device keeps its stream when the default changes.
TEST(PulseEndpointTest, AStreamGoesWhereTheUserSendsIt) {
  using Action = std::function<bool(const PulseServer&, const std::string& stream)>;
  const auto set_default = [](const char* what, const char* device) -> Action {
    return [=](const PulseServer& server, const std::string&) {
      return server.pactl({what, device}).has_value();
    };
  };
  const auto move = [](const char* what, const char* device) -> Action {
    return [=](const PulseServer& server, const std::string& stream) {
      return server.pactl({what, stream, device}).has_value();
    };
  };
  struct Case {
    const char* name;
    Direction direction;
    std::string path;
    Action action;
    std::string lands;
  };
  const Case cases[] = {
      {"the default output changes", Direction::kPlayback, "",
       set_default("set-default-sink", PulseServer::kSecondSpeaker), PulseServer::kSecondSpeaker},
      {"the default's stream is moved", Direction::kPlayback, "",
       move("move-sink-input", PulseServer::kSecondSpeaker), PulseServer::kSecondSpeaker},
      {"a named speaker's stream is moved", Direction::kPlayback, PulseServer::kSpeaker,
       move("move-sink-input", PulseServer::kSecondSpeaker), PulseServer::kSecondSpeaker},
      {"the default changes under a named speaker", Direction::kPlayback, PulseServer::kSpeaker,
       set_default("set-default-sink", PulseServer::kSecondSpeaker), PulseServer::kSpeaker},
      {"the default input changes", Direction::kCapture, "",
       set_default("set-default-source", kSecondMicrophone), kSecondMicrophone},
      {"a named microphone's stream is moved", Direction::kCapture, PulseServer::kMicrophone,
       move("move-source-output", kSecondMicrophone), kSecondMicrophone},
      {"the default changes under a named microphone", Direction::kCapture,
       PulseServer::kMicrophone, set_default("set-default-source", kSecondMicrophone),
       PulseServer::kMicrophone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PulseServer server;
    add_second_microphone(server);
    ASSERT_TRUE(server.pactl({"set-default-source", PulseServer::kMicrophone}));
    OpenStream opened(c.direction, c.path);
    ASSERT_TRUE(opened.stream());
    const std::string first =
        c.direction == Direction::kPlayback ? PulseServer::kSpeaker : PulseServer::kMicrophone;
    EXPECT_EQ(opened.stream()->device_id(), first);

    EXPECT_TRUE(c.action(server, index_of_stream(server, c.direction))) << "refused";
    EXPECT_TRUE(test::wait_until([&] {
      return server_device_of_stream(server, c.direction) == c.lands &&
             opened.stream()->device_id() == c.lands;
    })) << "on "
        << server_device_of_stream(server, c.direction) << ", reported "
        << opened.stream()->device_id();
    opened.settle();
    EXPECT_EQ(server_device_of_stream(server, c.direction), c.lands);
    EXPECT_TRUE(opened.works());
  }
}

// When the device that a stream is on goes, the server moves the stream on. The default device's
// stream goes along, but never from a microphone to a speaker's monitor; a named device's stream
// fails, so that its owner learns that the device has gone.
TEST(PulseEndpointTest, WhenItsDeviceGoesOnlyTheDefaultsStreamMovesOn) {
  struct Case {
    const char* name;
    Direction direction;
    std::string path;
    bool second_microphone;
    std::string module;  // What made the device
    bool moves_on;
  };
  const Case cases[] = {
      {"the default speaker", Direction::kPlayback, "", false,
       std::string("sink_name=") + PulseServer::kSpeaker, true},
      {"the default microphone", Direction::kCapture, "", true,
       std::string("source_name=") + PulseServer::kMicrophone + " ", true},
      {"the last microphone", Direction::kCapture, "", false,
       std::string("source_name=") + PulseServer::kMicrophone + " ", false},
      {"a named speaker", Direction::kPlayback, PulseServer::kSpeaker, false,
       std::string("sink_name=") + PulseServer::kSpeaker, false},
      {"a named microphone", Direction::kCapture, PulseServer::kMicrophone, true,
       std::string("source_name=") + PulseServer::kMicrophone + " ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PulseServer server;
    if (c.second_microphone) add_second_microphone(server);
    ASSERT_TRUE(server.pactl({"set-default-source", PulseServer::kMicrophone}));
    OpenStream opened(c.direction, c.path);
    ASSERT_TRUE(opened.stream());
    const std::string first = opened.stream()->device_id();
    ASSERT_TRUE(unload_module_with(server, c.module));

    if (c.moves_on) {
      EXPECT_TRUE(test::wait_until([&] {
        const std::string now = opened.stream()->device_id();
        return now != first && now == server_device_of_stream(server, c.direction);
      })) << "reported "
          << opened.stream()->device_id();
      EXPECT_FALSE(opened.stream()->device_id().ends_with(".monitor"));
      opened.settle();
      EXPECT_TRUE(opened.works());
    } else {
      EXPECT_TRUE(test::wait_until([&] { return !opened.works(); }));
      EXPECT_EQ(opened.stream()->device_id(), first) << "the device that went";
    }
  }
}

// What a speaker plays is recorded from its monitor. For the default speaker, that is the monitor
// of whichever speaker is the default, as the default's playback goes there, until the user moves
// the recording elsewhere; a named speaker's stays.
TEST(PulseEndpointTest, TheDefaultSpeakersSoundComesFromWhicheverSpeakerIsTheDefault) {
  using Action = std::function<bool(const PulseServer&, OpenStream&)>;
  const auto set_default = [](const std::string& sink) -> Action {
    return [=](const PulseServer& server, OpenStream&) {
      return server.pactl({"set-default-sink", sink}).has_value();
    };
  };
  struct Case {
    const char* name;
    std::string path;
    Action action;
    std::string lands;
  };
  const std::string speaker_module = std::string("sink_name=") + PulseServer::kSpeaker;
  const std::string headset_monitor = std::string(PulseServer::kSecondSpeaker) + ".monitor";
  const Case cases[] = {
      {"the default output changes", "", set_default(PulseServer::kSecondSpeaker), headset_monitor},
      {"the default speaker goes", "",
       [&](const PulseServer& server, OpenStream&) {
         return unload_module_with(server, speaker_module);
       },
       headset_monitor},
      {"the default changes under a named speaker", PulseServer::kSpeaker,
       set_default(PulseServer::kSecondSpeaker), std::string(PulseServer::kSpeaker) + ".monitor"},
      {"the user moves it, then the default changes", "",
       [&](const PulseServer& server, OpenStream& opened) {
         if (!server.pactl({"move-source-output", index_of_stream(server, Direction::kCapture),
                            headset_monitor})) {
           return false;
         }
         if (!test::wait_until([&] { return opened.stream()->device_id() == headset_monitor; })) {
           return false;
         }
         opened.settle();
         return set_default("plax_test_microphone_feed")(server, opened);
       },
       headset_monitor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PulseServer server;
    OpenStream opened(Kind::kSpeakersSound, c.path);
    ASSERT_TRUE(opened.stream());
    EXPECT_EQ(opened.stream()->device_id(), std::string(PulseServer::kSpeaker) + ".monitor");
    ASSERT_TRUE(c.action(server, opened));
    EXPECT_TRUE(test::wait_until([&] {
      return server_device_of_stream(server, Direction::kCapture) == c.lands &&
             opened.stream()->device_id() == c.lands;
    })) << "on "
        << server_device_of_stream(server, Direction::kCapture) << ", reported "
        << opened.stream()->device_id();
    opened.settle();
    EXPECT_EQ(server_device_of_stream(server, Direction::kCapture), c.lands);
    EXPECT_TRUE(opened.works());
  }
}

// The call's sound never plays into a private sink, nor is it recorded from one's monitor, where
// what the hook records would take it back to the members: whatever sends a stream there, the
// stream fails as when its device goes. A named speaker's stream that the default took along goes
// back to its speaker.
TEST(PulseEndpointTest, AStreamNeverStaysOnAPrivateSink) {
  using Action =
      std::function<bool(const PulseServer&, const std::string& stream, const std::string& own)>;
  const auto set_default = [](const char* what, const char* suffix = "") -> Action {
    return [=](const PulseServer& server, const std::string&, const std::string& own) {
      return server.pactl({what, own + suffix}).has_value();
    };
  };
  const auto move = [](const char* what, const char* suffix = "") -> Action {
    return [=](const PulseServer& server, const std::string& stream, const std::string& own) {
      return server.pactl({what, stream, own + suffix}).has_value();
    };
  };
  struct Case {
    const char* name;
    Kind kind;
    std::string path;
    Action action;
    std::string lands;  // Empty: the stream fails.
  };
  const Case cases[] = {
      {"the last speaker goes", Kind::kPlayback, "",
       [](const PulseServer& server, const std::string&, const std::string&) {
         for (const char* sink :
              {PulseServer::kSpeaker, PulseServer::kSecondSpeaker, "plax_test_microphone_feed"}) {
           if (!unload_module_with(server, std::string("sink_name=") + sink + " ")) return false;
         }
         return true;
       },
       ""},
      {"the default output becomes it", Kind::kPlayback, "", set_default("set-default-sink"), ""},
      {"the default's stream is moved there", Kind::kPlayback, "", move("move-sink-input"), ""},
      {"a named speaker's stream is moved there", Kind::kPlayback, PulseServer::kSpeaker,
       move("move-sink-input"), ""},
      {"the default becomes it under a named speaker", Kind::kPlayback, PulseServer::kSpeaker,
       set_default("set-default-sink"), PulseServer::kSpeaker},
      {"the default input becomes its monitor", Kind::kRecord, "",
       set_default("set-default-source", ".monitor"), ""},
      {"a named microphone's stream is moved to its monitor", Kind::kRecord,
       PulseServer::kMicrophone, move("move-source-output", ".monitor"), ""},
      {"the default speaker becomes it", Kind::kSpeakersSound, "", set_default("set-default-sink"),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PulseServer server;
    const PrivateSink own(1);
    ASSERT_TRUE(server.pactl({"set-default-sink", PulseServer::kSpeaker}));
    OpenStream opened(c.kind, c.path);
    ASSERT_TRUE(opened.stream());
    const Direction direction = opened.direction();
    ASSERT_TRUE(c.action(server, index_of_stream(server, direction), own.name())) << "refused";

    if (c.lands.empty()) {
      EXPECT_TRUE(test::wait_until([&] { return !opened.works(); }))
          << "on " << server_device_of_stream(server, direction);
    } else {
      EXPECT_TRUE(test::wait_until([&] {
        return server_device_of_stream(server, direction) == c.lands &&
               opened.stream()->device_id() == c.lands;
      })) << "on "
          << server_device_of_stream(server, direction);
      opened.settle();
      EXPECT_TRUE(opened.works());
    }
    EXPECT_FALSE(server_device_of_stream(server, direction).starts_with(PrivateSink::kNamePrefix));
    EXPECT_FALSE(opened.stream()->device_id().starts_with(PrivateSink::kNamePrefix));
  }
}

TEST(PulseEndpointTest, NoServerListsNothing) {
  setenv("PULSE_SERVER", "unix:/nonexistent/plax/native", 1);
  EXPECT_FALSE(server_reachable());
  EXPECT_FALSE(list_endpoints(Direction::kCapture));
  EXPECT_FALSE(FindAudioEndpoint(Direction::kPlayback, ""));
}

}  // namespace
}  // namespace plax::pulse
