// Accepts the clients' reports, and lets tests read the latest of them.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "service/environment.h"

namespace plax::service {

// Thread-safe.
class ReportCollector {
 public:
  static constexpr char kStatisticsPath[] = "/statistic/realtime/sdkinfo";
  static constexpr char kEventTrackPath[] = "/statistic/realtime/sdkFunctioninfo";
  static constexpr char kFormPath[] = "/statics/report/common/form";

  struct FormReport {
    Json::Value common;
    Json::Value event;
    std::string archive;  // Of a feedback or crash report.
  };

  explicit ReportCollector(Environment& environment);

  // All oldest first.
  std::vector<Json::Value> call_statistics() const { return documents(kStatisticsPath); }
  std::vector<Json::Value> event_tracks() const { return documents(kEventTrackPath); }
  // By event key: "login", "quality", "crash", ...
  std::vector<FormReport> forms(const std::string& key) const;

 private:
  std::vector<Json::Value> documents(const char* path) const;

  HttpServer& http_;
};

}  // namespace plax::service
