// A host program that knows the engine by its public header alone, as one built outside the tree
// would. It derives from the exported classes, runs an engine that has no relay to reach, and
// prints "ok" when all went as the header promises.
//
//   facade_outside_host LOG_FOLDER
#include <plax/engine.hpp>

#include <cstdio>
#include <typeinfo>

namespace {

class Host : public plax::IClientChat {
 public:
  explicit Host(const char* log_folder) {
    config_.log_dir = log_folder;
    config_.client_id = 5;
    config_.relays.turn_addrs = {{"127.0.0.1:9"}};
    config_.forward_log = true;
  }
  ~Host() override { DestroyEngine(); }

  int log_records = 0;

  void onLoginCallback(const plax::LoginResInfo&) override {}
  void onConnectCallback(const plax::ConnectInfo&) override {}
  void onDisconnectCallback(plax::DisconnectReason) override {}
  void onSessionNotifyCallback() override {}
  void onPeopleJoinCallback(uint64_t, const plax::PeopleJoinInfo&) override {}
  void onPeopleLeaveCallback(uint64_t, plax::LeaveType) override {}
  void onLogoutCallback() override {}
  void onAudioPacketCallback(uint64_t, uint32_t, uint32_t, uint32_t, int, uint32_t,
                             uint16_t) override {}
  void onAudioEncodedCallback(int, int) override {}
  void onEngineLogCallback(uint32_t, const char*, uint32_t, const char*, va_list) override {
    ++log_records;
  }

  void OnVideoData(std::span<const uint8_t>, uint64_t, uint32_t, uint32_t, bool) override {}
  void OnKeyFrameRequest(uint32_t, plax::VideoSimulcastRes) override {}
  void OnQosVideoLayer(uint32_t, uint32_t, plax::VideoSimulcastRes) override {}
  void OnTextNotify(const std::string&, uint64_t, uint32_t) override {}
  void OnProtocolIncompatible(uint32_t) override {}
  void OnP2pState(plax::LinkType) override {}
  void OnNetstatChange(uint64_t, int16_t, const plax::NetstatInfo&) override {}
  void OnEchoNotify(plax::NetType) override {}
  void OnBandwidthNotify() override {}
  void OnVideoBitrateChange(uint32_t, int, float, plax::VideoSimulcastRes) override {}
  void OnRtmpStartResult(int) override {}
  void OnRtmpStopResult(int) override {}
  void OnReloginNotify(uint16_t) override {}
  void OnReloginRequest(const std::string&, bool) override {}
};

bool check(bool condition, const char* what) {
  if (!condition) std::printf("failed: %s\n", what);
  return condition;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Host host(argv[1]);
  qal::VoMediaEngineSink& sink = host;
  sink.onRemotePublishCallback(1, {plax::VideoSimulcastRes::kHigh});  // the library's default
  sink.onFrameSendElapsedTime(plax::VideoSimulcastRes::kLow, {}, 0, 0);

  bool good = check(host.CreateEngine() == 0, "CreateEngine");
  qal::VoMediaEngine* engine = host.GetQalImpl();
  good &= check(engine != nullptr, "GetQalImpl");
  good &= check(engine && typeid(*engine) != typeid(qal::VoMediaEngine), "a derived engine");
  good &= check(dynamic_cast<plax::IClientChat*>(&sink) == &host, "type information");
  good &= check(host.SetVoipMode(plax::CallMode::kAudio) == 0, "SetVoipMode");
  const int destroyed = host.DestroyEngine();
  good &= check(destroyed == 0 || destroyed == 1, "DestroyEngine");
  good &= check(host.GetQalImpl() == nullptr, "no engine");
  good &= check(host.log_records > 0, "the engine log");
  std::printf("%s\n", good ? "ok" : "not ok");
  return good ? 0 : 1;
}
