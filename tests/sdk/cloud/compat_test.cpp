#include "cloud_fixture.h"
#include "sdk/cloud/compat_manager.h"
#include "support/planted_folder.h"
#include "support/simulated_clock.h"

namespace plax::test {
namespace {

using namespace std::chrono_literals;
using service::CompatService;

constexpr char kDocument[] =
    R"({"default":{"common":{"arq.mode":1}},"extra":{"common":{"arq.mode":0}}})";

TEST(CompatKeys, GroupsOverrideCommonInNameOrderAndTypesMustMatch) {
  const char* text =
      R"({"default":{"b":{"arq.mode":5.0},"a":{"arq.mode":4,"bwe.mode":"0","live.hd.audio.60ms":1},
      "common":{"arq.mode":3,"video.avsync.mode":0},"":{"bwe.mode":9},"list":[1]},"extra":{"common":{}}})";
  EXPECT_EQ(CompatKeyTable::FromDocument(text, true),
            (CompatKeyTable{.arq_mode = 5, .video_avsync_mode = 0}));
  for (const std::string& odd : kOddAnswers) {
    EXPECT_EQ(CompatKeyTable::FromDocument(odd, true), CompatKeyTable());
    EXPECT_EQ(CompatKeyTable::FromDocument(R"({"default":)" + odd + "}", true), CompatKeyTable());
  }
}

class Compat : public CloudFixture {
 protected:
  void init(CompatMng& manager, ubrik::TimeDelta delay) {
    manager.Init({.sdk_version = "4.9.0", .os = "Linux-6.1", .manufacturer = "A B", .model = "C"},
                 folder_ / "", delay);
  }

  SimulatedClock clock_;
  CompatMng compat_;
};

TEST_F(Compat, FetchesCachesAndRevalidates) {
  service_.compat().set_document(kDocument);
  init(compat_, 0ms);
  ASSERT_TRUE(logged("request compat cb true-200"));
  EXPECT_EQ(service_.http().requests().at(0).target,
            "/cc/plax/"
            "v2?clientType=4&sdkVersion=4.9.0&os=Linux%2D6%2E1&client=4&device=A%20BC&appKey=APP%"
            "26KEY-secret");
  EXPECT_EQ(compat_.GetCompatId(), "4#A BC#Linux-6.1");

  CompatMng next_run;
  init(next_run, 1h);
  EXPECT_EQ(next_run.KeysForCall(false).arq_mode, 1);

  EXPECT_FALSE(compat_.CheckRefresh());
  clock_.advance_ms(900'001);
  EXPECT_FALSE(compat_.CheckRefresh());
  EXPECT_EQ(compat_.KeysForCall(true).arq_mode, 0);
  EXPECT_TRUE(compat_.CheckRefresh());
  ASSERT_TRUE(logged("request compat cb same etag"));
  EXPECT_EQ(service_.http().requests().at(1).header("ETag").size(), 32u);
  EXPECT_FALSE(compat_.CheckRefresh());

  compat_.KeysForCall(false);
  service_.compat().set_document("{}");
  clock_.advance_ms(86'400'001);
  EXPECT_TRUE(compat_.CheckRefresh());
  ASSERT_TRUE(logged("request compat cb true-200", 2));
  EXPECT_EQ(read_file(folder_ / "compat_data"), "{}");
}

TEST_F(Compat, ADamagedCacheGivesDefaultsAndIsReplaced) {
  folder_.write("compat_data", std::string("{\"default\":\0\xFF", 13));
  service_.compat().set_document(kDocument);
  init(compat_, 1h);
  EXPECT_EQ(compat_.KeysForCall(true), CompatKeyTable());
  compat_.CheckRefresh();
  ASSERT_TRUE(logged("request compat cb true-200"));
  EXPECT_EQ(read_file(folder_ / "compat_data"), kDocument);
}

TEST_F(Compat, BadAnswersChangeNothing) {
  folder_.write("compat_data", kDocument);
  init(compat_, 1h);
  size_t answers = 0;
  const auto ask = [&](int status, const std::string& body) {
    answer(CompatService::kPath, status, body);
    EXPECT_TRUE(compat_.CheckRefresh());
    EXPECT_TRUE(logged("request compat cb", ++answers));
  };
  ask(500, "{}");
  for (const std::string& odd : kOddAnswers) ask(200, odd);
  EXPECT_EQ(compat_.GetCompatText(), kDocument);
  EXPECT_EQ(read_file(folder_ / "compat_data"), kDocument);
}

// Every call start checks for a refresh; while no answer has been accepted, only the first one
// asks, until the service answers.
TEST_F(Compat, StartsAskForOneRefreshUntilItIsAnswered) {
  stall(CompatService::kPath);
  init(compat_, 1h);
  EXPECT_TRUE(compat_.CheckRefresh());
  for (int start = 0; start < 100; ++start) EXPECT_FALSE(compat_.CheckRefresh());
  ASSERT_TRUE(wait_until([&] { return service_.http().requests().size() == 1; }));

  answer(CompatService::kPath, 500, "{}");
  init(compat_, 1h);  // A clean-up cut the stalled request off; none is on its way.
  EXPECT_TRUE(compat_.CheckRefresh());
  ASSERT_TRUE(logged("request compat cb"));
  EXPECT_TRUE(compat_.CheckRefresh());  // Answered, though not accepted: due again.
}

// A link or a FIFO in the cache's place is neither read (a FIFO would hold up the start-up) nor
// written through, and stays; the fetched document is still used.
TEST_F(Compat, TheCacheIsOnlyARegularFileOfTheDataFolder) {
  service_.compat().set_document(kDocument);
  size_t answers = 0;
  for (const Planted kind : kEveryPlant) {
    SCOPED_TRACE(name_of(kind));
    const PlantedFolder planted;
    planted.plant("compat_data", kind);
    CompatMng compat;
    auto init_done = std::async(
        std::launch::async, [&] { compat.Init({.sdk_version = "4.9.0"}, planted.folder(), 1h); });
    ASSERT_EQ(init_done.wait_for(5s), std::future_status::ready) << "the start-up waits";
    EXPECT_EQ(compat.GetCompatText(), "");
    // Fetched only now, so that the document cannot have come before the cache was looked at.
    ASSERT_TRUE(compat.CheckRefresh());
    ASSERT_TRUE(logged("request compat cb true-200", ++answers));
    EXPECT_EQ(compat.GetCompatText(), kDocument);
    EXPECT_TRUE(planted.still_planted("compat_data", kind));
    EXPECT_TRUE(planted.outside_unchanged());
  }
}

}  // namespace
}  // namespace plax::test
