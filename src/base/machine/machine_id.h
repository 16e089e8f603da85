// The text by which the service knows this machine. It is a hash of hardware facts, made once and
// kept in a store that all programs on the machine share, so it survives a change of hardware.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace plax {

inline constexpr char kDefaultIdStoreKey[] = "plax-id-store-16";

struct MachineIdSettings {
  // The store is "VelmoraWinDev/isc.dat" below the first of these that can hold it.
  std::filesystem::path machine_folder = "/var/lib";
  std::filesystem::path user_folder = UserStateFolder();
  // It only keeps the store from casual editing; programs that share a store must agree on it.
  std::string store_key = kDefaultIdStoreKey;
  // Where the hardware facts are read.
  std::filesystem::path system_root = "/";

  // $XDG_STATE_HOME, else ~/.local/state, else empty.
  static std::filesystem::path UserStateFolder();
};

// The stored identifier of 64 hex digits.
class CVoPUuid {
 public:
  explicit CVoPUuid(MachineIdSettings settings = {});

  // Reads it, or makes and stores it. Nothing when no store can be written.
  std::optional<std::string> GetUuid() const;

 private:
  std::optional<std::string> ReadOrCreate(const std::filesystem::path& base_folder) const;
  std::string GenerateId() const;

  MachineIdSettings settings_;
};

// Parts of BuildMachineId(), joined in this order with nothing between.
inline constexpr int kMachineIdNetworkCard = 1;
inline constexpr int kMachineIdDiskSerial = 2;
inline constexpr int kMachineIdBoardSerial = 4;
inline constexpr int kMachineIdStored = 8;

// Nothing only when the stored identifier is asked for and cannot be had.
std::optional<std::string> BuildMachineId(int parts, const MachineIdSettings& settings = {});

// Replaces the settings of the two functions below and makes them forget what they have found.
void SetMachineIdSettings(MachineIdSettings settings);
// Changes only the store key, as the service settings name it; forgets what was found when it
// differs.
void SetMachineIdStoreKey(std::string key);

// The stored identifier, read once; empty while that fails. Thread-safe.
std::string GetCachedMachineId();
// That, else the network card's address; may be empty. Thread-safe.
std::string GetDeviceId();

}  // namespace plax
