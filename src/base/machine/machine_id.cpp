#include "base/machine/machine_id.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "base/crypto/digest.h"
#include "base/file_util.h"
#include "base/immortal.h"
#include "base/machine/id_cipher.h"
#include "base/machine/machine_facts.h"
#include "base/machine/record_file.h"

namespace plax {
namespace {

constexpr uint32_t kIdRecord = 0x00090001;
constexpr uint32_t kMarkerRecord = 0x1001;
constexpr std::string_view kMarker =
    "7C1E5B52-3A94-4D0F-9B68-2E47D1C0A5F3"
    "5d0c8e61b7a24f39a1e4c6702f9b83de";

struct Cache {
  std::mutex mutex;
  MachineIdSettings settings;
  std::string machine_id;
  std::string card_address;
};

Cache& cache() {
  static Immortal<Cache> cache;
  return *cache;
}

std::string cached(std::string Cache::*text, int part) {
  const std::lock_guard lock(cache().mutex);
  std::string& value = cache().*text;
  if (value.empty()) value = BuildMachineId(part, cache().settings).value_or("");
  return value;
}

}  // namespace

std::filesystem::path MachineIdSettings::UserStateFolder() {
  if (const char* state = secure_getenv("XDG_STATE_HOME"); state && state[0] == '/') return state;
  if (const char* home = secure_getenv("HOME"); home && home[0] == '/') {
    return std::filesystem::path(home) / ".local/state";
  }
  return {};
}

CVoPUuid::CVoPUuid(MachineIdSettings settings) : settings_(std::move(settings)) {}

std::optional<std::string> CVoPUuid::GetUuid() const {
  std::optional<std::string> id = ReadOrCreate(settings_.machine_folder);
  return id ? id : ReadOrCreate(settings_.user_folder);
}

std::optional<std::string> CVoPUuid::ReadOrCreate(const std::filesystem::path& base_folder) const {
  const std::filesystem::path folder = base_folder / "VelmoraWinDev";
  if (base_folder.empty() || !ubrik::CreateDirectoryRecursively(folder)) return std::nullopt;
  const CRecordFile store(folder / "isc.dat");
  const CVoDesCrypt cipher(settings_.store_key);
  if (auto stored = cipher.DecodeIdRecord(store.ReadRecord(kIdRecord).value_or(""))) return stored;

  const auto write = [&](uint32_t number, std::string_view text) {
    const std::optional<std::string> record = cipher.EncodeIdRecord(text);
    return record && store.WriteRecord(number, *record);
  };
  std::string id = GenerateId();
  id += ubrik::MakeMd5HexDigest(id);
  const bool written = write(kIdRecord, id);
  write(kMarkerRecord, kMarker);
  return written ? std::optional(id) : std::nullopt;
}

std::string CVoPUuid::GenerateId() const {
  const CVoPCInfo facts(settings_.system_root);
  std::string text = facts.GetMacAddress() + facts.GetDiskSerial();
  // Containers show neither, and would all hash to the id of their host's model.
  if (text.empty()) text = facts.GetInstallationId();
  return ubrik::MakeMd5HexDigest(text + facts.GetComputerModelText());
}

std::optional<std::string> BuildMachineId(int parts, const MachineIdSettings& settings) {
  const CVoPCInfo facts(settings.system_root);
  std::string id;
  if (parts & kMachineIdNetworkCard) id += facts.GetMacAddress();
  if (parts & kMachineIdDiskSerial) id += facts.GetDiskSerial();
  if (parts & kMachineIdBoardSerial) id += facts.GetBoardSerial();
  if (parts & kMachineIdStored) {
    const std::optional<std::string> stored = CVoPUuid(settings).GetUuid();
    if (!stored) return std::nullopt;
    id += *stored;
  }
  return id;
}

void SetMachineIdSettings(MachineIdSettings settings) {
  const std::lock_guard lock(cache().mutex);
  cache().settings = std::move(settings);
  cache().machine_id.clear();
  cache().card_address.clear();
}

void SetMachineIdStoreKey(std::string key) {
  const std::lock_guard lock(cache().mutex);
  if (cache().settings.store_key == key) return;
  cache().settings.store_key = std::move(key);
  cache().machine_id.clear();
}

std::string GetCachedMachineId() {
  return cached(&Cache::machine_id, kMachineIdStored);
}

std::string GetDeviceId() {
  std::string id = GetCachedMachineId();
  return id.empty() ? cached(&Cache::card_address, kMachineIdNetworkCard) : id;
}

}  // namespace plax
