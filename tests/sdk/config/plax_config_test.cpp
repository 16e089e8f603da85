#include "sdk/config/plax_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/file_util.h"
#include "base/json.h"
#include "base/machine/id_cipher.h"
#include "base/machine/record_file.h"
#include "support/temp_folder.h"

namespace plax {
namespace {

using testing::HasSubstr;
using testing::Not;

TEST(PLAXConfig, EachServerKeyReplacesItsOwnKindOnly) {
  const std::pair<const char*, ServerKind> kinds[] = {
      {"plax_server", ServerKind::kChannel},         {"upload_log_server", ServerKind::kUploadLog},
      {"kibana_server", ServerKind::kKibana},        {"statistic_server", ServerKind::kStatistic},
      {"report_global_server", ServerKind::kReport}, {"plax_roomserver", ServerKind::kRoom},
      {"netdetect_server", ServerKind::kNetDetect},  {"compat_server", ServerKind::kCompat}};
  for (const auto& [key, kind] : kinds) {
    PLAXConfig config;
    ASSERT_TRUE(config.LoadServerSettings("{\"" + std::string(key) + "\":\"\"}")) << key;
    for (const auto& [other_key, other] : kinds) {
      const std::string url = config.GetServerUrl(other);
      EXPECT_EQ(url.empty(), other == kind) << key << " changed " << other_key;
      EXPECT_EQ(url.find(".invalid/") != std::string::npos, other != kind) << url;
    }
  }
}

TEST(PLAXConfig, UnusableServerSettingsChangeNothing) {
  PLAXConfig config;
  for (const char* text :
       {"", "{", "[]", "{}", R"({"plax_server":7})", R"({"signalling_mask":256})",
        R"({"signalling_mask":-1})", R"({"signalling_mask":"7"})"}) {
    EXPECT_FALSE(config.LoadServerSettings(text)) << text;
  }
  EXPECT_EQ(config.service().plax_server, ServiceSettings().plax_server);
  EXPECT_EQ(config.service().engine_keys(), ServiceKeys());

  EXPECT_FALSE(config.ResetInfo("", R"({"plax_server":"http://a"})"));
  EXPECT_TRUE(config.ResetInfo("app", "not JSON"));
  EXPECT_EQ(config.client().app_key, "app");
  EXPECT_EQ(config.service().plax_server, ServiceSettings().plax_server);
}

TEST(PLAXConfig, KeysReachTheEngineButNotTheLog) {
  const char* text = R"({"signalling_mask":201, "relay_public_key":"hidden1",
      "default_media_key":"hidden2", "live_public_key":"hidden3", "live_check_text":"hidden4",
      "id_store_key":"hidden5", "mine":[{"AccessToken":"hidden6"}], "live_test_host":"shown"})";
  PLAXConfig config;
  ASSERT_TRUE(config.LoadServerSettings(text));
  EXPECT_EQ(config.service().engine_keys(), (ServiceKeys{"hidden1", "hidden2", 201}));
  EXPECT_THAT(mask_secrets(*json::parse(text)),
              AllOf(HasSubstr("shown"), Not(HasSubstr("hidden")), Not(HasSubstr("201"))));
}

TEST(PLAXConfig, TheIdStoreKeyReachesTheMachineIdentifier) {
  const test::TempFolder folder;
  SetMachineIdSettings({.machine_folder = folder.path(),
                        .user_folder = {},
                        .store_key = kDefaultIdStoreKey,
                        .system_root = folder.path()});
  PLAXConfig config;
  ASSERT_TRUE(config.LoadServerSettings(R"({"id_store_key":"another key 0123"})"));
  const std::string id = GetCachedMachineId();
  ASSERT_EQ(id.size(), 64u);

  const auto record = CRecordFile(folder.path() / "VelmoraWinDev/isc.dat").ReadRecord(0x00090001);
  ASSERT_TRUE(record);
  EXPECT_EQ(CVoDesCrypt("another key 0123").DecodeIdRecord(*record), id);
  EXPECT_NE(CVoDesCrypt(kDefaultIdStoreKey).DecodeIdRecord(*record), id);
  SetMachineIdSettings({});
}

TEST(PLAXConfig, InitReadsTheSettingsFileAndSkipsMembersOfTheWrongType) {
  const test::TempFolder folder;
  const std::string path = folder.path() / "servers.json";
  ubrik::WriteFile(path, R"({"compat_server":"http://compat"})");

  PLAXConfig config;
  EXPECT_FALSE(config.InitFromJson(""));
  EXPECT_TRUE(
      config.InitFromJson(R"({"tarsel_sdk":"yes","server_setting_path":[],"os_type":5.0})"));
  EXPECT_FALSE(config.client().tarsel_sdk);
  EXPECT_EQ(config.client().os_type, 5);
  EXPECT_EQ(config.client().upload_mode, UploadMode::kAfterEachCall);

  EXPECT_TRUE(config.InitFromJson(R"({"tarsel_sdk":1,"os_type":"2","server_setting_path":")" +
                                  path + "\"}"));
  EXPECT_TRUE(config.client().tarsel_sdk);
  EXPECT_EQ(config.client().os_type, 5);
  EXPECT_EQ(config.client().upload_mode, UploadMode::kNone);
  EXPECT_EQ(config.GetServerUrl(ServerKind::kCompat), "http://compat");
}

TEST(PLAXConfig, ProxyHostBecomesTypeAndAddress) {
  const struct {
    const char* host;
    uint16_t port;
    const char* type;
    const char* address;
  } cases[] = {{"plax:10.1.2.3", 1080, "socks10", "10.1.2.3:1080"},
               {"localhost", 65535, "socks5", "127.0.0.1:65535"},
               {"10.1.2.3", 0, "socks5", ""},
               {"::1", 1080, "socks5", ""},
               {"", 1080, "socks5", ""}};
  PLAXConfig config;
  for (const auto& c : cases) {
    config.SetProxy(c.host, c.port, "user", "word");
    EXPECT_EQ(config.client().proxy, (Socks5ProxyInfo{c.type, c.address, "user", "word"}))
        << c.host;
  }
}

TEST(PLAXConfig, ReadersNeverSeeAHalfWrittenText) {
  const std::string texts[] = {std::string(300, 'a'), std::string(40, 'b')};
  PLAXConfig config;
  config.SetServerUrl(ServerKind::kRoom, texts[0]);
  const std::jthread writer([&](const std::stop_token& stop) {
    for (int i = 0; !stop.stop_requested(); ++i)
      config.SetServerUrl(ServerKind::kRoom, texts[i & 1]);
  });
  for (int i = 0; i < 2000; ++i) {
    ASSERT_THAT(config.GetServerUrl(ServerKind::kRoom), testing::AnyOfArray(texts));
  }
}

}  // namespace
}  // namespace plax
