/*
 * Builds a report from one heading and two copies of a sample, parses the text back and compares
 * it with the values put in. Keys are checked as literals, odd spellings included, because the
 * receiving service looks them up by exactly these names.
 */
#include "sdk/live/push_report.h"

#include <gmock/gmock.h>
#include <json/value.h>

#include "base/json.h"

namespace plax_livestream {
namespace {

TEST(PushReport, CarriesTheHeadingAndEverySampleUnderTheServicesKeys) {
  PushSample sample;
  sample.app_memory_kb = 153600;
  sample.app_memory_percent = 1.5;
  sample.memory_load_percent = 40;
  sample.processor_count = 8;
  sample.app_cpu_percent = 2.25;
  sample.system_cpu_percent = 12.5;
  sample.push.video_total_pkts = 7;
  sample.push.loss_rate = 2.9;
  sample.video_encode_width = 320;
  sample.video_encode_ms = 6;
  sample.audio_encode_ms = 1;
  PushReportHeading heading{
      .create_time_ms = 1234, .device_id = "dev", .push_url = "rtmp://p", .session_id = 1000};
  const std::string text = PushReportJson(heading, {sample, sample});
  EXPECT_EQ(text.back(), '}');  // no final line feed
  const auto report = plax::json::parse_object(text);
  ASSERT_TRUE(report);
  const Json::Value& device = (*report)["device"];
  EXPECT_EQ(device["create_time"].asString(), "1234");
  EXPECT_EQ(device["session_id"].asString(), "1000");
  // The test sets neither turn_url nor network, so both values are fixed defaults.
  EXPECT_EQ(device["turn_url"].asString(), "0:0:0:0");
  EXPECT_EQ(device["network"].asString(), "WIFI");
  const Json::Value& statistic = (*report)["statistic"];
  ASSERT_EQ(statistic.size(), 2U);
  EXPECT_EQ(statistic[0]["video_total_ptks"].asInt(), 7);
  // 2.9 is cut to 2, not rounded to 3.
  EXPECT_EQ(statistic[0]["loss_rate"].asInt(), 2);
  EXPECT_EQ(statistic[0]["video_encode_width"].asInt(), 320);
  EXPECT_EQ(statistic[0]["video_encode_time"].asInt(), 6);
  EXPECT_EQ(statistic[0]["audio_encode_time"].asInt(), 1);
  // Kilobytes are divided by 1000, not 1024: 153600 gives 153, with the fraction dropped.
  EXPECT_EQ(statistic[0]["memory"].asString(), "app=153MB app_percent=1.50%0 total_precent=40.00%");
  EXPECT_EQ(statistic[0]["cpu"].asString(), "num=8 app=2.25% total=12.50%");
}

}  // namespace
}  // namespace plax_livestream
