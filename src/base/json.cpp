#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <sstream>

#include "base/immortal.h"

namespace plax::json {
namespace {

constexpr int kMaxNesting = 256;

// Building a writer or a reader reads all its settings from a JSON object of their own, which costs
// more than writing or reading a small value. Each thread keeps one of each, made when it is first
// wanted, and uses it again; neither calls out while it works, so a use cannot re-enter.
class Writer {
 public:
  explicit Writer(const char* indentation) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = indentation;
    builder["commentStyle"] = "None";
    builder["emitUTF8"] = true;
    writer_.reset(builder.newStreamWriter());
  }

  std::string write(const Json::Value& value) {
    text_.str({});
    text_.clear();
    writer_->write(value, &text_);
    return std::move(text_).str();
  }

 private:
  std::unique_ptr<Json::StreamWriter> writer_;
  std::ostringstream text_;
};

std::string write(const Json::Value& value, bool indented) {
  thread_local std::unique_ptr<Writer> compact_writer, styled_writer;
  std::unique_ptr<Writer>& writer = indented ? styled_writer : compact_writer;
  if (!writer) writer = std::make_unique<Writer>(indented ? "   " : "");
  return writer->write(value);
}

std::unique_ptr<Json::CharReader> make_reader() {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowTrailingCommas"] = false;
  builder["stackLimit"] = kMaxNesting;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

template <typename T>
std::optional<T> leading_decimal(std::string_view text) {
  text.remove_prefix(std::min(text.find_first_not_of(" \t\r\n"), text.size()));
  if (text.starts_with('+')) text.remove_prefix(1);
  T number{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
  return result.ec == std::errc() ? std::optional(number) : std::nullopt;
}

template <typename T>
std::optional<T> to_integer(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
    case Json::booleanValue:
      return value.asBool() ? 1 : 0;
    case Json::stringValue:
      return leading_decimal<T>(value.asString());
    case Json::intValue:
    case Json::uintValue:
      return value.is<T>() ? std::optional(value.as<T>()) : std::nullopt;
    case Json::realValue: {
      const Json::Value whole(std::trunc(value.asDouble()));
      return whole.is<T>() ? std::optional(whole.as<T>()) : std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<Json::Value> parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  thread_local std::unique_ptr<Json::CharReader> reader;
  if (!reader) reader = make_reader();
  try {
    Json::Value root;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, nullptr)) return std::nullopt;
    return root;
  } catch (const Json::Exception&) {
    // It gave up in the middle of its work; the next text gets a fresh one.
    reader.reset();
    return std::nullopt;
  }
}

std::optional<Json::Value> parse_object(std::string_view text) {
  std::optional<Json::Value> root = parse(text);
  if (root && !root->isObject()) root.reset();
  return root;
}

std::string compact(const Json::Value& value) {
  return write(value, false);
}

std::string compact_line(const Json::Value& value) {
  return compact(value) + '\n';
}

std::string styled(const Json::Value& value) {
  return write(value, true) + '\n';
}

const Json::Value& member(const Json::Value& object, std::string_view key) {
  static const Immortal<Json::Value> kNull;
  const Json::Value* found =
      object.isObject() ? object.find(key.data(), key.data() + key.size()) : nullptr;
  return found ? *found : *kNull;
}

const Json::Value& array(const Json::Value& object, std::string_view key) {
  static const Immortal<Json::Value> kEmpty(Json::arrayValue);
  const Json::Value& value = member(object, key);
  return value.isArray() ? value : *kEmpty;
}

std::optional<int64_t> detail::to_int64(const Json::Value& value) {
  return to_integer<int64_t>(value);
}

std::optional<uint64_t> detail::to_uint64(const Json::Value& value) {
  return to_integer<uint64_t>(value);
}

}  // namespace plax::json
