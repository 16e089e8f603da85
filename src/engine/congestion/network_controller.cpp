#include "engine/congestion/network_controller.h"

#include "base/clock.h"
#include "engine/congestion/bbr_sender.h"
#include "engine/congestion/gcc.h"

namespace plax {

std::unique_ptr<NetworkControllerInterface> BbrNetworkControllerFactory::Create() const {
  // The seed only keeps senders that share a link from probing in step.
  return std::make_unique<BbrSender>(static_cast<uint32_t>(now_us()));
}

std::unique_ptr<NetworkControllerInterface> GccNetworkControllerFactory::Create() const {
  return std::make_unique<Gcc>();
}

}  // namespace plax
