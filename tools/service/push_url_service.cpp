#include "service/push_url_service.h"

#include <openssl/evp.h>

#include "base/json.h"

namespace plax::service {
namespace {

std::string base64(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(length));
  return text;
}

}  // namespace

PushUrlService::PushUrlService(Environment& environment) {
  environment.http.serve(kPushPath, [this](const HttpRequest& request) { return answer(request); });
  const std::string root = environment.http.url(kRoot);
  environment.settings["live_push_server"] = root;
  environment.settings["live_push_test_server"] = root;
  Json::Value ok;
  ok["code"] = 200;
  environment.http.serve(kReportPath, [ok](const HttpRequest&) { return HttpResponse::json(ok); });
  environment.settings["live_report_server"] = root;
}

void PushUrlService::set_servers(std::vector<std::string> servers) {
  std::lock_guard lock(mutex_);
  servers_ = std::move(servers);
}

void PushUrlService::set_token(std::string token, int token_type) {
  std::lock_guard lock(mutex_);
  token_ = std::move(token);
  token_type_ = token_type;
}

void PushUrlService::set_status(int status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

HttpResponse PushUrlService::answer(const HttpRequest& /*request*/) const {
  std::lock_guard lock(mutex_);
  Json::Value body;
  body["requestId"] = "r";
  body["token"] = base64(token_);
  body["tokenType"] = token_type_;
  body["time"] = 0;
  body["udpservers"] = Json::arrayValue;
  for (const std::string& server : servers_) {
    Json::Value entry;
    entry["url"] = server;
    body["udpservers"].append(entry);
  }
  return HttpResponse::json(body, status_);
}

}  // namespace plax::service
