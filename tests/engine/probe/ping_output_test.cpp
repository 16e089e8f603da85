#include "engine/probe/ping_output.h"

#include <gtest/gtest.h>

#include <string>

namespace plax {
namespace {

std::string reply(int seq, const std::string& time, const std::string& ip = "10.0.0.9") {
  return "64 bytes from " + ip + ": icmp_seq=" + std::to_string(seq) + " ttl=55 time=" + time +
         " ms\n";
}

const std::string kHead = "PING 10.0.0.9 (10.0.0.9) 56(84) bytes of data.\n";

std::string summary(int received) {
  return "\n--- 10.0.0.9 ping statistics ---\n10 packets transmitted, " + std::to_string(received) +
         " received, " + std::to_string(100 - received * 10) + "% packet loss, time 9012ms\n";
}

TEST(PingOutputTest, TenRepliesGiveTheFigures) {
  std::string output = kHead;
  for (int i = 0; i < 10; ++i) output += reply(i + 1, std::to_string(20 + i) + ".4");
  output += summary(10) + "rtt min/avg/max/mdev = 20.4/24.9/29.4/2.872 ms\n";

  const NetDetectResult result = parse_ping_result(output);
  EXPECT_EQ(result.code, PLAX_DETECT_DONE);
  EXPECT_EQ(result.loss, 0);
  EXPECT_EQ(result.rtt_min, 20);
  EXPECT_EQ(result.rtt_max, 29);
  EXPECT_EQ(result.rtt_avg, 24);
  EXPECT_EQ(result.rtt_mdev, 6);
  EXPECT_EQ(result.info, output);
}

// Errors, duplicates and fractions of a millisecond, as iputils prints them.
TEST(PingOutputTest, OnlyFirstRepliesCount) {
  const std::string output =
      kHead + "From 10.0.0.1 icmp_seq=1 Destination Host Unreachable\n" + reply(2, "0.050") +
      "64 bytes from 10.0.0.9: icmp_seq=2 ttl=55 time=0.061 ms (DUP!)\n" + reply(3, "1.9") +
      "From 10.0.0.1 icmp_seq=4 Redirect Host\n" + reply(5, "3") + summary(3);
  const NetDetectResult result = parse_ping_result(output);
  EXPECT_EQ(result.loss, 70);
  EXPECT_EQ(result.rtt_min, 1);  // Under a millisecond counts as one.
  EXPECT_EQ(result.rtt_max, 3);
  EXPECT_EQ(result.rtt_avg, 1);
}

TEST(PingOutputTest, NoReplyIsTotalLoss) {
  for (const std::string& output :
       {kHead + summary(0), kHead + "From 10.0.0.1 icmp_seq=1 Destination Host Unreachable\n",
        std::string("ping: 10.0.0.9: Name or service not known\n"), std::string()}) {
    SCOPED_TRACE(output);
    const NetDetectResult result = parse_ping_result(output);
    EXPECT_EQ(result.code, PLAX_DETECT_DONE);
    EXPECT_EQ(result.loss, 100);
    EXPECT_EQ(result.rtt_avg, 0);
  }
}

TEST(PingOutputTest, HopAnswers) {
  struct Case {
    std::string output;
    std::string ip;
    bool answered;
    int reply_ms;
  };
  const std::string lost =
      "\n--- 10.0.0.9 ping statistics ---\n1 packets transmitted, 0 received, ";
  const Case cases[] = {
      {kHead + "From 10.0.0.1 icmp_seq=1 Time to live exceeded\n" + lost +
           "+1 errors, 100% packet loss, time 0ms\n",
       "10.0.0.1", true, 0},
      {kHead + reply(1, "12.7") + "\n1 packets transmitted, 1 received, 0% packet loss\n",
       "10.0.0.9", true, 12},
      // Nobody answered: the hop is the target itself, unanswered.
      {kHead + lost + "100% packet loss, time 0ms\n", "10.0.0.9", false, 0},
      {kHead + "From 10.0.0.1 icmp_seq=1 Destination Host Unreachable\n" + lost +
           "+1 errors, 100% packet loss\n",
       "10.0.0.1", false, 0},
      // A router named by host name and address.
      {kHead + "From gw.example.invalid (10.0.0.2) icmp_seq=1 Time to live exceeded\n", "10.0.0.2",
       true, 0},
      {"", "", false, 0},
      {"PING", "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const HopAnswer answer = parse_hop_answer(c.output);
    EXPECT_EQ(answer.ip, c.ip);
    EXPECT_EQ(answer.answered, c.answered);
    EXPECT_EQ(answer.reply_ms, c.reply_ms);
  }
}

}  // namespace
}  // namespace plax
