#include "base/machine/firmware_info.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/file_util.h"
#include "base/machine/machine_facts.h"
#include "base/string_util.h"

namespace plax {
namespace {

constexpr uint8_t kBiosType = 0;
constexpr uint8_t kSystemType = 1;
constexpr uint8_t kBoardType = 2;
constexpr size_t kStructureHeadSize = 4;
constexpr size_t kUuidOffset = 8;
constexpr size_t kUuidSize = 16;
constexpr int kLittleEndianUuidVersion = 0x0206;

// A formatted area, and the zero-separated strings that its fields name by number.
struct Structure {
  std::string text(size_t offset) const {
    if (offset >= fields.size()) return {};
    if (fields[offset] == 0) return "Not Specified";
    std::string_view rest = strings;
    for (int skipped = 1; skipped < fields[offset]; ++skipped) {
      const size_t end = rest.find('\0');
      rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
    }
    std::string found(rest.substr(0, rest.find('\0')));
    if (found.empty()) return "BAD_INDEX";
    std::ranges::replace_if(
        found, [](unsigned char c) { return c < 0x20 || c >= 0x7F; }, '.');
    return found;
  }

  ByteView fields;
  std::string_view strings;
};

std::optional<Structure> take_structure(ByteView& table) {
  if (table.size() < kStructureHeadSize || table[1] < kStructureHeadSize ||
      table[1] > table.size()) {
    return std::nullopt;
  }
  const ByteView fields = table.first(table[1]);
  const std::string_view rest = text_view(table.subspan(fields.size()));
  const std::string_view strings = rest.substr(0, rest.find(std::string_view("\0\0", 2)));
  table = table.subspan(std::min(fields.size() + strings.size() + 2, table.size()));
  return Structure{fields, strings};
}

std::string describe_bios(const Structure& bios) {
  constexpr size_t kControllerMajor = 22;
  constexpr size_t kControllerMinor = 23;
  std::string text = "BIOS Vendor :" + bios.text(4) + "\tBIOS Version :" + bios.text(5) +
                     "\tRelease Date :" + bios.text(8);
  if (bios.fields.size() > kControllerMinor && bios.fields[kControllerMajor] != 0xFF &&
      bios.fields[kControllerMinor] != 0xFF) {
    text += ubrik::StringPrintf("\tEC version: %d.%d", bios.fields[kControllerMajor],
                                bios.fields[kControllerMinor]);
  }
  return text;
}

void read_system(const Structure& system, int smbios_version, SystemInfoRecord& record) {
  record.manufacturer = system.text(4);
  record.product_name = system.text(5);
  record.version = system.text(6);
  record.serial_number = system.text(7);
  if (system.fields.size() >= kUuidOffset + kUuidSize) {
    record.uuid = FormatSmbiosUuid(system.fields.subspan<kUuidOffset, kUuidSize>(), smbios_version);
  }
  record.sku_number = system.text(25);
  record.family = system.text(26);
}

std::optional<int> version_of_entry_point(std::string_view entry) {
  const size_t at = entry.starts_with("_SM3_") ? 7 : 6;
  if (!entry.starts_with("_SM") || entry.size() < at + 2) return std::nullopt;
  return byte_view(entry)[at] * 256 + byte_view(entry)[at + 1];
}

}  // namespace

SystemInfoRecord LoadSystemInfo(const std::filesystem::path& root) {
  const std::filesystem::path tables = root / "sys/firmware/dmi/tables";
  const std::string table = ubrik::ReadFileToString(tables / "DMI").value_or("");
  const std::optional<int> version =
      version_of_entry_point(ubrik::ReadFileToString(tables / "smbios_entry_point").value_or(""));
  if (version && !table.empty()) return ParseSmbiosTables(byte_view(table), *version);

  const CVoPCInfo facts(root);
  SystemInfoRecord record;
  record.bios = facts.GetFirmwareText("bios_version");
  record.manufacturer = facts.GetFirmwareText("board_vendor");
  record.product_name = facts.GetFirmwareText("product_name");
  record.version = facts.GetFirmwareText("board_version");
  record.serial_number = facts.GetFirmwareText("board_serial");
  return record;
}

SystemInfoRecord ParseSmbiosTables(ByteView table, int smbios_version) {
  SystemInfoRecord record;
  while (const std::optional<Structure> structure = take_structure(table)) {
    const uint8_t type = structure->fields[0];
    if (type == kBiosType && record.bios.empty()) {
      record.bios = describe_bios(*structure);
    } else if (type == kSystemType) {
      read_system(*structure, smbios_version, record);
    } else if (std::string serial = structure->text(7); type == kBoardType && !serial.empty()) {
      record.serial_number = std::move(serial);
    }
  }
  return record;
}

std::string FormatSmbiosUuid(std::span<const uint8_t, 16> bytes, int smbios_version) {
  if (std::ranges::count(bytes, 0xFF) == std::ssize(bytes)) return "Not Present";
  if (std::ranges::count(bytes, 0x00) == std::ssize(bytes)) return "Not Settable";

  constexpr std::array<size_t, 8> kSwapped = {3, 2, 1, 0, 5, 4, 7, 6};
  const bool swapped = smbios_version >= kLittleEndianUuidVersion;
  std::string text = swapped ? "" : "-";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += ubrik::StringPrintf("%02X", bytes[swapped && i < kSwapped.size() ? kSwapped[i] : i]);
  }
  return text;
}

}  // namespace plax
