// The JSON texts of a call's events, as the application's event callback receives them. Each is an
// object with one member that names the event; <plax/chat.h> lists them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "sdk/call/call_events.h"
#include "sdk/cloud/call_statistics.h"

namespace plax::call_event {

// {"error":{"status":S,"type":T}}, with a PLAXChatErrorType.
std::string Error(int status, int type);
// "login" for code 200; otherwise an "error" whose type says who gave the code.
std::string Connect(const ConnectResult& result);
std::string Logout(const LogoutInfo& info);
std::string LiveState(int code);
std::string NetState(uint64_t uid, int status);
std::string PeopleChange(uint64_t uid, PLAXChatMemberStatus status);
std::string ControlNotify(uint64_t uid, const VoipNotifyInfo& info);
std::string StaticInfo(const VoipStaticInfo& info);
std::string AudioVolume(int own_level, const std::map<uint64_t, int>& member_levels);
std::string Mp4Start(const VoipClientMp4StatusInfo& info);
std::string Mp4Close(const VoipClientMp4StatusInfo& info);
std::string AudioRecordStart(const std::string& file, int64_t time_ms);
std::string AudioRecordClose(const std::string& file, int64_t duration_ms, int code);
// `data` goes in as parsed JSON, and is left out when it is none.
std::string PubSubNotify(int type, uint64_t uid, int code, const std::string& data);

}  // namespace plax::call_event
