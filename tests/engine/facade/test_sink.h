// A sink that implements what it must and ignores it all.
#pragma once

#include <plax/engine.hpp>

namespace plax::test {

class QuietSink : public qal::VoMediaEngineSink {
 public:
  void onLoginCallback(const LoginResInfo&) override {}
  void onConnectCallback(const ConnectInfo&) override {}
  void onDisconnectCallback(DisconnectReason) override {}
  void onSessionNotifyCallback() override {}
  void onPeopleJoinCallback(uint64_t, const PeopleJoinInfo&) override {}
  void onPeopleLeaveCallback(uint64_t, LeaveType) override {}
  void onLogoutCallback() override {}
  void onAudioPacketCallback(uint64_t, uint32_t, uint32_t, uint32_t, int, uint32_t,
                             uint16_t) override {}
  void onAudioEncodedCallback(int, int) override {}
  void onEngineLogCallback(uint32_t, const char*, uint32_t, const char*, va_list) override {}
};

}  // namespace plax::test
