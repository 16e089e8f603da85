#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "base/singleton.h"
#include "base/thread/framework_thread.h"
#include "base/weak_callback.h"
#include "support/wait.h"

namespace ubrik {
namespace {

std::string g_events;

template <char Name>
struct Traced : Singleton<Traced<Name>> {
  ~Traced() {
    g_events += Name;
    if constexpr (Name == 'b') Traced<'c'>::GetInstance();
  }
  int value = 0;
};

TEST(Singleton, ReleasedNewestFirstAndMadeAnew) {
  {
    AtExitManager at_exit;
    Traced<'a'>::GetInstance()->value = 1;
    Traced<'b'>::GetInstance();
    EXPECT_EQ(Traced<'a'>::GetInstance()->value, 1);
  }
  EXPECT_EQ(g_events, "bca");
  EXPECT_FALSE(Traced<'a'>::GetExistingInstance());
  EXPECT_EQ(Traced<'a'>::GetInstance()->value, 0);
}

TEST(Singleton, RacingFirstUsesShareOneInstanceAndAThrowIsRetried) {
  static std::atomic<int> attempts = 0;
  struct Flaky {
    Flaky() {
      if (++attempts == 1) throw std::runtime_error("first");
    }
  };
  AtExitManager at_exit;
  EXPECT_THROW(Singleton<Flaky>::GetInstance(), std::runtime_error);
  std::vector<std::future<std::shared_ptr<Flaky>>> uses(8);
  for (auto& use : uses) use = std::async(std::launch::async, Singleton<Flaky>::GetInstance);
  for (auto& use : uses) EXPECT_EQ(use.get(), Singleton<Flaky>::GetInstance());
  EXPECT_EQ(attempts, 2);
}

TEST(SingletonDeathTest, ExitWithoutCleanUpDestroysNothing) {
  struct Manager {
    ~Manager() { std::abort(); }
    plax::WorkThread thread{40, "busy"};
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Singleton<Manager>::GetInstance()->thread.StartWithLoop();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

struct Owner : SupportWeakCallback {
  ~Owner() override { RevokeWeakCallbacks(); }
  int Add(int a, int b) const { return *base + a + b; }
  std::unique_ptr<int> base = std::make_unique<int>(100);
};

TEST(WeakCallback, BindsArgumentsAndGivesZeroAfterItsOwner) {
  auto owner = std::make_unique<Owner>();
  const std::function<int(int)> add = MakeWeakMethodCallback(owner.get(), &Owner::Add, 20);
  EXPECT_EQ(add(3), 123);
  owner.reset();
  EXPECT_EQ(add(3), 0);
}

TEST(WeakCallback, CancelEndsOnlyEarlierCallbacks) {
  WeakCallbackFlag flag;
  const auto before = flag.MakeWeakClosure([] { return 1; });
  EXPECT_TRUE(flag.HasUsed());
  flag.Cancel();
  EXPECT_FALSE(flag.HasUsed());
  EXPECT_EQ(flag.MakeWeakClosure([] { return 1; })(), 1);
  EXPECT_EQ(before(), 0);
}

TEST(WeakCallback, OwnerOutlivesACallOnAnotherThread) {
  auto owner = std::make_unique<Owner>();
  const WeakFlag flag = owner->GetWeakFlag();
  std::promise<void> entered;
  std::atomic<int> result = 0;
  const std::jthread caller(owner->MakeWeakClosure([&, raw = owner.get()] {
    entered.set_value();
    EXPECT_TRUE(plax::test::wait_until([&] { return flag.expired(); }));
    result = raw->Add(1, 2);
  }));
  entered.get_future().wait();
  owner.reset();
  EXPECT_EQ(result, 103);
}

TEST(WeakCallback, MayDestroyItsOwnOwner) {
  auto owner = std::make_unique<Owner>();
  owner->MakeWeakClosure([&] { owner.reset(); })();
  EXPECT_FALSE(owner);
}

}  // namespace
}  // namespace ubrik
