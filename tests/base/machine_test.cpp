#include <gmock/gmock.h>

#include <future>

#include "base/crypto/digest.h"
#include "base/file_util.h"
#include "base/machine/firmware_info.h"
#include "base/machine/id_cipher.h"
#include "base/machine/machine_facts.h"
#include "base/machine/machine_id.h"
#include "base/machine/record_file.h"
#include "support/hex.h"
#include "support/temp_folder.h"

namespace plax {
namespace {

using namespace std::string_literals;
using test::read_file;

std::string raw(std::string_view hex) {
  return std::string(text_view(test::from_hex(hex)));
}

std::string sealed(const std::string& body, std::string_view version = "00003c00") {
  return "PFDW" + raw(version) + ubrik::MakeMd5Digest(body) + body;
}

TEST(RecordFile, AppendsReplacesAndRemovesByteExactly) {
  const test::TempFolder folder;
  const CRecordFile store(folder / "isc.dat");
  EXPECT_FALSE(store.ReadRecord(1));
  ASSERT_TRUE(store.WriteRecord(1, "abc") && store.WriteRecord(2, "de") &&
              store.WriteRecord(1, "x"));
  EXPECT_EQ(read_file(folder / "isc.dat"),
            sealed(raw("02000000 01000000 34000000 01000000 02000000 35000000 02000000") + "xde"));
  EXPECT_TRUE(store.WriteRecord(1, ""));
  EXPECT_FALSE(store.WriteRecord(1, ""));
  EXPECT_EQ(read_file(folder / "isc.dat"),
            sealed(raw("01000000 02000000 28000000 02000000") + "de"));
}

TEST(RecordFile, ADamagedFileIsDeletedAndAnEmptyOneStays) {
  const test::TempFolder folder;
  const CRecordFile store(folder / "isc.dat");
  const std::string good = raw("01000000 01000000 28000000 01000000") + "x";
  for (const std::string& damaged :
       {"PFDW"s, sealed(""), sealed(good) + "y", sealed(raw("ffffffff")),
        sealed(raw("01000000 01000000 ffffffff 02000000")),
        sealed(raw("01000000 01000000 28000000 ffffffff"))}) {
    folder.write("isc.dat", damaged);
    EXPECT_FALSE(store.ReadRecord(1));
    EXPECT_EQ(ubrik::GetFileSize(folder / "isc.dat"), -1);
    folder.write("isc.dat", damaged);
    EXPECT_FALSE(store.WriteRecord(1, "x"));
    EXPECT_EQ(ubrik::GetFileSize(folder / "isc.dat"), -1);
  }
  folder.write("isc.dat", sealed(good, "00003d00"));
  EXPECT_FALSE(store.ReadRecord(1));
  folder.write("isc.dat", "");
  EXPECT_FALSE(store.ReadRecord(1));
  EXPECT_EQ(ubrik::GetFileSize(folder / "isc.dat"), 0);
}

TEST(RecordFile, ConcurrentWritersLoseNothing) {
  const test::TempFolder folder;
  const CRecordFile store(folder / "isc.dat");
  std::vector<std::future<bool>> writes;
  for (uint32_t id = 0; id < 16; ++id) {
    writes.push_back(
        std::async(std::launch::async, [&, id] { return store.WriteRecord(id, "data"); }));
  }
  for (auto& write : writes) EXPECT_TRUE(write.get());
  for (uint32_t id = 0; id < 16; ++id) EXPECT_EQ(store.ReadRecord(id), "data");
}

TEST(IdCipher, EnciphersBlocksAndScramblesTheTail) {
  const CVoDesCrypt cipher(raw("000102030405060708090a0b0c0d0e0f"));
  EXPECT_EQ(cipher.Encrypt(raw("00112233445566778899aabbccddeeff 010204")),
            raw("69c4e0d86a7b0430d8cdb78070b4c55a 030607"));
  EXPECT_EQ(cipher.Encrypt("x"), "x");
  EXPECT_FALSE(cipher.DecodeIdRecord(std::string(79, 'r')));
}

class Machine : public testing::Test {
 protected:
  void add_card(const std::string& name, const char* address, bool physical) {
    root_.write("sys/class/net/" + name + "/address", address + "\n"s);
    root_.write("sys/class/net/" + name + "/type", "1\n");
    if (physical) root_.write("sys/class/net/" + name + "/device/vendor", "");
  }

  test::TempFolder root_;
  MachineIdSettings settings_{
      .machine_folder = root_ / "var", .user_folder = root_ / "home", .system_root = root_.path()};
};

TEST_F(Machine, IdIsAHashOfTheFactsAndSurvivesTheirChange) {
  add_card("br0", "02:00:00:00:00:01", false);
  add_card("eth0", "00:00:00:00:00:07", true);
  add_card("eth1", "aa:bb:cc:dd:ee:00", true);
  root_.write("sys/block/sda/device/serial", "  WD-12345 \n");
  root_.write("sys/class/dmi/id/board_serial", "To be filled by O.E.M.\n");
  root_.write("sys/class/dmi/id/product_serial", "SN 99 88\n");
  root_.write("sys/class/dmi/id/sys_vendor", "Maker\n");
  root_.write("sys/class/dmi/id/product_name", "Box\n");
  root_.write("sys/class/power_supply/AC/type", "Mains\n");
  EXPECT_EQ(BuildMachineId(7, settings_), "AA:BB:CC:DD:EE:00WD-12345SN9988");

  const std::string hash = ubrik::MakeMd5HexDigest("AA:BB:CC:DD:EE:00WD-12345" + raw("d6f7bbfa3a") +
                                                   "Maker Box " + raw("b1cabcc7b1beb5e7c4d4"));
  const std::string id = hash + ubrik::MakeMd5HexDigest(hash);
  EXPECT_EQ(CVoPUuid(settings_).GetUuid(), id);
  EXPECT_EQ(ubrik::GetFileSize(root_ / "var/VelmoraWinDev/isc.dat"), 52 + 80 + 84);
  add_card("eth0", "12:12:12:12:12:12", true);
  EXPECT_EQ(CVoPUuid(settings_).GetUuid(), id);
  root_.write("var/VelmoraWinDev/isc.dat", "damaged");
  EXPECT_THAT(CVoPUuid(settings_).GetUuid(), testing::Optional(testing::Ne(id)));
}

TEST_F(Machine, FallsBackToTheUsersFolderAndThenTheCard) {
  root_.write("var", "not a folder");
  root_.write("etc/machine-id", "installed\n");
  SetMachineIdSettings(settings_);
  EXPECT_EQ(GetDeviceId().substr(0, 32), ubrik::MakeMd5HexDigest("installed"));

  add_card("eth0", "aa:bb:cc:dd:ee:ff", true);
  settings_.user_folder.clear();
  SetMachineIdSettings(settings_);
  EXPECT_EQ(GetCachedMachineId(), "");
  EXPECT_EQ(GetDeviceId(), "AA:BB:CC:DD:EE:FF");
}

TEST(MachineFacts, PlaceholderSerialsAreDropped) {
  for (const char* serial : {"ABCDE", "1234567", "UNKNOWN", "my-DIY-pc"})
    EXPECT_EQ(CVoPCInfo::SanitizeSerial(serial), "");
  EXPECT_EQ(CVoPCInfo::SanitizeSerial(std::string(100, 'S')).size(), 79u);
}

std::string smbios_table() {
  return raw("0018 0000 0102 0000 03 00000000000000000000000000 0107") +
         "Ven\tdor\0001.0\0today\0\0"s +
         raw("011b 0100 01020003 000102030405060708090a0b0c0d0e0f 00 0901") +
         "Maker\0Box\0system\0\0"s + raw("0208 0200 00000001") + "board\0\0"s;
}

TEST_F(Machine, FirmwareComesFromTheTableElseFromTheKernelsTexts) {
  root_.write("sys/class/dmi/id/board_vendor", "Boards Inc\n");
  EXPECT_EQ(LoadSystemInfo(root_.path()).manufacturer, "Boards Inc");

  root_.write("sys/firmware/dmi/tables/DMI", smbios_table());
  root_.write("sys/firmware/dmi/tables/smbios_entry_point", "_SM3_" + raw("0018 0300"));
  EXPECT_THAT(LoadSystemInfo(root_.path()),
              testing::FieldsAre(
                  "BIOS Vendor :Ven.dor\tBIOS Version :1.0\tRelease Date :today\tEC version: 1.7",
                  "Maker", "Box", "Not Specified", "board", "03020100-0504-0706-0809-0A0B0C0D0E0F",
                  "BAD_INDEX", "Maker"));
  EXPECT_EQ(ParseSmbiosTables(byte_view(smbios_table()), 0x0205).uuid,
            "-00010203-0405-0607-0809-0A0B0C0D0E0F");
}

TEST(Firmware, ShortAndDamagedTablesAreReadWithinBounds) {
  const SystemInfoRecord old =
      ParseSmbiosTables(byte_view(raw("0108 0000 01000000") + std::string(40, 'M')), 0x0200);
  EXPECT_EQ(old.manufacturer, std::string(40, 'M'));
  EXPECT_EQ(old.uuid + old.sku_number + old.family, "");

  const Bytes table = to_bytes(byte_view(smbios_table()));
  for (size_t at = 0; at < table.size(); ++at) {
    Bytes cut(table.begin(), table.begin() + at + 1);
    for (const uint8_t last : {table[at], uint8_t{0}, uint8_t{0xFF}}) {
      cut.back() = last;
      EXPECT_LE(ParseSmbiosTables(cut, 0x0300).product_name.size(), sizeof "Not Specified");
    }
  }
}

}  // namespace
}  // namespace plax
