#include "base/json.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace plax::json {
namespace {

Json::Value value_of(const std::string& text) {
  return parse("[" + text + "]").value()[0];
}

TEST(Json, MalformedAndDeeplyNestedTextsAreRefused) {
  for (const std::string& text :
       {std::string(), std::string("{\"a\":"), std::string("[1,]"), std::string(100000, '[')}) {
    EXPECT_FALSE(parse(text)) << text.substr(0, 10);
  }
  EXPECT_FALSE(parse_object("[]"));
  EXPECT_TRUE(parse_object("{} // note"));
}

TEST(Json, IntegerConversions) {
  const struct {
    const char* text;
    std::optional<int> lenient;
    std::optional<int> strict;
  } cases[] = {{"7", 7, 7},        {"200.0", 200, 200},    {"-2.9", -2, {}},
               {"true", 1, {}},    {"null", 0, {}},        {"\" 42px\"", 42, {}},
               {"\"px\"", {}, {}}, {"2147483648", {}, {}}, {"1e300", {}, {}},
               {"[1]", {}, {}},    {"{}", {}, {}},         {"18446744073709551615", {}, {}}};
  for (const auto& c : cases) {
    EXPECT_EQ(convert<int>(value_of(c.text)), c.lenient) << c.text;
    EXPECT_EQ(exact<int>(value_of(c.text)), c.strict) << c.text;
  }
  EXPECT_EQ(convert<uint64_t>(value_of("\"18446744073709551615\"")), UINT64_MAX);
  EXPECT_FALSE(convert<uint64_t>(value_of("-1")));
  EXPECT_FALSE(convert<uint64_t>(value_of("18446744073709551616")));
  EXPECT_FALSE(convert<int64_t>(value_of("9223372036854775808.0")));
}

TEST(Json, MembersOfAnyShapeAreSafeToRead) {
  const Json::Value root = value_of(R"({"n":2,"s":"x","list":[1],"null":null})");
  EXPECT_TRUE(get<bool>(root, "n"));
  EXPECT_FALSE(find<bool>(root, "s"));
  EXPECT_EQ(get<std::string>(root, "n"), "2");
  EXPECT_FALSE(find_exact<std::string>(root, "n"));
  EXPECT_EQ(get<int>(member(member(root, "list"), "a"), "b", 9), 9);
  EXPECT_TRUE(array(root, "s").empty());

  int out = 5;
  EXPECT_TRUE(read(root, "null", out));
  EXPECT_FALSE(read(root, "list", out));
  EXPECT_EQ(out, 5);
  EXPECT_TRUE(read(root, "n", out));
  EXPECT_EQ(out, 2);
}

TEST(Json, WrittenForms) {
  EXPECT_EQ(compact(value_of(R"({"b":[1,2],"a":"\u00e9\n"})")),
            "{\"a\":\"\xC3\xA9\\n\",\"b\":[1,2]}");
  EXPECT_EQ(compact_line(Json::Value()), "null\n");
  EXPECT_EQ(styled(value_of(R"({"b":1,"a":2})")), "{\n   \"a\" : 2,\n   \"b\" : 1\n}\n");
}

TEST(Json, EachThreadReadsAndWritesAgainAfterAnyText) {
  // A reader that gave up on a text, and writers of both forms in turn, serve the next call as a
  // fresh one would.
  const auto work = [](int seed, int& failures) {
    for (int i = 0; i < 200; ++i) {
      const std::string text = "{\"n\":" + std::to_string(seed * 1000 + i) + ",\"s\":\"x\"}";
      failures += parse(std::string(300, '[')).has_value();
      failures += parse("{\"a\":").has_value();
      const std::optional<Json::Value> value = parse_object(text);
      failures += !value || compact(*value) != text;
      failures += !value || styled(*value).find("\"s\" : \"x\"") == std::string::npos;
    }
  };
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work, t, std::ref(failures[t]));
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace plax::json
