#include "platform/http/oru_http.h"

#include <gmock/gmock.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <future>

#include "service/http_server.h"
#include "support/child_process.h"

namespace plax {
namespace {

using testing::FieldsAre;
using testing::HasSubstr;
using testing::Not;

struct Result {
  bool ok;
  int code;
  std::string body;
};

class Http : public testing::Test {
 protected:
  Http() {
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    server_.serve("/echo", [](const service::HttpRequest& request) {
      return service::HttpResponse{.body = request.method + ' ' + request.body,
                                   .headers = {{"ETag", "v1"}}};
    });
    server_.serve("/stall",
                  [released = release_.get_future().share()](const service::HttpRequest&) {
                    released.wait();
                    return service::HttpResponse{};
                  });
    oru_http_init();
  }

  ~Http() override {
    oru_http_uninit();
    release_.set_value();
    EXPECT_EQ(completions_, posts_);
  }

  std::future<Result> start(const std::string& url, const std::string& body = "",
                            const std::function<void(int)>& configure = nullptr) {
    const auto result = std::make_shared<std::promise<Result>>();
    const int handle = oru_http_create_request(
        url, body, [this, result](bool ok, int code, const std::string& text) {
          ++completions_;
          result->set_value({ok, code, text});
        });
    if (configure) configure(handle);
    ++posts_;
    EXPECT_TRUE(oru_http_post_request(handle));
    EXPECT_FALSE(oru_http_post_request(handle));
    return result->get_future();
  }

  std::promise<void> release_;
  service::HttpServer server_{"127.0.0.1", 0};
  std::atomic<int> posts_ = 0;
  std::atomic<int> completions_ = 0;
};

TEST_F(Http, MethodFollowsBodyAndMark) {
  const std::string binary("a\0b", 3);
  EXPECT_THAT(start(server_.url("/echo")).get(), FieldsAre(true, 200, "GET "));
  EXPECT_THAT(start(server_.url("/echo"), binary).get(), FieldsAre(true, 200, "POST " + binary));
  EXPECT_THAT(start(server_.url("/echo"), "", oru_http_set_request_method_as_post).get(),
              FieldsAre(true, 200, "POST "));
  EXPECT_THAT(start(server_.url("/missing")).get(), FieldsAre(true, 404, ""));
}

TEST_F(Http, FailuresCompleteOnceWithTheirCode) {
  const std::string closed = service::HttpServer("127.0.0.1", 0).url("/");
  const struct {
    std::string url;
    int code;
  } cases[] = {{closed, 7},
               {"file:///etc/passwd", 1},
               {"", 3},
               {"https://api.plax.INVALID/x", kHttpUnresolved}};
  for (const auto& c : cases)
    EXPECT_THAT(start(c.url).get(), FieldsAre(false, c.code, "")) << c.url;

  EXPECT_THAT(start(server_.url("/stall"), "", [](int h) { oru_http_set_timeout(h, 50); }).get(),
              FieldsAre(false, kHttpTimedOut, ""));
  EXPECT_FALSE(start(server_.url("/echo"), "",
                     [](int h) { oru_http_add_request_header(h, "a", "b\r\nc: d"); })
                   .get()
                   .ok);
  EXPECT_TRUE(server_.requests("/echo").empty());
}

TEST_F(Http, ShutdownAbortsWhatIsInFlightAndCanBeUndone) {
  std::future<Result> stalled = start(server_.url("/stall"));
  ASSERT_TRUE(test::wait_until([&] { return !server_.requests("/stall").empty(); }));
  EXPECT_TRUE(start(server_.url("/echo")).get().ok) << "a slow request holds up no other";
  std::future<Result> fresh = start(server_.url("/stall"));
  const int unposted = oru_http_create_request(server_.url("/echo"), "", nullptr);

  oru_http_uninit();
  EXPECT_EQ(completions_, 3);
  EXPECT_THAT(stalled.get(), FieldsAre(false, kHttpAborted, ""));
  EXPECT_THAT(fresh.get(), FieldsAre(false, kHttpAborted, ""));
  EXPECT_EQ(oru_http_create_request(server_.url("/echo"), "", nullptr), 0);

  oru_http_init();
  EXPECT_FALSE(oru_http_post_request(unposted));
  EXPECT_TRUE(start(server_.url("/echo")).get().ok);
}

// However the server sends it, an answer past the limits fails with its own code and hands over no
// body, and one at the limit arrives whole.
TEST_F(Http, AnAnswerLongerThanTheLayerKeepsFailsWithoutItsBody) {
  server_.serve("/sized", [](const service::HttpRequest& request) {
    return service::HttpResponse{.body = std::string(std::stoul(request.param("bytes")), 'x')};
  });
  server_.serve("/headed", [](const service::HttpRequest&) {
    service::HttpResponse response;
    const std::string value(1000, 'v');
    for (size_t i = 0; i * value.size() <= kMaxAnswerHeadBytes; ++i)
      response.headers["x-filler-" + std::to_string(i)] = value;
    return response;
  });
  // Sends without a declared length until the client hangs up.
  httplib::Server endless;
  endless.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      const std::string chunk(64 << 10, 'x');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  const std::string endless_url =
      "http://127.0.0.1:" + std::to_string(endless.bind_to_any_port("127.0.0.1")) + "/";
  const std::jthread serving([&] { endless.listen_after_bind(); });
  ASSERT_TRUE(test::wait_until([&] { return endless.is_running(); }));

  const std::string at_limit = server_.url("/sized?bytes=" + std::to_string(kMaxAnswerBodyBytes));
  const Result whole = start(at_limit).get();
  EXPECT_TRUE(whole.ok);
  EXPECT_EQ(whole.body.size(), kMaxAnswerBodyBytes);
  for (const std::string& url :
       {server_.url("/sized?bytes=" + std::to_string(kMaxAnswerBodyBytes + 1)),
        server_.url("/headed"), endless_url}) {
    EXPECT_THAT(start(url).get(), FieldsAre(false, kHttpAnswerTooLarge, "")) << url;
  }
  endless.stop();
}

TEST_F(Http, ACompletionMayReadItsHeadRequestAgainAndThrow) {
  std::promise<std::future<Result>> next;
  int handle = 0;
  handle = oru_http_create_request(server_.url("/echo"), "", [&](bool, int, const std::string&) {
    EXPECT_THAT(oru_http_get_response_head(handle), HasSubstr("\r\nETag: v1\r\n"));
    next.set_value(start(server_.url("/echo"), "second"));
    throw std::runtime_error("from the application");
  });
  oru_http_post_request(handle);
  EXPECT_EQ(next.get_future().get().get().body, "POST second");
}

TEST_F(Http, ProgressHeadersAndALogWithoutSecrets) {
  const test::TempFolder folder;
  oru_http_init_log(folder.path(), "http.log");
  const std::string body(2 << 20, 'x');
  HttpByteCounts last;
  start(server_.url("/echo?appKey=secret"), body, [&](int handle) {
    oru_http_add_request_header(handle, "x-token", "secret");
    oru_http_add_request_header(handle, "Content-Type", "application/octet-stream");
    oru_http_add_request_header(handle, "Expect", "");
    oru_http_set_request_progress_cb(handle, [&](const HttpByteCounts& counts) { last = counts; });
  }).get();

  EXPECT_THAT(last, FieldsAre(body.size(), body.size(), body.size() + 5, body.size() + 5));
  const service::HttpRequest seen = server_.requests().at(0);
  EXPECT_EQ(seen.header("x-token"), "secret");
  EXPECT_FALSE(seen.headers.contains("expect"));
  EXPECT_THAT(test::read_file(folder / "http.log"),
              AllOf(HasSubstr("POST 127.0.0.1/echo: 200"), Not(HasSubstr("secret"))));
}

TEST_F(Http, GoesThroughAGivenProxy) {
  server_.serve("http://", [](const service::HttpRequest& request) {
    return service::HttpResponse{.body = request.target};
  });
  const ubrik::ProxyConf proxy{ubrik::ProxyConf::Type::kHttp, "127.0.0.1", server_.port(), "", ""};
  EXPECT_EQ(
      start("http://behind.test/x", "", [&](int h) { oru_http_set_proxy(h, proxy); }).get().body,
      "http://behind.test/x");
}

TEST_F(Http, HttpsNeedsATrustedCertificateForTheRightHost) {
  const test::TempFolder folder;
  const std::string key = folder / "key.pem", certificate = folder / "cert.pem";
  ASSERT_EQ(test::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=test", "-addext",
                       "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", certificate})
                .exit_code,
            0);
  httplib::SSLServer tls(certificate.c_str(), key.c_str());
  tls.set_keep_alive_max_count(1);
  tls.Get("/",
          [](const httplib::Request&, httplib::Response& response) { response.body = "private"; });
  const std::string port = std::to_string(tls.bind_to_any_port("127.0.0.1"));
  const std::jthread serving([&] { tls.listen_after_bind(); });
  EXPECT_TRUE(test::wait_until([&] { return tls.is_running(); }));

  constexpr int kUnverified = 60;
  EXPECT_THAT(start("https://127.0.0.1:" + port).get(), FieldsAre(false, kUnverified, ""));
  oru_http_uninit();
  oru_http_init(certificate);
  EXPECT_THAT(start("https://127.0.0.1:" + port).get(), FieldsAre(true, 200, "private"));
  EXPECT_THAT(start("https://localhost:" + port).get(), FieldsAre(false, kUnverified, ""));
  tls.stop();
}

}  // namespace
}  // namespace plax
