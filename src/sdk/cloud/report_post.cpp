/*
 * Posts report documents to the server addresses that PLAXConfig gives. Each function looks up its
 * address, returns false if that is empty, packs the bytes into a Body and passes them to send(),
 * which makes the HTTP request and turns its raw result into an Answer. Logging has to come before
 * send(), which takes the bytes away. The app key is masked in documents that are written to the
 * log.
 */
#include "sdk/cloud/report_post.h"

#include <utility>

#include "base/compress.h"
#include "base/json.h"
#include "base/sdk_log.h"
#include "base/string_util.h"
#include "sdk/cloud/http_request.h"
#include "sdk/config/plax_config.h"

namespace plax::report {
namespace {

constexpr int kTimeoutMs = 10'000;
constexpr int kFileTimeoutMs = 60'000;

struct Body {
  // An empty result from GzipCompress() means that the plain bytes travel instead, and
  // `compressed` then keeps the Content-Encoding header off.
  explicit Body(std::string plain) : bytes(GzipCompress(plain)), compressed(!bytes.empty()) {
    if (!compressed) bytes = std::move(plain);
  }

  // Must stay declared before `compressed`, whose initializer reads it: members are initialized in
  // the order of declaration.
  std::string bytes;
  bool compressed;
};

// A service can refuse inside a successful transfer: HTTP 200 with {"code":500} gives code 500,
// which accepted() rejects. A body that is not JSON, or has no integer "code", leaves the HTTP
// status in place. After a failed transfer the body is not parsed at all.
Answer read_answer(bool ok, int code, const std::string& body) {
  if (ok)
    code = json::find_exact<int>(json::parse(body).value_or(Json::Value()), "code").value_or(code);
  return {ok, code, body};
}

bool send(const std::string& url, Body body, std::string_view content_type, int timeout_ms,
          AnswerHandler done) {
  HttpRequest request(url, std::move(body.bytes),
                      [done = std::move(done)](bool ok, int code, const std::string& text) {
                        done(read_answer(ok, code, text));
                      });
  request.AsPost(content_type).SetTimeout(timeout_ms);
  if (body.compressed) request.AddHeader("Content-Encoding", "gzip");
  return request.Post();
}

// The logs are uploaded, and the app key can be an application's only credential.
std::string without_app_key(std::string document) {
  const std::string key = PLAXConfig::GetInstance()->client().app_key;
  // The key is searched for as a complete JSON string, quotes and escapes included, so "abc"
  // becomes "***" and the document remains valid JSON. An empty key has to be skipped, or each
  // empty string in the document would be masked.
  if (!key.empty()) ubrik::StringReplaceAll(json::compact(key), "\"***\"", document);
  return document;
}

void log_document(const std::string& label, const Body& body, const std::string& document,
                  const char* separator = "") {
  if (PLAXConfig::GetInstance()->client().log_level >= static_cast<int>(SdkLogLevel::kDetail)) {
    log_info("{0} ({1}){2}{3}", label, body.bytes.size(), separator, without_app_key(document));
  } else {
    // The first size is what travels, the second the bare document: 900 bytes that shrink to 300
    // are logged as "size 300 (900)". For a form, the first also covers the form's own text.
    log_info("{0} size {1} ({2})", label, body.bytes.size(), document.size());
  }
}

std::string report_url(const std::string& name) {
  std::string url = PLAXConfig::GetInstance()->GetServerUrl(ServerKind::kReport);
  if (url.empty()) log_info("common info report url empty!!{0} report fail", name);
  return url;
}

}  // namespace

HttpMultipart FormWith(const std::string& document) {
  HttpMultipart form;
  form.AddJsonPart("reporterHeader", document);
  return form;
}

bool PostReport(const std::string& name, const std::string& document, AnswerHandler done) {
  const std::string url = report_url(name);
  if (url.empty()) return false;
  Body body(FormWith(document).Finish());
  log_document(name + " report info", body, document);
  return send(url, std::move(body), HttpMultipart::ContentType(), kTimeoutMs, std::move(done));
}

bool PostFileReport(const std::string& name, HttpMultipart form, AnswerHandler done) {
  const std::string url = report_url(name);
  // With an empty address the form is not even finished or compressed.
  return !url.empty() && send(url, Body(form.Finish()), HttpMultipart::ContentType(),
                              kFileTimeoutMs, std::move(done));
}

bool PostRxtxInfo(const std::string& document) {
  const std::string url = PLAXConfig::GetInstance()->GetServerUrl(ServerKind::kKibana);
  if (url.empty()) {
    log_info("PostRxtxInfo url empty!!");
    return false;
  }
  Body body(document);
  log_document("PostRxtxInfo", body, document, "\n");
  return send(url, std::move(body), kJsonContentType, kTimeoutMs,
              [sent = without_app_key(document)](const Answer& answer) {
                if (answer.accepted()) return;
                log_error("post rxtx info err,{0}, {1}", answer.code, answer.body);
                // The document cannot be what a server objects to that was never heard from.
                if (answer.code != kHttpTimedOut && answer.code != kHttpUnresolved) {
                  log_info("post rxtx info err, {0}, {1} \r\n {2}", answer.code, answer.body, sent);
                }
              });
}

bool PostEventTrack(const std::string& document) {
  const std::string url = PLAXConfig::GetInstance()->GetServerUrl(ServerKind::kStatistic);
  if (url.empty()) {
    log_info("PostFuncStatisticInfo url empty!!");
    return false;
  }
  Body body(document);
  log_document("ReportEventTrackStatistic", body, document);
  return send(url, std::move(body), kJsonContentType, kTimeoutMs, [](const Answer& answer) {
    if (!answer.accepted())
      log_error("post statistic info err, {0}, {1}", answer.code, answer.body);
  });
}

}  // namespace plax::report
