#include "platform/decklink/driver.h"

namespace plax::decklink {
namespace {

// Built without a vendor driver: it watches, and no card ever arrives.
class NoCardDriver final : public Driver {
 public:
  bool InstallNotifications(Watcher) override { return true; }
  void UninstallNotifications() override {}
};

}  // namespace

std::shared_ptr<Driver> machine_driver() {
  return std::make_shared<NoCardDriver>();
}

}  // namespace plax::decklink
