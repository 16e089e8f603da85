// Sinks that implement what they must and ignore it all.
#pragma once

#include <plax/engine.hpp>

namespace plax::test {

// Gives every event of the engine's sink an empty handler. `Base` is the sink itself or a class
// derived from it, such as IClientChat.
template <typename Base>
class IgnoresSinkEvents : public Base {
 public:
  using Base::Base;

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

using QuietSink = IgnoresSinkEvents<qal::VoMediaEngineSink>;

}  // namespace plax::test
