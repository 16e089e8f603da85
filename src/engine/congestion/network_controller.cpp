#include "engine/congestion/network_controller.h"

#include <chrono>

#include "engine/congestion/bbr_sender.h"
#include "engine/congestion/gcc.h"

namespace plax {

std::unique_ptr<NetworkControllerInterface> BbrNetworkControllerFactory::Create() const {
  // The seed only keeps senders that share a link from probing in step.
  const auto seed = std::chrono::steady_clock::now().time_since_epoch().count();
  return std::make_unique<BbrSender>(static_cast<uint32_t>(seed));
}

std::unique_ptr<NetworkControllerInterface> GccNetworkControllerFactory::Create() const {
  return std::make_unique<Gcc>();
}

}  // namespace plax
