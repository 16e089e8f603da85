/*
 * Serves three report paths and reads the reports back from the requests that the HTTP server
 * keeps. Nothing is stored here: each query parses those requests again, with the same document_of
 * by which accept judges them.
 */
#include "service/report_collector.h"

#include "base/json.h"

namespace plax::service {
namespace {

std::string part(const HttpRequest& request, const std::string& name) {
  const auto found = request.parts.find(name);
  return found == request.parts.end() ? "" : found->second.content;
}

// A request without parts has its JSON in the body. Text that is not an object gives a null value,
// not an error.
Json::Value document_of(const HttpRequest& request) {
  return json::parse_object(request.parts.empty() ? request.body : part(request, "reporterHeader"))
      .value_or(Json::Value());
}

HttpResponse accept(const HttpRequest& request) {
  Json::Value answer;
  answer["code"] = request.method == "POST" && document_of(request).isObject() ? 200 : 400;
  return HttpResponse::json(answer);
}

}  // namespace

ReportCollector::ReportCollector(Environment& environment) : http_(environment.http) {
  environment.settings["kibana_server"] = http_.serve(kStatisticsPath, accept);
  environment.settings["statistic_server"] = http_.serve(kEventTrackPath, accept);
  environment.settings["report_global_server"] = http_.serve(kFormPath, accept);
}

std::vector<ReportCollector::FormReport> ReportCollector::forms(const std::string& key) const {
  std::vector<FormReport> reports;
  for (const HttpRequest& request : http_.requests(kFormPath)) {
    const Json::Value document = document_of(request);
    const Json::Value& event = json::member(json::member(document, "event"), key);
    // Requests without this event are left out here, whereas documents keeps an unreadable one as
    // a null entry.
    if (!event.isNull())
      reports.push_back({json::member(document, "common"), event, part(request, key)});
  }
  return reports;
}

std::vector<Json::Value> ReportCollector::documents(const char* path) const {
  std::vector<Json::Value> documents;
  for (const HttpRequest& request : http_.requests(path)) documents.push_back(document_of(request));
  return documents;
}

}  // namespace plax::service
