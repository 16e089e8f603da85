#include <sys/stat.h>

#include <random>

#include "cloud_fixture.h"
#include "sdk/cloud/qst_manager.h"
#include "sdk/cloud/upload_manager.h"

namespace plax::test {
namespace {

using namespace std::chrono_literals;
using service::ObjectStorage;
using testing::ElementsAre;
using testing::EndsWith;

std::string noise(size_t size) {
  std::mt19937 random(1);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

class Upload : public CloudFixture {
 protected:
  static QstManager& storage() { return *QstManager::GetInstance(); }

  void look_up() {
    storage().FetchUploadHost();
    ASSERT_TRUE(wait_until([] { return !storage().upload_host().empty(); }));
  }

  std::future<UploadCompletedCallbackParam> start(const std::string& path,
                                                  const Json::Value& token) {
    const auto result = std::make_shared<std::promise<UploadCompletedCallbackParam>>();
    storage().UploadFile(
        path, json::compact(token),
        {.progress = [this](const auto& p) { progress_.push_back(p.uploaded_bytes); },
         .completed = [result](const auto& completed) { result->set_value(completed); },
         .transfer = [this](const auto& t) { last_block_sent_ = t.sent_bytes; }});
    return result->get_future();
  }

  UploadCompletedCallbackParam upload(const std::string& content) {
    progress_.clear();
    return start(folder_.write("file", content), token_).get();
  }

  std::vector<service::HttpRequest> blocks() {
    return service_.http().requests(ObjectStorage::kUploadPath);
  }

  Json::Value token_ = ObjectStorage::upload_token("bucket", "dir/name");
  std::vector<int64_t> progress_;
  int64_t last_block_sent_ = 0;
};

TEST_F(Upload, FilesArriveByteForByte) {
  look_up();
  const struct {
    size_t size;
    size_t requests;
  } cases[] = {{0, 1}, {204'800, 1}, {204'801, 2}, {500'000, 3}};
  for (const auto& c : cases) {
    const size_t before = blocks().size();
    const UploadCompletedCallbackParam result = upload(noise(c.size));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.code, 200);
    EXPECT_EQ(result.object_url, "http://bucket.storage.plax.invalid/dir/name");
    EXPECT_TRUE(service_.storage().object("bucket", "dir/name") == noise(c.size)) << c.size;
    EXPECT_EQ(blocks().size() - before, c.requests);
  }
  EXPECT_THAT(progress_, ElementsAre(204'800, 409'600, 500'000, 500'000));
  EXPECT_EQ(last_block_sent_, 500'000 - 409'600);
}

TEST_F(Upload, TheFirstContextIsKeptAndEscaped) {
  look_up();
  service_.http().serve(ObjectStorage::kUploadPath, [](const service::HttpRequest& request) {
    return service::HttpResponse{.body = request.param("offset") == "0" ? R"({"context":"a&b #=/"})"
                                                                        : R"({"context":"z"})"};
  });
  EXPECT_TRUE(upload(noise(409'601)).ok);
  EXPECT_EQ(blocks().at(0).target, "/storage/bucket/dir/name?version=1.0&offset=0&complete=false");
  EXPECT_THAT(blocks().at(2).target,
              EndsWith("?version=1.0&context=a%26b%20%23=/&offset=409600&complete=true"));
}

TEST_F(Upload, ARefusedBlockIsAFailure) {
  look_up();
  struct Case {
    int status;
    std::string body;
    int reported;
  };
  std::vector<Case> cases = {
      {403, "{}", 403},
      {200, R"({"errMsg":[]})", 0},
      {200, R"({"errMsg":"bad )" + token_["qst_header_token"].asString() + "\"}", 0}};
  for (const std::string& odd : kOddAnswers) cases.push_back({200, odd, 0});
  for (const Case& c : cases) {
    answer(ObjectStorage::kUploadPath, c.status, c.body);
    const UploadCompletedCallbackParam result = upload("data");
    EXPECT_FALSE(result.ok) << c.body;
    EXPECT_EQ(result.code, c.reported) << c.body;
    EXPECT_EQ(result.object_url, "");
    EXPECT_TRUE(progress_.empty());
  }
}

TEST_F(Upload, BadTokensAndFilesSendNothing) {
  look_up();
  const std::string file = folder_.write("file", "data");
  for (const auto& [key, value] : {std::pair{"qst_header_token", ""},
                                   {"qst_header_token", "a\r\nb: c"},
                                   {"qst_object", "a?b"},
                                   {"qst_bucket", "a#"},
                                   {"qst_bucket", "a\t"}}) {
    Json::Value token = token_;
    token[key] = value;
    const UploadCompletedCallbackParam result = start(file, token).get();
    EXPECT_FALSE(result.ok || result.code != 0 || result.file_path != file) << value;
  }
  EXPECT_FALSE(start(file, parsed("[1]")).get().ok);
  EXPECT_FALSE(start(folder_ / "missing", token_).get().ok);
  EXPECT_FALSE(start(folder_.path(), token_).get().ok);
  EXPECT_TRUE(blocks().empty());
}

TEST_F(Upload, UploadsOfOneFileAreIndependent) {
  look_up();
  const std::string file = folder_.write("file", noise(300'000));
  auto first = start(file, ObjectStorage::upload_token("b", "1"));
  auto second = start(file, ObjectStorage::upload_token("b", "2"));
  EXPECT_NE(first.get().upload_id, second.get().upload_id);
  for (const char* name : {"1", "2"})
    EXPECT_TRUE(service_.storage().object("b", name) == noise(300'000));
}

TEST_F(Upload, TimeOutAndShutdownEndIt) {
  look_up();
  stall(ObjectStorage::kUploadPath);
  auto stalled = start(folder_.write("other", "data"), token_);
  token_["timeout"] = 1;
  EXPECT_EQ(upload("data").code, kHttpTimedOut);
  HttpManager::GetInstance()->Shutdown();
  EXPECT_EQ(stalled.get().code, kHttpAborted);
  EXPECT_FALSE(upload("data").ok);
}

TEST_F(Upload, WithoutAHostItFailsAndLooksOneUp) {
  EXPECT_FALSE(upload("data").ok);
  ASSERT_TRUE(wait_until([] { return !storage().upload_host().empty(); }));
  EXPECT_TRUE(upload("data").ok);
}

TEST_F(Upload, BadLookUpAnswersAreRetriedAtTheSameAddress) {
  storage().set_lookup_retry_delay(0ms);
  std::vector<std::pair<int, std::string>> answers = {{404, R"({"upload":["http://wrong"]})"},
                                                      {200, R"({"upload":{"a":1},"lbs":[]})"},
                                                      {200, R"({"upload":[[]],"lbs":""})"}};
  for (const std::string& odd : kOddAnswers) answers.emplace_back(200, odd);
  size_t attempts = 0;
  for (const auto& [status, body] : answers) {
    answer(ObjectStorage::kLookupPath, status, body);
    storage().FetchUploadHost();
    ASSERT_TRUE(logged("get upload host end", attempts += 3));
  }
  EXPECT_EQ(storage().upload_host(), "");
  EXPECT_EQ(service_.http().requests().size(), attempts);
  EXPECT_EQ(service_.http().requests().back().target, "/lbs?version=1.0");

  answer(ObjectStorage::kLookupPath, 200,
         R"({"upload":["h"],"lbs":")" + service_.http().url("/next?version=2") + "\"}");
  look_up();
  storage().FetchUploadHost(1, true);
  ASSERT_TRUE(requested("/next"));
  EXPECT_EQ(service_.http().requests("/next")[0].target, "/next?version=2");
}

class LogUpload : public Upload {
 protected:
  // As a client gets it when it joins.
  Json::Value log_trace() {
    service_.storage().ask_for_logs();
    std::promise<std::string> body;
    HttpRequest(service_.http().url(service::ChannelService::kPath) +
                    "?uid=7&channelName=room&appkey=k&secureType=1&checksum=c&curtime=1&mode=2&"
                    "deviceid=a%26b",
                "", [&](bool, int, const std::string& text) { body.set_value(text); })
        .AsPost(kFormContentType)
        .Post();
    return parsed(body.get_future().get())["ips"]["logtrace"];
  }
};

TEST_F(LogUpload, ZipsUploadsAndTellsTheLogServerOnce) {
  look_up();
  folder_.write("plax_net_detect.log", "probe");
  folder_.write("private.txt", "not a log");
  const Json::Value trace = log_trace();
  const auto logs = UploadMng::GetInstance();
  ASSERT_TRUE(logs->RefreshLogUploadToken(json::compact(trace)));
  Json::Value incomplete = trace;
  incomplete["tokenInfo"].removeMember("bucket");
  EXPECT_FALSE(logs->RefreshLogUploadToken(json::compact(incomplete)));
  EXPECT_FALSE(logs->RefreshLogUploadToken(json::compact(trace).substr(1)));

  logs->UploadPendingLog();
  logs->UploadPendingLog();
  ASSERT_TRUE(logged("post log info cb true(200)"));
  const std::string cid = trace["cid"].asString();
  EXPECT_EQ(service_.http().requests(ObjectStorage::kLogAddressPath).at(0).target,
            "/plax/uploadSdkLog.action?cid=" + cid +
                "&uid=7&deviceid=a%26b&sdkLogUrl=http://logs.storage.plax.invalid/" + cid +
                "-7.zip");
  EXPECT_EQ(unzip(service_.storage().object("logs", cid + "-7.zip").value(), "-Z1"),
            "plax_net_detect.log\nplax_vchat.log\n");
  EXPECT_EQ(blocks().size(), 1u);
  EXPECT_FALSE(has_archive());
}

// The archive is uploaded from the descriptor that wrote it. What stands in its name's place by the
// time the upload starts is neither read nor removed.
TEST_F(LogUpload, TheArchiveIsReadAsWrittenWhateverTakesItsNameMeanwhile) {
  look_up();
  folder_.write("plax_net_detect.log", "probe");
  const TempFolder outside;
  const std::string key = outside.write("key", "secret key");
  const struct {
    const char* planted;
    std::function<void(const std::filesystem::path&)> plant;
  } cases[] = {
      {"link", [&](const auto& at) { std::filesystem::create_symlink(key, at); }},
      {"fifo", [](const auto& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.planted);
    const Json::Value trace = log_trace();
    std::filesystem::path archive;
    {
      std::promise<void> release;
      ASSERT_TRUE(ubrik::PostTask(thread_id::kLink,
                                  [held = release.get_future().share()] { held.wait(); }));
      UploadMng::GetInstance()->UploadLog(json::compact(trace));
      misc_thread_.Stop();  // Once the archive is made and handed to the held link thread.
      misc_thread_.StartWithLoop();
      for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
        if (entry.path().extension() == ".zip") archive = entry.path();
      }
      ASSERT_FALSE(archive.empty());
      std::filesystem::rename(archive, outside / "taken.zip");
      c.plant(archive);
      release.set_value();
    }
    ASSERT_TRUE(logged("upload log cb", 1 + (&c - cases)));
    const std::string cid = trace["cid"].asString();
    EXPECT_EQ(unzip(service_.storage().object("logs", cid + "-7.zip").value_or(""), "-Z1"),
              "plax_net_detect.log\nplax_vchat.log\n");
    EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(archive)));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(archive)));
    std::filesystem::remove(archive);
  }
  EXPECT_EQ(read_file(key), "secret key");
}

TEST_F(LogUpload, AnUnreachableLogServerIsTriedThreeTimes) {
  look_up();
  config().SetServerUrl(ServerKind::kUploadLog, "http://log.invalid/");
  UploadMng::GetInstance()->UploadLog(json::compact(log_trace()));
  ASSERT_TRUE(logged("post log info cb false", 3));
  drain_link_thread();
  HttpManager::GetInstance()->Shutdown();
  EXPECT_THAT(log(), Not(testing::ContainsRegex("(post log info cb.*){4}")));
}

TEST_F(LogUpload, NothingIsSentOnceClosing) {
  look_up();
  UploadMng::GetInstance()->set_closing(true);
  UploadMng::GetInstance()->UploadLog(json::compact(log_trace()));
  misc_thread_.Stop();
  link_thread_.Stop();
  EXPECT_TRUE(has_archive());
  EXPECT_THAT(log(), Not(testing::HasSubstr("Http upload start")));
}

}  // namespace
}  // namespace plax::test
