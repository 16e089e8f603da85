// How reports travel: POSTed, gzip-compressed when that makes them smaller. Any thread may post.
#pragma once

#include <functional>
#include <string>

#include "sdk/cloud/http_multipart.h"

namespace plax::report {

struct Answer {
  bool accepted() const { return code == 200; }

  bool transferred = false;
  int code = 0;  // The body's "code" if it has one, else the HTTP status or the layer's error.
  std::string body;
};
// Runs on the HTTP layer's thread.
using AnswerHandler = std::function<void(const Answer&)>;

// Each returns false, and `done` is never called, when the server's address is empty or HTTP has
// been shut down. `name` is for the log.

// A form with the document as its one part, to the report server.
bool PostReport(const std::string& name, const std::string& document, AnswerHandler done);
// A form that also holds a file, and so gets more time.
bool PostFileReport(const std::string& name, HttpMultipart form, AnswerHandler done);

bool PostRxtxInfo(const std::string& document);
bool PostEventTrack(const std::string& document);

// A form that begins with the report's document.
HttpMultipart FormWith(const std::string& document);

}  // namespace plax::report
