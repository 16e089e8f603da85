// The HTTP layer: HTTP/1.1 over http and https, with verified certificates and without following
// redirects. Hosts that end in ".invalid" fail without being looked up. An answer whose head or
// body is longer than the layer keeps (`kMaxAnswerHeadBytes`, `kMaxAnswerBodyBytes`) fails with
// `kHttpAnswerTooLarge`.
//
// Every function is thread-safe, and does nothing while the layer is stopped or for an unknown
// handle. All callbacks run on one delivery thread, and may make further requests. A posted request
// completes exactly once, after all its other callbacks.
#pragma once

#include <string>
#include <string_view>

#include "base/proxy_conf.h"
#include "platform/http/http_types.h"

namespace plax {

// `ca_file` replaces the system's trusted certificates. The layer can be started again after a
// stop.
void oru_http_init(const std::string& ca_file = {});
// One line for each request, without its query, headers or body, to the file `name` in `folder`
// (see LogFile).
void oru_http_init_log(const std::string& folder, const std::string& name);
// Completes what is in flight with kHttpAborted, without waiting for any server.
void oru_http_uninit();

// The handle, or 0. A request is a GET unless it has a body or is marked as POST.
int oru_http_create_request(std::string url, std::string body, HttpCompletion completion);

// An empty value keeps the header from being sent. A line break makes the request fail.
void oru_http_add_request_header(int handle, std::string_view name, std::string_view value);
void oru_http_set_request_method_as_post(int handle);
// For the whole transfer.
void oru_http_set_timeout(int handle, int timeout_ms);
// Gives up after `seconds` below `bytes_per_s`; zeros switch that off.
void oru_http_set_low_speed(int handle, int bytes_per_s, int seconds);
void oru_http_set_proxy(int handle, const ubrik::ProxyConf& proxy);

// These are called whenever more bytes have moved.
void oru_http_set_request_progress_cb(int handle, HttpProgress callback);
void oru_http_set_request_speed_cb(int handle, HttpSpeed callback);
void oru_http_set_request_transfer_cb(int handle, HttpProgress callback);

// Starts the transfer and returns at once. After false there will be no completion.
bool oru_http_post_request(int handle);
// Forgets a request that was not posted.
void oru_http_discard_request(int handle);

// The status line and headers; only inside the request's completion.
std::string oru_http_get_response_head(int handle);

}  // namespace plax
