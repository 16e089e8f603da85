// The JSON of the reports. Keys, spellings and types are the service's.
#pragma once

#include <json/json.h>

#include <map>
#include <string>
#include <vector>

#include "sdk/cloud/call_statistics.h"
#include "sdk/cloud/compat_manager.h"
#include "sdk/cloud/report_records.h"

namespace plax::report {

// The common header around one event, as the text that is sent.
std::string envelope(const ReportSession& session, const char* event_key, Json::Value event);

Json::Value login_event(const ConnectCommonInfo& info);
Json::Value quality_event(const ConnectCommonInfo& info);
// `detections` holds the result text of each detection address.
Json::Value timeout_event(const ConnectCommonInfo& info,
                          const std::map<std::string, std::string>& detections);
Json::Value function_event(const std::vector<FuncPtInfo>& changes);
Json::Value device_event(const CompatClientInfo& client, const std::string& compat_id,
                         const std::string& app_key);
Json::Value feedback_event(const ReportSession& session, const FeedbackInfo& feedback);
Json::Value crash_event(const ReportSession& session, const std::string& dump_id);

// The call statistics, which have no envelope.
std::string BuildRxtxJson(const RxTxInfo& info, const std::string& compat_id,
                          const std::string& app_key);

}  // namespace plax::report
