#include "platform/http/http_transfer.h"

#include <string_view>

#include "base/string_util.h"
#include "base/thread/thread.h"

namespace plax {
namespace {

static_assert(kHttpUnresolved == CURLE_COULDNT_RESOLVE_HOST &&
              kHttpTimedOut == CURLE_OPERATION_TIMEDOUT &&
              kHttpAborted == CURLE_ABORTED_BY_CALLBACK &&
              kHttpAnswerTooLarge == CURLE_FILESIZE_EXCEEDED);

constexpr std::string_view kLineBreakers("\r\n\0", 3);

std::string url_part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  curl_url_get(url, which, &text, 0);
  const std::unique_ptr<char, decltype(&curl_free)> owner(text, curl_free);
  return text ? text : "";
}

}  // namespace

CURLcode HttpTransfer::Prepare(const std::string& ca_file) {
  if (!easy_) return CURLE_FAILED_INIT;
  if (const CURLcode error = CheckAddress()) return error;
  if (const CURLcode error = SetHeaders()) return error;
  SetProxy();

  curl_easy_setopt(easy(), CURLOPT_URL, request_.url.c_str());
  curl_easy_setopt(easy(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy(), CURLOPT_PATH_AS_IS, 1L);
  // HTTP/2 would lower the case of header names, and callers look for "ETag:".
  curl_easy_setopt(easy(), CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
  curl_easy_setopt(easy(), CURLOPT_NOSIGNAL, 1L);
  // Otherwise ending a request waits for its name look-up, and all others with it.
  curl_easy_setopt(easy(), CURLOPT_QUICK_EXIT, 1L);
  if (!ca_file.empty()) curl_easy_setopt(easy(), CURLOPT_CAINFO, ca_file.c_str());

  if (is_post()) {
    curl_easy_setopt(easy(), CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request_.body.size()));
    curl_easy_setopt(easy(), CURLOPT_POSTFIELDS, request_.body.data());
  }
  curl_easy_setopt(easy(), CURLOPT_TIMEOUT_MS, long{request_.timeout_ms});
  curl_easy_setopt(easy(), CURLOPT_LOW_SPEED_LIMIT, long{request_.low_speed_bytes_per_s});
  curl_easy_setopt(easy(), CURLOPT_LOW_SPEED_TIME, long{request_.low_speed_seconds});

  // Refuses a declared length at once; Append counts what comes without one.
  curl_easy_setopt(easy(), CURLOPT_MAXFILESIZE_LARGE, curl_off_t{kMaxAnswerBodyBytes});
  curl_easy_setopt(easy(), CURLOPT_HEADERFUNCTION, &Append);
  curl_easy_setopt(easy(), CURLOPT_HEADERDATA, &response_head_);
  curl_easy_setopt(easy(), CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(easy(), CURLOPT_WRITEDATA, &response_body_);
  curl_easy_setopt(easy(), CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(easy(), CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy(), CURLOPT_NOPROGRESS, 0L);
  return CURLE_OK;
}

CURLcode HttpTransfer::CheckAddress() {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (request_.url.find_first_of(kLineBreakers) != std::string::npos ||
      curl_url_set(url.get(), CURLUPART_URL, request_.url.c_str(), CURLU_GUESS_SCHEME) !=
          CURLUE_OK) {
    return CURLE_URL_MALFORMAT;
  }
  std::string host = url_part(url.get(), CURLUPART_HOST);
  logged_address_ = host + url_part(url.get(), CURLUPART_PATH);
  ubrik::LowerString(host);
  return host.ends_with(".invalid") || host.ends_with(".invalid.") ? CURLE_COULDNT_RESOLVE_HOST
                                                                   : CURLE_OK;
}

CURLcode HttpTransfer::SetHeaders() {
  for (const std::string& line : request_.header_lines) {
    if (line.find_first_of(kLineBreakers) != std::string::npos) return CURLE_BAD_FUNCTION_ARGUMENT;
    curl_slist* list = curl_slist_append(headers_.get(), line.c_str());
    if (!list) return CURLE_OUT_OF_MEMORY;
    if (!headers_) headers_.reset(list);
  }
  return curl_easy_setopt(easy(), CURLOPT_HTTPHEADER, headers_.get());
}

void HttpTransfer::SetProxy() {
  using Type = ubrik::ProxyConf::Type;
  const ubrik::ProxyConf& proxy = request_.proxy;
  if (proxy.type == Type::kNone) return;
  curl_easy_setopt(easy(), CURLOPT_PROXY, proxy.host.c_str());
  curl_easy_setopt(easy(), CURLOPT_PROXYPORT, long{proxy.port});
  curl_easy_setopt(easy(), CURLOPT_PROXYTYPE,
                   long{proxy.type == Type::kSocks5 ? CURLPROXY_SOCKS5_HOSTNAME : CURLPROXY_HTTP});
  if (proxy.user.empty()) return;
  curl_easy_setopt(easy(), CURLOPT_PROXYUSERNAME, proxy.user.c_str());
  curl_easy_setopt(easy(), CURLOPT_PROXYPASSWORD, proxy.password.c_str());
}

CURLcode HttpTransfer::Outcome(CURLcode result) const {
  // Append refused the bytes, which libcurl reports as a failed write.
  if (result == CURLE_WRITE_ERROR && (response_head_.overflowed || response_body_.overflowed))
    return CURLE_FILESIZE_EXCEEDED;
  return result;
}

void HttpTransfer::Complete(CURLcode outcome) {
  if (!request_.completion) return;
  const bool ok = outcome == CURLE_OK;
  static const std::string kNoBody;
  const std::string& body = outcome == CURLE_FILESIZE_EXCEEDED ? kNoBody : response_body_.text;
  ubrik::RunGuarded([&] { request_.completion(ok, ok ? status() : outcome, body); });
}

std::string HttpTransfer::Describe(CURLcode result) const {
  return (is_post() ? "POST " : "GET ") + logged_address_ + ": " +
         (result == CURLE_OK ? std::to_string(status()) : curl_easy_strerror(result));
}

int HttpTransfer::status() const {
  long status = 0;
  curl_easy_getinfo(easy(), CURLINFO_RESPONSE_CODE, &status);
  return static_cast<int>(status);
}

void HttpTransfer::ReportProgress(const HttpByteCounts& counts) {
  const double moved = counts.uploaded + counts.downloaded;
  if (std::exchange(reported_bytes_, moved) == moved) return;
  if (request_.progress) request_.progress(counts);
  if (request_.transfer) request_.transfer(counts);
  if (request_.speed) {
    curl_off_t upload = 0;
    curl_off_t download = 0;
    curl_easy_getinfo(easy(), CURLINFO_SPEED_UPLOAD_T, &upload);
    curl_easy_getinfo(easy(), CURLINFO_SPEED_DOWNLOAD_T, &download);
    request_.speed(static_cast<double>(upload), static_cast<double>(download));
  }
}

size_t HttpTransfer::Append(char* data, size_t size, size_t count, void* bounded_text) {
  auto& target = *static_cast<BoundedText*>(bounded_text);
  const size_t bytes = size * count;
  if (bytes > target.limit - target.text.size()) {
    target.overflowed = true;
    return 0;
  }
  try {
    target.text.append(data, bytes);
    return bytes;
  } catch (const std::exception&) {
    return 0;
  }
}

int HttpTransfer::OnProgress(void* self, curl_off_t download_total, curl_off_t downloaded,
                             curl_off_t upload_total, curl_off_t uploaded) {
  const HttpByteCounts counts{static_cast<double>(uploaded), static_cast<double>(upload_total),
                              static_cast<double>(downloaded), static_cast<double>(download_total)};
  ubrik::RunGuarded([&] { static_cast<HttpTransfer*>(self)->ReportProgress(counts); });
  return 0;
}

}  // namespace plax
