/*
 * Serves one JSON text at a fixed path and writes its URL into the settings. Setting a document
 * replaces the handler, which holds its own copy of text and ETag, so the two always match.
 */
#include "service/compat_service.h"

#include "base/crypto/digest.h"

namespace plax::service {

CompatService::CompatService(Environment& environment) : http_(environment.http) {
  set_document("{}");
  environment.settings["compat_server"] = http_.url(kPath);
}

void CompatService::set_document(const std::string& text) {
  // Always 200: clients would take a 304 for a failure.
  const HttpResponse response{.body = text, .headers = {{"ETag", ubrik::MakeMd5HexDigest(text)}}};
  http_.serve(kPath, [response](const HttpRequest&) { return HttpResponse(response); });
}

}  // namespace plax::service
