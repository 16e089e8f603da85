#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace plax {

// Hardware facts that stay the same across restarts, read from the system's files below `root`.
// Each is empty when it cannot be read (serials often need root) or looks like a placeholder.
class CVoPCInfo {
 public:
  explicit CVoPCInfo(std::filesystem::path root = "/") : root_(std::move(root)) {}

  // "AA:BB:CC:DD:EE:FF" of the first physical network card.
  std::string GetMacAddress() const;
  std::string GetDiskSerial() const;
  // The board's serial, else the system's.
  std::string GetBoardSerial() const;
  // Manufacturer, model and form factor. The labels in it are GBK bytes: it is only hashed.
  std::string GetComputerModelText() const;
  // The id that the system was given when it was installed.
  std::string GetInstallationId() const;
  // One firmware text as the kernel offers it, such as "bios_version".
  std::string GetFirmwareText(std::string_view name) const;

  static std::string SanitizeSerial(std::string_view serial);

 private:
  bool HasAcAdapter() const;

  std::filesystem::path root_;
};

}  // namespace plax
