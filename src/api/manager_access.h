// The call manager, for the exports: only while the call part runs, so that no export brings a
// manager back to life after the clean-up.
#pragma once

#include <memory>

#include "api/global_state.h"
#include "sdk/channel/vchat_manager.h"

namespace plax::api {

inline std::shared_ptr<VChatManager> running_manager() {
  return IsStarted(LibraryPart::kCall) ? VChatManager::GetExistingInstance() : nullptr;
}

}  // namespace plax::api
