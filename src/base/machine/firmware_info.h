// What the firmware says about the machine, for device reports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/bytes.h"

namespace plax {

struct SystemInfoRecord {
  std::string bios;
  std::string manufacturer;
  std::string product_name;
  std::string version;
  std::string serial_number;
  std::string uuid;
  std::string sku_number;
  std::string family;
};

// From the SMBIOS table below `root`. Only root may read that; for others the texts that the kernel
// shows to everybody are taken, and the rest stays empty.
SystemInfoRecord LoadSystemInfo(const std::filesystem::path& root = "/");

// `smbios_version` is major * 256 + minor. Fields that a structure is too short to hold stay empty.
SystemInfoRecord ParseSmbiosTables(ByteView table, int smbios_version);

// Before SMBIOS 2.6 the text begins with a dash; the service knows devices by it.
std::string FormatSmbiosUuid(std::span<const uint8_t, 16> bytes, int smbios_version);

}  // namespace plax
