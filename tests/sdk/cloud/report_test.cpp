#include <unistd.h>

#include <ctime>
#include <fstream>

#include "base/crypto/digest.h"
#include "base/file_util.h"
#include "cloud_fixture.h"
#include "sdk/cloud/http_multipart.h"
#include "sdk/cloud/report_documents.h"
#include "sdk/cloud/report_manager.h"
#include "support/planted_folder.h"

namespace plax::test {
namespace {

using namespace std::chrono_literals;
using service::ReportCollector;
using testing::FieldsAre;

std::string keys_of(const Json::Value& object) {
  std::string keys;
  for (const std::string& key : object.getMemberNames()) keys += (keys.empty() ? "" : " ") + key;
  return keys;
}

TEST(Multipart, ExactBytes) {
  HttpMultipart form;
  form.AddJsonPart("head", "{}\n");
  form.AddFilePart("crash", "", "crash.zip");
  EXPECT_EQ(
      form.Finish(),
      "--15b5236f6ee1b9f2a64883a98f8c0d44\r\nContent-Disposition: form-data; name=\"head\"\r\n"
      "Content-Type: application/json\r\n\r\n{}\n\r\n"
      "--15b5236f6ee1b9f2a64883a98f8c0d44\r\n"
      "Content-Disposition: form-data; name=\"crash\";filename=\"crash.zip\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n\r\n"
      "--15b5236f6ee1b9f2a64883a98f8c0d44--\r\n");
}

class Reports : public CloudFixture {
 protected:
  using Outcome = std::tuple<bool, int, std::string>;

  Reports() {
    call_.uid = UINT64_MAX;
    call_.cid = 9;
  }

  ReportCollector::FormReport received(const std::string& key, size_t index = 0) {
    EXPECT_TRUE(wait_until([&] { return service_.reports().forms(key).size() > index; })) << key;
    return service_.reports().forms(key).at(index);
  }

  static Outcome outcome_of(const std::function<void(ReportCallback)>& request) {
    const auto outcome = std::make_shared<std::promise<Outcome>>();
    request([outcome](bool ok, int code, const std::string& body) {
      outcome->set_value({ok, code, body});
    });
    return outcome->get_future().get();
  }
  Outcome rate(bool with_logs = false) {
    return outcome_of([&](ReportCallback done) {
      reports_.PostFeedback({4, "good", with_logs}, done);
    });
  }
  Outcome report_crash() {
    return outcome_of([&](ReportCallback done) { reports_.ReportCrashDump(done); });
  }

  ReportMng reports_;
  ConnectCommonInfo call_;
};

TEST_F(Reports, LoginHasItsOwnTypesAndThreeAttempts) {
  reports_.SetRetryDelays({0ms, 0ms});
  reports_.SetSessionInfo(7, 9);
  answer(ReportCollector::kFormPath, 200, R"({"code":500})");
  call_.code = LoginResInfo::kTimeout;
  call_.meeting_mode = true;
  call_.login_time_ms = 1234;
  reports_.DoLoginReport(call_);
  ASSERT_TRUE(logged("post login report failed:Error: 500", 3));
  drain_link_thread();
  EXPECT_THAT(log(), Not(testing::HasSubstr("retry num 0")));

  const auto login = received("login");
  EXPECT_EQ(login.event,
            parsed(R"({"uid":"-1","cid":"9","meeting_mode":1,"a_record":false,"v_record":false,
      "record_type":-1,"host_speaker":false,"server_ip":"0.0.0.0","qos_algorithm":"","result":-1,"time":"1234","network":"WIFI"})"));
  EXPECT_EQ(keys_of(login.common), "device_id sdk_type session_id time ver");
  EXPECT_EQ(login.common["device_id"].asString().size(), 64u);
}

TEST_F(Reports, DeviceInfoIsRepeatedUntilAccepted) {
  reports_.SetRetryDelays({0ms, 0ms});
  service_.http().serve(ReportCollector::kFormPath, [this](const service::HttpRequest&) {
    return service::HttpResponse{.status = service_.http().requests().size() < 5 ? 503 : 200};
  });
  reports_.ReportDeviceInfo();
  ASSERT_TRUE(logged("post deviceinfo report succeed"));
  EXPECT_EQ(keys_of(received("deviceinfo", 4).event),
            "app_key compat_id manufacturer model network os_ver platform sdk_ver");
  EXPECT_EQ(received("deviceinfo").event["app_key"], kAppKey);
}

// A start while the report still waits to be repeated adds no second round of attempts: the one
// that waits sends the device as it is then. Once accepted, the next start reports again.
TEST_F(Reports, DeviceInfoIsRepeatedOnceHoweverOftenTheLibraryStarts) {
  reports_.SetRetryDelays({0ms, 24h});
  answer(ReportCollector::kFormPath, 503, "");
  for (int start = 0; start < 3; ++start) reports_.ReportDeviceInfo();
  ASSERT_TRUE(logged("post deviceinfo report failed:Error: 503"));
  drain_link_thread();
  EXPECT_EQ(service_.reports().forms("deviceinfo").size(), 1u);
}

TEST_F(Reports, DeviceInfoIsReportedAgainByAStartAfterItWasAccepted) {
  reports_.SetRetryDelays({0ms, 0ms});
  answer(ReportCollector::kFormPath, 200, "");
  reports_.ReportDeviceInfo();
  ASSERT_TRUE(logged("post deviceinfo report succeed"));
  reports_.ReportDeviceInfo();
  ASSERT_TRUE(logged("post deviceinfo report succeed", 2));
  EXPECT_EQ(service_.reports().forms("deviceinfo").size(), 2u);
}

// An attempt that cannot even be sent gets no answer, so it must not hold back the next start.
TEST_F(Reports, DeviceInfoIsReportedAgainAfterAnAttemptThatCouldNotBeSent) {
  reports_.SetRetryDelays({0ms, 0ms});
  const std::string report_url = config().GetServerUrl(ServerKind::kReport);
  const auto without_report_server = [] { config().SetServerUrl(ServerKind::kReport, ""); };
  struct Case {
    const char* name;
    bool without_server;  // Else without the link thread.
    std::function<void()> unsendable_attempt;
  };
  const std::vector<Case> cases = {
      {"no report server", true,
       [&] {
         without_report_server();
         reports_.ReportDeviceInfo();
       }},
      {"no report server for the repetition", true,
       [&] {
         service_.http().serve(ReportCollector::kFormPath, [&](const service::HttpRequest&) {
           without_report_server();
           return service::HttpResponse{.status = 503};
         });
         reports_.ReportDeviceInfo();
       }},
      {"no link thread", false,
       [&] {
         link_thread_.Stop();
         reports_.ReportDeviceInfo();
         link_thread_.StartWithLoop();
       }},
  };
  size_t unsent = 0;
  size_t accepted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.unsendable_attempt();
    if (c.without_server) {
      ASSERT_TRUE(logged("common info report url empty!!device info report fail", ++unsent));
      drain_link_thread();  // The attempt has ended after its log line.
      config().SetServerUrl(ServerKind::kReport, report_url);
    }
    answer(ReportCollector::kFormPath, 200, "");
    reports_.ReportDeviceInfo();
    ASSERT_TRUE(logged("post deviceinfo report succeed", ++accepted));
  }
}

TEST_F(Reports, QualityEndsItsOwnSessionAndNotTheNextCalls) {
  call_.code = LoginResInfo::kOk;
  call_.rx_quality = {{"loss", 3}, {"other_uid", UINT64_MAX}};
  std::promise<void> next_call_started;
  link_thread_.PostTask([&] { next_call_started.get_future().wait(); });
  reports_.SetSessionInfo(7, 9);
  reports_.ReportConnectInfo(call_);
  reports_.SetSessionInfo(8, 10);
  next_call_started.set_value();
  drain_link_thread();
  EXPECT_EQ(
      json::compact(received("quality").event),
      R"({"cid":9,"rx":[{"loss":3,"other_uid":18446744073709551615}],"uid":18446744073709551615})");
  rate();
  EXPECT_EQ(received("feedback").event,
            parsed(R"({"rate":4,"uid":8,"cid":10,"description":"good"})"));
  EXPECT_NE(received("feedback").common["session_id"], received("quality").common["session_id"]);

  reports_.ReportConnectInfo({});
  drain_link_thread();
  rate();
  EXPECT_EQ(received("feedback", 1).event["uid"], 0);
  EXPECT_FALSE(received("feedback", 1).common.isMember("session_id"));
}

TEST_F(Reports, ATimedOutLoginProbesEachDistinctAddressOnce) {
  std::string probed;
  reports_.SetNetDetector(
      [&](const std::string& address, const std::string& parameters, const auto& done) {
        EXPECT_EQ(parsed(parameters), parsed(R"({"time":5000,"type":0})"));
        probed += address;
        done(address == "c" ? "[]" : R"({"ip":")" + address + "\"}");
      });
  call_.uid = 7;
  call_.code = LoginResInfo::kTimeout;
  call_.turn_addrs = {{"t1", "t2"}, {"t3"}};
  call_.detect_addrs = {"b", "b", "c", "a"};
  reports_.ReportConnectInfo(call_);
  EXPECT_EQ(received("timeout").event, parsed(R"({"uid":7,"cid":9,"turnaddrs":["t1","t2","t3"],
      "detectaddrs":["b","b","c","a"],"detectres":[{"ip":"a"},{"ip":"b"}]})"));
  drain_link_thread();
  EXPECT_EQ(probed, "bca");
}

TEST_F(Reports, CallStatisticsAreColumns) {
  RxTxInfo info;
  info.connect_time_ms = 250;
  const std::string header =
      "appkey audio_JB_strategy cid connect_state connect_time device device_detail_info interval "
      "isp live "
      "meeting net p2p platform proxy_ip push_url qos_grayscale_type1 qos_grayscale_type2 "
      "qos_grayscale_type3 "
      "qos_grayscale_type4 qos_scene qos_strategy samples sdk_ver smm time turn_ip uid ver";
  EXPECT_EQ(keys_of(parsed(report::BuildRxtxJson(info, "", ""))), header);

  info.samples.resize(2);
  EXPECT_EQ(keys_of(parsed(report::BuildRxtxJson(info, "", ""))["tx"]),
            "a_cap_volume a_lost a_volume aap amrp arr atp bwm easyn nasyn nqmt ov pad_kbps "
            "real_a_kbps real_a_kbps_n rtt rtt_mdev stm");

  RxTxSample& first = info.samples[0];
  first.audio.resize(2);
  first.audio[1].uid = 5;
  first.audio[1].jitter_buffer = {.current_buffer_ms = 80,
                                  .preferred_buffer_ms = 60,
                                  .average_delay_ms = 90,
                                  .packets_per_second = 50};
  first.video.emplace_back().width = 320;
  first.net.emplace_back().report.late_by_4_to_9 = 6;
  first.sending.network.push_rtt_ms = 40;
  first.sending.layers[VideoSimulcastRes::kHigh] = {.published = true};
  first.sending.layers[VideoSimulcastRes::kLow] = {
      .published = true, .subscribed = true, .sent_fps = 15};
  reports_.ReportRxTxInfo(info);
  ASSERT_TRUE(requested(ReportCollector::kStatisticsPath));
  EXPECT_EQ(service_.http().requests().at(0).header("Content-Encoding"), "gzip");

  const Json::Value sent = service_.reports().call_statistics().at(0);
  EXPECT_EQ(sent["interval"], 4);
  EXPECT_EQ(sent["tx"]["rtt"], parsed("[40,100]"));
  EXPECT_EQ(sent["tx"].size(), 18u + 11u);
  EXPECT_EQ(sent["rx"]["audio"][0]["u"], parsed("[0,5]"));
  EXPECT_EQ(sent["rx"]["audio"][0].size(), 18u);
  for (const auto& [key, figures] :
       {std::pair{"jbB", "[0,80]"}, {"jbP", "[0,60]"}, {"jbD", "[0,90]"}, {"jbPu", "[0,50]"}}) {
    EXPECT_EQ(sent["rx"]["audio"][0][key], parsed(figures)) << key;
  }
  EXPECT_EQ(sent["rx"]["audio"][1], parsed("{}"));
  EXPECT_EQ(sent["rx"]["video"][0]["r"], parsed(R"(["320x0"])"));
  EXPECT_EQ(sent["rx"]["video"][0].size(), 27u);
  EXPECT_EQ(sent["rx"]["net"][0], parsed(R"({"u":[0],"rd":[[0,6,0]],"disos":[0],"disoc":[0]})"));
  EXPECT_EQ(sent["multi_pub_video"][0]["stream_level"], parsed("[2]"));
  EXPECT_EQ(sent["multi_pub_video"][0]["v_fps"], parsed("[15]"));
  EXPECT_EQ(sent["multi_pub_video"][0].size(), 19u);
  EXPECT_TRUE(sent["multi_pub_video"][1].isNull());
}

// The engine gives each layer's mean QP of the period; a layer that sent no frame has none.
TEST_F(Reports, EachWatchedLayerCarriesItsMeanQp) {
  RxTxInfo info;
  VoipStaticInfo& sending = info.samples.emplace_back().sending;
  for (const auto layer :
       {VideoSimulcastRes::kHigh, VideoSimulcastRes::kMid, VideoSimulcastRes::kLow}) {
    sending.layers[layer] = {.published = true, .subscribed = true};
  }
  sending.network.layers[VideoSimulcastRes::kHigh].mean_qp = 34;
  sending.network.layers[VideoSimulcastRes::kLow].mean_qp = 27;
  const Json::Value layers = parsed(report::BuildRxtxJson(info, "", ""))["multi_pub_video"][0];
  EXPECT_EQ(layers["stream_level"], parsed("[0,1,2]"));
  EXPECT_EQ(layers["avg_qp"], parsed("[34,0,27]"));
}

TEST_F(Reports, FeedbackCarriesTheLogsAndAlwaysAnswers) {
  // A log upload's archives, named by the time, as they would be in flight at the end of a call.
  std::vector<std::filesystem::path> in_flight;
  for (std::time_t time = std::time(nullptr); in_flight.size() < 3; ++time) {
    std::tm local{};
    char name[64];
    std::strftime(name, sizeof name, "plax_zip_%Y%m%d_%H%M%S.zip", localtime_r(&time, &local));
    in_flight.push_back(folder_.write(name, "in flight"));
  }
  EXPECT_THAT(rate(true), FieldsAre(true, 200, R"({"code":200})"));
  EXPECT_EQ(unzip(received("feedback").archive, "-Z1"), "plax_vchat.log\n");
  for (const auto& archive : in_flight) {
    EXPECT_EQ(read_file(archive), "in flight");
    std::filesystem::remove(archive);
  }
  EXPECT_FALSE(has_archive());

  std::vector<std::string> without_code = kOddAnswers;
  without_code.insert(without_code.end(),
                      {R"({"code":"200"})", R"({"code":2147483648})", R"({"code":{}})"});
  for (const std::string& body : without_code) {
    answer(ReportCollector::kFormPath, 502, body);
    EXPECT_THAT(rate(), FieldsAre(true, 502, body));
  }
  config().SetServerUrl(ServerKind::kReport, "");
  EXPECT_THAT(rate(), FieldsAre(false, 0, ""));
  misc_thread_.Stop();
  EXPECT_THAT(rate(), FieldsAre(false, 0, ""));
}

TEST_F(Reports, ACrashDumpGetsOneAttempt) {
  const std::string dump(10 << 20, 'd');
  const auto path = folder_.write(kCrashDumpName, dump + "!");
  EXPECT_THAT(report_crash(), FieldsAre(false, 0, ""));

  folder_.write(kCrashDumpName, dump);
  answer(ReportCollector::kFormPath, 500, "");
  EXPECT_THAT(report_crash(), FieldsAre(true, 500, ""));
  const auto crash = received("crash");
  EXPECT_EQ(crash.event["id"], ubrik::MakeMd5HexDigest(dump));
  EXPECT_EQ(unzip(crash.archive, "-Z1"), "velmora_plax.dmp\n");
  EXPECT_TRUE(unzip(crash.archive, "-p") == dump);
  EXPECT_EQ(ubrik::GetFileSize(path), -1);
  EXPECT_FALSE(has_archive());
}

TEST_F(Reports, ACrashDumpSurvivesCleanUpInFlight) {
  const auto path = folder_.write(kCrashDumpName, "dump");
  stall(ReportCollector::kFormPath);
  reports_.ReportCrashDump();
  ASSERT_TRUE(requested(ReportCollector::kFormPath));
  HttpManager::GetInstance()->Shutdown();
  EXPECT_EQ(read_file(path), "dump");
}

// The dump, the temporary archives and the logs that go into them are read and written in the data
// folder as regular files only. Whatever stands in one's place stays, nothing outside the data
// folder is read into a report or changed, and every report still answers.
TEST_F(Reports, NothingIsReadOrWrittenThroughWhatStandsInAFilesPlace) {
  const std::string feedback_archive = "plax_feedback_" + std::to_string(getpid()) + ".zip";
  for (const Planted kind : kEveryPlant) {
    for (const std::string& name : {std::string(kCrashDumpName), std::string("crash.zip"),
                                    feedback_archive, std::string("plax_vchat_ex.log")}) {
      SCOPED_TRACE(name + " as " + std::string(name_of(kind)));
      const PlantedFolder planted;
      planted.plant(name, kind);
      std::ofstream(planted.data() / "plax_chat_session.log") << "real";
      config().UpdateClient([&](ClientSettings& client) { client.data_folder = planted.folder(); });
      if (name == kCrashDumpName) {
        EXPECT_THAT(outcome_of([](ReportCallback done) { report::DoCrashDump({}, done); }),
                    FieldsAre(false, 0, ""));
      } else {
        std::ofstream(planted.data() / kCrashDumpName) << "dump";
        const size_t crashes = service_.reports().forms("crash").size();
        const size_t ratings = service_.reports().forms("feedback").size();
        EXPECT_THAT(report_crash(), FieldsAre(true, 200, R"({"code":200})"));
        EXPECT_THAT(rate(true), FieldsAre(true, 200, R"({"code":200})"));
        // No archive is made where its name is taken.
        const std::string archive = received("feedback", ratings).archive;
        if (name == feedback_archive) {
          EXPECT_EQ(archive, "");
        } else {
          EXPECT_EQ(unzip(archive, "-Z1"), "plax_chat_session.log\n");
        }
        if (name != "crash.zip") {
          EXPECT_EQ(unzip(received("crash", crashes).archive, "-p"), "dump");
        }
      }
      EXPECT_TRUE(planted.still_planted(name, kind));
      EXPECT_TRUE(planted.outside_unchanged());
    }
  }
  config().UpdateClient([&](ClientSettings& client) { client.data_folder = folder_ / ""; });
}

}  // namespace
}  // namespace plax::test
