#include "base/machine/machine_facts.h"

#include <algorithm>
#include <array>
#include <set>

#include "base/file_util.h"
#include "base/string_util.h"

namespace plax {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHostLabel = "\xD6\xF7\xBB\xFA:";
constexpr std::string_view kLaptopLabel = "\xB1\xCA\xBC\xC7\xB1\xBE\xB5\xE7\xC4\xD4";
constexpr std::string_view kDesktopLabel = "\xCC\xA8\xCA\xBD\xB5\xE7\xC4\xD4";
constexpr std::string_view kLaptopChassis = "9";
constexpr std::string_view kEthernetType = "1";
constexpr size_t kMacTextLength = 17;
constexpr size_t kMinSerialLength = 6;
constexpr size_t kMaxSerialLength = 79;

std::string read_value(const fs::path& path) {
  return std::string(ubrik::TrimWhitespace(ubrik::ReadFileToString(path).value_or("")));
}

// Sorted, so that the choice among several devices is the same every time.
std::set<fs::path> entries(const fs::path& folder) {
  std::set<fs::path> paths;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    paths.insert(entry->path());
  }
  return paths;
}

}  // namespace

std::string CVoPCInfo::GetMacAddress() const {
  for (const fs::path& card : entries(root_ / "sys/class/net")) {
    // Loopback, bridges and other virtual interfaces have no device behind them.
    std::error_code error;
    if (!fs::exists(card / "device", error) || read_value(card / "type") != kEthernetType) continue;
    std::string address = read_value(card / "address");
    for (char& c : address) {
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    if (address.size() == kMacTextLength && address != "FF:FF:FF:FF:FF:FF" &&
        !address.starts_with("00:00:00:00:00:")) {
      return address;
    }
  }
  return {};
}

std::string CVoPCInfo::GetDiskSerial() const {
  for (const fs::path& disk : entries(root_ / "sys/block")) {
    for (const char* name : {"device/serial", "serial"}) {
      if (const std::string serial = read_value(disk / name); !serial.empty())
        return SanitizeSerial(serial);
    }
  }
  return {};
}

std::string CVoPCInfo::GetBoardSerial() const {
  for (const char* name : {"board_serial", "product_serial"}) {
    std::string text = GetFirmwareText(name);
    std::erase(text, ' ');
    if (std::string serial = SanitizeSerial(text); !serial.empty()) return serial;
  }
  return {};
}

std::string CVoPCInfo::GetComputerModelText() const {
  const std::string product = GetFirmwareText("product_name");
  if (product.empty()) return {};
  const std::string chassis = GetFirmwareText("chassis_type");
  const bool laptop = chassis.empty() ? HasAcAdapter() : chassis == kLaptopChassis;
  return (std::string(kHostLabel) + GetFirmwareText("sys_vendor") + ' ' + product + ' ')
      .append(laptop ? kLaptopLabel : kDesktopLabel);
}

std::string CVoPCInfo::GetInstallationId() const {
  return read_value(root_ / "etc/machine-id");
}

std::string CVoPCInfo::GetFirmwareText(std::string_view name) const {
  return read_value(root_ / "sys/class/dmi/id" / name);
}

std::string CVoPCInfo::SanitizeSerial(std::string_view serial) {
  constexpr std::array kPlaceholders = {"unknow", "oem", "o.e.m", "invalid", "diy"};
  serial = serial.substr(0, kMaxSerialLength);
  std::string lower(serial);
  ubrik::LowerString(lower);
  const auto mentions = [&](const char* word) { return lower.find(word) != std::string::npos; };
  if (serial.size() < kMinSerialLength ||
      serial.find_first_not_of("0123456789") == std::string_view::npos ||
      std::ranges::any_of(kPlaceholders, mentions)) {
    return {};
  }
  return std::string(serial);
}

bool CVoPCInfo::HasAcAdapter() const {
  return std::ranges::any_of(entries(root_ / "sys/class/power_supply"), [](const fs::path& supply) {
    return read_value(supply / "type") == "Mains";
  });
}

}  // namespace plax
