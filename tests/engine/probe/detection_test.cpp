// Detection tasks end to end: UDP probes against the stand-in's echo server over an impaired link,
// the system's ping against loopback, and a scripted ping for what loopback cannot show.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/probe/net_detect_session_thread.h"
#include "engine/probe/probe_packets.h"
#include "service/service.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// What the tasks report, in order.
class Reports {
 public:
  NetDetectCallback callback() {
    return [this](NetDetectResult result) {
      const std::lock_guard lock(mutex_);
      results_.push_back(std::move(result));
    };
  }
  std::vector<NetDetectResult> wait_for(size_t count,
                                        std::chrono::milliseconds limit = test::kPatience) {
    EXPECT_TRUE(test::wait_until([&] { return size() >= count; }, limit))
        << size() << " of " << count << " reports";
    const std::lock_guard lock(mutex_);
    return results_;
  }
  size_t size() {
    const std::lock_guard lock(mutex_);
    return results_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<NetDetectResult> results_;
};

class DetectionTest : public testing::Test {
 protected:
  DetectionTest() : path_(std::getenv("PATH") ? std::getenv("PATH") : "") {}
  ~DetectionTest() override { setenv("PATH", path_.c_str(), 1); }

  // Puts a ping of `script` (run by /bin/sh, with no PATH of its own) first on the PATH.
  void install_ping(const std::string& script) {
    const auto program = folder_.write("bin/ping", "#!/bin/sh\n" + script);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    setenv("PATH", ((folder_ / "bin").string() + ":" + path_).c_str(), 1);
  }
  // Every run of the scripted ping leaves its arguments here.
  std::string calls_file() const { return (folder_ / "calls").string(); }
  std::string calls() const { return test::read_file(calls_file()); }

  void add(uint64_t task_id, int type, std::string address, std::string proxy = "",
           int duration_ms = 0) {
    session_->add_task({{.task_id = task_id,
                         .task_type = type,
                         .address = std::move(address),
                         .proxy = std::move(proxy),
                         .duration_ms = duration_ms,
                         .rate_class = 4},
                        reports_.callback()});
  }

  const std::string path_;
  test::TempFolder folder_;
  EngineLogger log_;  // Never opened: the tools' lines go nowhere.
  Reports reports_;
  std::unique_ptr<NetDetectSessionThread> session_ = std::make_unique<NetDetectSessionThread>(log_);
};

TEST_F(DetectionTest, UdpTasksMeasureTheLink) {
  service::Options options;
  // 40 ms there and back; a fifth of the probes are lost on the way out.
  options.link.up = {.loss_percent = 20, .delay_ms = 20};
  options.link.down = {.delay_ms = 20};
  service::Service service(options);
  const std::string echo = service.detect().echo_address().to_string();

  const int types[] = {PLAX_DETECT_RELAY, PLAX_DETECT_RELAY_VIDEO, PLAX_DETECT_LIVE,
                       PLAX_DETECT_LIVE_VIDEO};
  for (const int type : types) add(type + 100, type, echo, "", 2000);
  const auto results = reports_.wait_for(4);
  ASSERT_EQ(results.size(), 4u);
  for (size_t i = 0; i < results.size(); ++i) {
    const NetDetectResult& result = results[i];
    SCOPED_TRACE(testing::Message() << "type " << types[i]);
    EXPECT_EQ(result.task_id, types[i] + 100u);
    EXPECT_EQ(result.code, PLAX_DETECT_DONE);
    EXPECT_EQ(result.info, "udp test callback");
    EXPECT_GE(result.rtt_min, 40);
    EXPECT_LE(result.rtt_min, result.rtt_avg);
    EXPECT_LE(result.rtt_avg, result.rtt_max);
    EXPECT_LT(result.rtt_avg, 90);
    EXPECT_LT(result.rtt_mdev, 30);
    if (types[i] == PLAX_DETECT_LIVE) {
      EXPECT_EQ(result.loss, 0);  // Its few probes tell nothing of loss.
    } else {
      EXPECT_GE(result.loss, 8);
      EXPECT_LE(result.loss, 32);
    }
  }
}

// A proxy forwards the datagram as it is, and the echo comes back from the proxy.
TEST_F(DetectionTest, ProbesGoThroughAProxy) {
  service::Service service;
  const std::string echo = service.detect().echo_address().to_string();
  add(1, PLAX_DETECT_RELAY, "127.0.0.1:9", echo, 1000);
  add(2, PLAX_DETECT_LIVE_VIDEO, "127.0.0.1:9", echo, 1000);
  for (const NetDetectResult& result : reports_.wait_for(2)) {
    EXPECT_EQ(result.code, PLAX_DETECT_DONE);
    EXPECT_EQ(result.loss, 0);
    EXPECT_LT(result.rtt_max, 1000);
  }
}

TEST_F(DetectionTest, SilenceIsTotalLoss) {
  Net::EventLoop loop;
  Net::UdpIO silent(loop);
  ASSERT_TRUE(silent.bind({"127.0.0.1", 0}));
  add(1, PLAX_DETECT_RELAY, silent.local_address().to_string(), "", 600);
  add(2, PLAX_DETECT_LIVE, silent.local_address().to_string(), "", 200);
  const auto results = reports_.wait_for(2);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].loss, 100);
  EXPECT_EQ(results[1].loss, 0);
  for (const NetDetectResult& result : results) {
    EXPECT_EQ(result.code, PLAX_DETECT_DONE);
    EXPECT_EQ(result.rtt_min, 60'000);
    EXPECT_EQ(result.rtt_avg, 0);
  }
}

// A server that answers only even probes, each twice, while a stranger answers the odd ones.
TEST_F(DetectionTest, RepeatedAndStrangeEchoesDoNotHideLoss) {
  std::unique_ptr<Net::UdpIO> server;
  std::unique_ptr<Net::UdpIO> stranger;
  BASE::EventLoopThread thread(
      "echo",
      [&](Net::EventLoop& loop) {
        server = std::make_unique<Net::UdpIO>(loop);
        stranger = std::make_unique<Net::UdpIO>(loop);
        server->set_receive_callback([&](const Net::InetAddress& from, ByteView datagram) {
          const auto probe = read_relay_echo(datagram);
          if (!probe) return;
          if (probe->seq % 2 == 1) {
            stranger->send_to(from, datagram);
          } else {
            server->send_to(from, datagram);
            server->send_to(from, datagram);
          }
        });
        ASSERT_TRUE(server->bind({"127.0.0.1", 0}) && stranger->bind({"127.0.0.1", 0}));
      },
      [&](Net::EventLoop&) {
        server.reset();
        stranger.reset();
      });
  ASSERT_TRUE(thread.start_loop());

  add(1, PLAX_DETECT_RELAY, server->local_address().to_string(), "", 1000);
  const auto results = reports_.wait_for(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_GE(results[0].loss, 45);  // 12 of 25, or 13 of 26
  EXPECT_LE(results[0].loss, 50);
}

TEST_F(DetectionTest, WhatIsNoAddressStartsNothing) {
  install_ping("echo \"$*\" >> " + calls_file() + "\n");
  struct Case {
    int type;
    std::string address;
    std::string proxy;
  };
  const Case refused[] = {
      {PLAX_DETECT_PING, "127.0.0.1; touch /tmp/x", ""},
      {PLAX_DETECT_PING, "127.0.0.1 -f", ""},
      {PLAX_DETECT_PING, "-f", ""},
      {PLAX_DETECT_PING, "-c 1 127.0.0.1", ""},
      {PLAX_DETECT_TRACEROUTE, "$(reboot)", ""},
      {PLAX_DETECT_TRACEROUTE, "`id`", ""},
      {PLAX_DETECT_TRACEROUTE, "localhost", ""},
      {PLAX_DETECT_PING, "", ""},
      {PLAX_DETECT_PING, "255.1.2.3", ""},
      {PLAX_DETECT_PING, "1.2.3.256", ""},
      {PLAX_DETECT_PING, "01.2.3.4", ""},
      {PLAX_DETECT_PING, "1.2.3.4:65536", ""},
      {PLAX_DETECT_PING, "1.2.3.4:", ""},
      {PLAX_DETECT_PING, "1.2.3.4:+80", ""},
      {PLAX_DETECT_PING, "1.2.3.4\n", ""},
      // A probe and its proxy need a port.
      {PLAX_DETECT_RELAY, "127.0.0.1", ""},
      {PLAX_DETECT_RELAY_VIDEO, "127.0.0.1", ""},
      {PLAX_DETECT_LIVE, "127.0.0.1", ""},
      {PLAX_DETECT_LIVE_VIDEO, "127.0.0.1", ""},
      {PLAX_DETECT_RELAY, "127.0.0.1:80", "127.0.0.1"},
      {PLAX_DETECT_LIVE, "127.0.0.1:80", "-1"},
      {3, "127.0.0.1", ""},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(testing::Message() << c.type << " '" << c.address << "' '" << c.proxy << "'");
    const size_t before = reports_.size();
    add(7, c.type, c.address, c.proxy);
    // Answered at once, before anything is queued.
    ASSERT_EQ(reports_.size(), before + 1);
    const NetDetectResult result = reports_.wait_for(before + 1).back();
    EXPECT_EQ(result.code, PLAX_DETECT_BAD_ADDRESS);
    EXPECT_EQ(result.task_id, 7u);
  }

  // The largest of each part passes, and ping gets the address without its port.
  add(8, PLAX_DETECT_PING, "254.255.255.255:65535");
  add(9, PLAX_DETECT_PING, "0.0.0.0:65529");
  EXPECT_EQ(reports_.wait_for(std::size(refused) + 2).back().code, PLAX_DETECT_DONE);
  EXPECT_EQ(calls(), "-n -c 10 -W 4 254.255.255.255\n-n -c 10 -W 4 0.0.0.0\n");
}

TEST_F(DetectionTest, QueuedTasksReportOnceEachInTurn) {
  install_ping("/bin/sleep 0.2\necho \"PING $5 ($5) 56(84) bytes of data.\"\n");
  service::Service service;
  const std::string echo = service.detect().echo_address().to_string();
  add(1, PLAX_DETECT_PING, "127.0.0.2");
  add(2, 3, "127.0.0.1:80");  // Passes the check, but no tool measures it.
  add(3, PLAX_DETECT_LIVE, echo, "", 300);
  add(4, 4, "127.0.0.1");
  add(5, PLAX_DETECT_RELAY, echo, "", 600);
  add(6, PLAX_DETECT_PING, "127.0.0.3");

  const auto results = reports_.wait_for(6);
  ASSERT_EQ(results.size(), 6u);
  const PLAXNetDetectCode codes[] = {PLAX_DETECT_DONE,     PLAX_DETECT_BAD_TYPE, PLAX_DETECT_DONE,
                                     PLAX_DETECT_BAD_TYPE, PLAX_DETECT_DONE,     PLAX_DETECT_DONE};
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].task_id, i + 1);
    EXPECT_EQ(results[i].code, codes[i]);
  }
  EXPECT_EQ(results[0].loss, 100);
  EXPECT_EQ(results[4].loss, 0);
  // Late echoes of the probes must not report again: the next probe's report is the next one.
  add(7, PLAX_DETECT_LIVE, echo, "", 300);
  const auto after = reports_.wait_for(7);
  ASSERT_EQ(after.size(), 7u);
  EXPECT_EQ(after[6].task_id, 7u);
  EXPECT_EQ(after[6].code, PLAX_DETECT_DONE);
  EXPECT_EQ(reports_.size(), 7u);
}

TEST_F(DetectionTest, PingOfLoopback) {
  add(1, PLAX_DETECT_PING, "127.0.0.1");
  const auto results = reports_.wait_for(1, 60s);
  ASSERT_EQ(results.size(), 1u);
  if (results[0].code == PLAX_DETECT_CANNOT_START) GTEST_SKIP() << "ping may not send here";
  EXPECT_EQ(results[0].code, PLAX_DETECT_DONE);
  EXPECT_EQ(results[0].loss, 0);
  EXPECT_GE(results[0].rtt_min, 1);
  EXPECT_LT(results[0].rtt_max, 100);
  EXPECT_THAT(results[0].info, HasSubstr("PING 127.0.0.1 (127.0.0.1)"));
  EXPECT_THAT(results[0].info, HasSubstr("10 received, 0% packet loss"));
}

// Two routers that let the time to live run out, then the target. iputils prints no time for a
// router, and the target's last hop is measured once more with the largest time to live.
TEST_F(DetectionTest, TracerouteListsTheHops) {
  install_ping(R"(while [ $# -gt 1 ]; do
  if [ "$1" = "-t" ]; then ttl=$2; fi
  shift
done
echo "$ttl" >> )" +
               calls_file() + R"(
echo "PING $1 ($1) 56(84) bytes of data."
if [ "$ttl" -lt 3 ]; then
  echo "From 10.0.0.$ttl icmp_seq=1 Time to live exceeded"
  echo
  echo "--- $1 ping statistics ---"
  echo "1 packets transmitted, 0 received, +1 errors, 100% packet loss, time 0ms"
else
  echo "64 bytes from $1: icmp_seq=1 ttl=61 time=17.3 ms"
  echo
  echo "--- $1 ping statistics ---"
  echo "1 packets transmitted, 1 received, 0% packet loss, time 0ms"
fi
)");
  add(1, PLAX_DETECT_TRACEROUTE, "192.0.2.7:4000");
  const auto results = reports_.wait_for(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].code, PLAX_DETECT_DONE);
  EXPECT_EQ(calls(), "1\n2\n3\n30\n");
  const std::string& hops = results[0].info;
  EXPECT_THAT(hops, HasSubstr("ttl = 1,ip = 10.0.0.1,rtt = "));
  EXPECT_THAT(hops, HasSubstr(",isSuccessful = 1,expandsinfo =PING 192.0.2.7 (192.0.2.7)"));
  EXPECT_THAT(hops, HasSubstr("ttl = 2,ip = 10.0.0.2,"));
  EXPECT_THAT(hops, HasSubstr("ttl = 3,ip = 192.0.2.7,rtt = 17,isSuccessful = 1,"));
  EXPECT_EQ(hops.find("ttl = 4"), hops.npos);
}

TEST_F(DetectionTest, PingThatCannotRunIsReported) {
  install_ping("echo 'ping: socket: Operation not permitted'\nexit 2\n");
  add(1, PLAX_DETECT_PING, "127.0.0.1");
  add(2, PLAX_DETECT_TRACEROUTE, "127.0.0.1");
  for (const NetDetectResult& result : reports_.wait_for(2))
    EXPECT_EQ(result.code, PLAX_DETECT_CANNOT_START);

  setenv("PATH", (folder_ / "nowhere").c_str(), 1);
  add(3, PLAX_DETECT_PING, "127.0.0.1");
  EXPECT_EQ(reports_.wait_for(3).back().code, PLAX_DETECT_CANNOT_START);
}

// The ping under way is ended and reaped, and its task says nothing more.
TEST_F(DetectionTest, CleanUpEndsTheRunningPing) {
  const std::string pid_file = (folder_ / "pid").string();
  install_ping("echo $$ > " + pid_file + "\nexec /bin/sleep 60\n");
  add(1, PLAX_DETECT_PING, "127.0.0.1");
  add(2, PLAX_DETECT_RELAY, "127.0.0.1:9", "", 600);
  ASSERT_TRUE(test::wait_until([&] { return test::read_file(pid_file).ends_with('\n'); }));
  const pid_t pid = std::stoi(test::read_file(pid_file));
  ASSERT_EQ(kill(pid, 0), 0);

  const auto start = std::chrono::steady_clock::now();
  session_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(kill(pid, 0), -1);  // Gone, not even a zombie.
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(reports_.size(), 0u);
}

}  // namespace
}  // namespace plax
