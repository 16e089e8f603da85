#include "service/object_storage.h"

#include <utility>

#include "base/crypto/digest.h"
#include "base/json.h"

namespace plax::service {
namespace {

std::string token_for(const std::string& key) {
  return "UPLOAD-" + ubrik::MakeMd5HexDigest(key);
}

HttpResponse refusal(int status, const char* reason) {
  Json::Value answer;
  answer["errMsg"] = reason;
  return HttpResponse::json(answer, status);
}

}  // namespace

ObjectStorage::ObjectStorage(Environment& environment, ChannelService& channels)
    : channels_(channels) {
  HttpServer& http = environment.http;
  Json::Value hosts;
  hosts["lbs"] = http.url(kLookupPath);
  hosts["upload"].append(
      http.serve(kUploadPath, std::bind_front(&ObjectStorage::store_block, this)));

  Json::Value& settings = environment.settings;
  settings["storage_domain"] = kDomain;
  settings["upload_lookup_server"] =
      http.serve(kLookupPath, [hosts](const HttpRequest&) { return HttpResponse::json(hosts); });
  settings["upload_log_server"] = http.serve(
      kLogAddressPath, [](const HttpRequest&) { return HttpResponse{.body = R"({"code":200})"}; });
}

Json::Value ObjectStorage::upload_token(const std::string& bucket, const std::string& object_name) {
  Json::Value token;
  token["qst_bucket"] = bucket;
  token["qst_object"] = object_name;
  token["qst_header_token"] = token_for(bucket + '/' + object_name);
  return token;
}

void ObjectStorage::ask_for_logs() {
  channels_.edit_answers([](const HttpRequest& request, Json::Value& answer) {
    const auto cid = json::get<uint64_t>(answer, "cid");
    const auto uid = json::convert<uint64_t>(request.param("uid")).value_or(0);
    const std::string name = std::to_string(cid) + '-' + std::to_string(uid) + ".zip";
    Json::Value& trace = answer["ips"]["logtrace"];
    trace["cid"] = cid;
    trace["uid"] = uid;
    trace["deviceid"] = request.param("deviceid");
    trace["tokenInfo"]["bucket"] = kLogBucket;
    trace["tokenInfo"]["objectName"] = name;
    trace["tokenInfo"]["token"] = upload_token(kLogBucket, name)["qst_header_token"];
  });
}

std::optional<std::string> ObjectStorage::object(const std::string& bucket,
                                                 const std::string& object_name) const {
  const std::lock_guard lock(mutex_);
  const auto found = objects_.find(bucket + '/' + object_name);
  return found == objects_.end() ? std::nullopt : std::optional(found->second);
}

HttpResponse ObjectStorage::store_block(const HttpRequest& request) {
  const std::string key = request.path.substr(request.path.find('/', 1) + 1);
  if (request.header("x-qst-token") != token_for(key)) return refusal(403, "bad token");

  const std::lock_guard lock(mutex_);
  std::string context = request.param("context");
  if (context.empty() && request.param("offset") == "0") {
    context = "upload-" + std::to_string(++uploads_begun_);
    uploads_[context].key = key;
  }
  const auto found = uploads_.find(context);
  if (found == uploads_.end() || found->second.key != key) return refusal(404, "unknown context");
  std::string& bytes = found->second.bytes;
  if (request.param("offset") != std::to_string(bytes.size())) return refusal(400, "wrong offset");

  bytes += request.body;
  if (request.param("complete") == "true") {
    objects_[key] = std::move(bytes);
    uploads_.erase(found);
  }
  Json::Value answer;
  answer["context"] = context;
  return HttpResponse::json(answer);
}

}  // namespace plax::service
