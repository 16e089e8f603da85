// The service over real sockets, in process and as a program.
#include "service/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>

#include "base/clock.h"
#include "base/json.h"
#include "service/command_line.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/wait.h"

namespace plax::service {
namespace {

using test::wait_until;
using testing::HasSubstr;

// The id that the service gives to the first channel name it is asked for, so a client can use it
// in its headers without reading it from the answer.
constexpr uint64_t kChannel = 1001;

// The checksum is the MD5 of "key.7.100".
const std::string kQuery =
    "?uid=7&secureType=2&appkey=key&curtime=100&checksum=f31ac70554df6a771aecda663d8104cd&"
    "channelName=";

// Returns the parsed answer, the bare HTTP status if the body is not JSON, or null if there was no
// response at all. So a test can compare the result with 404 as well as with a field.
Json::Value post(const std::string& url) {
  // sizeof counts the closing zero, so the search starts at index 8, one character into the host,
  // and finds the slash that begins the path.
  const size_t path = url.find('/', sizeof "http://");
  httplib::Client client(url.substr(0, path));
  // The path goes out as written, so the "%26" that a test has already encoded reaches the service
  // in that form.
  client.set_url_encode(false);
  const auto response =
      client.Post(url.substr(path), "", "application/x-www-form-urlencoded;charset=utf-8");
  return response ? json::parse(response->body).value_or(response->status) : Json::Value();
}

// One side of a two-party call.
class UdpClient {
 public:
  // Port 0 lets the system pick a free port. The callback runs inside run_ready(), so datagrams
  // are collected only while receive() is waiting.
  UdpClient(uint64_t uid, const Net::InetAddress& relay) : uid_(uid), relay_(relay) {
    socket_.set_receive_callback([this](const Net::InetAddress& from, ByteView datagram) {
      inbox_.push_back(Incoming::parse(0, from, datagram, now_us()).value());
    });
    EXPECT_TRUE(socket_.bind({"127.0.0.1", 0}));
  }

  void send_raw(ByteView datagram) { socket_.send_to(relay_, datagram); }
  void send(Command command, const PPN::Marshallable& body) {
    send_raw(wire::make_datagram(SUPER_HEADER(command, uid_, relay_.to_key(), kChannel), body));
  }

  // Returns the oldest datagram and leaves the others for later calls, so arrival order can be
  // checked. If nothing comes in time, the expectation fails and at(0) then throws, which ends the
  // test.
  Incoming receive() {
    EXPECT_TRUE(wait_until([this] {
      loop_.run_ready();
      return !inbox_.empty();
    }));
    Incoming first = inbox_.at(0);
    inbox_.erase(inbox_.begin());
    EXPECT_EQ(first.source, relay_);
    return first;
  }

  TurnRes log_in() {
    send(Command::kTurnReq, TurnReq_1());
    return receive().read<TurnRes>();
  }

  // The notices as "key=value".
  std::string refresh() {
    send(Command::kTurnRefresh, TurnRefresh());
    const Incoming answer = receive();
    EXPECT_EQ(answer.header.command, Command::kTurnRefresh);
    const auto props = answer.read<TurnRefresh>().props;
    std::string text;
    for (const auto& [key, value] : props.entries) text.append(key).append("=").append(value);
    return text;
  }

 private:
  uint64_t uid_;
  Net::InetAddress relay_;
  Net::EventLoop loop_;
  std::vector<Incoming> inbox_;
  // Declared after loop_ and inbox_: it is built on the loop and its callback fills the inbox, so
  // it must be created last and destroyed first.
  Net::UdpIO socket_{loop_};
};

TEST(Service, AnswersTheChannelRequest) {
  Service service({.relay_count = 2});
  const std::string url = service.settings()["plax_server"].asString();
  EXPECT_EQ(json::compact(post(url + kQuery + "a%26b")),
            R"({"cid":1001,"code":200,"ips":{"turnaddrs":[[")" +
                service.relay().address(0).to_string() + R"("],[")" +
                service.relay().address(1).to_string() + R"("]]},"token":"token-1001"})");
  EXPECT_EQ(post(url + kQuery + "other")["cid"], 1002);
  // The name is decoded before it is looked up, so "a%26b" and "a&b" are one channel and keep the
  // id 1001.
  EXPECT_EQ(service.channels().channel_id("a&b"), 1001u);

  EXPECT_EQ(post(url + kQuery)["code"], ChannelService::kBadRequest);
  // The same wrong checksum is refused with secureType 2 and accepted with 1, so the type decides
  // whether it is checked at all.
  const std::string own_checksum = url + "?uid=7&channelName=a&checksum=x&secureType=";
  EXPECT_EQ(post(own_checksum + "2")["code"], ChannelService::kBadChecksum);
  EXPECT_EQ(post(own_checksum + "1")["code"], 200);
  // The edit is applied to the finished answer, so it can override even the code of a request that
  // succeeded.
  service.channels().edit_answers([](const auto&, Json::Value& answer) { answer["code"] = 417; });
  EXPECT_EQ(post(own_checksum + "1")["code"], 417);
}

TEST(HttpServer, RoutesByLongestPrefixAndRecords) {
  HttpServer server("127.0.0.1", 0);
  server.serve("/a", [](const HttpRequest&) { return HttpResponse::json("short"); });
  server.serve("/a/b", [](const HttpRequest& in) { return HttpResponse::json(in.param("q")); });
  server.serve("/bad", [](const HttpRequest&) -> HttpResponse { throw std::runtime_error("x"); });
  EXPECT_EQ(post(server.url("/a/c")), "short");
  // Both "/a" and "/a/b" match this path, and the longer one must win.
  EXPECT_EQ(post(server.url("/a/b/c?q=long")), "long");
  EXPECT_EQ(post(server.url("/bad")), 500);
  EXPECT_EQ(post(server.url("/" + std::string(8000, 'x'))), 404);
  // Requests are recorded by prefix, so "/a" also lists the one that the handler of "/a/b"
  // answered.
  ASSERT_EQ(server.requests("/a").size(), 2u);
  EXPECT_THAT(server.requests("/a")[1].header("Content-Type"), HasSubstr("urlencoded"));
  EXPECT_THROW(HttpServer("127.0.0.1", server.port()), std::runtime_error);
}

TEST(Service, ControlsReachTheMembers) {
  Service service;
  Relay& relay = service.relay();
  UdpClient a(1, relay.address()), b(2, relay.address());
  // Datagrams of 0 to 63 bytes that make no valid request. They must go unanswered, or the login
  // below would take such an answer for its own.
  for (size_t size = 0; size < 64; ++size) a.send_raw(Bytes(size, static_cast<uint8_t>(size)));

  relay.refuse_logins(109);
  EXPECT_EQ(a.log_in().code, 109u);
  // Setting the code back to 200 lifts the refusal.
  relay.refuse_logins(200);
  relay.set_login_property("audiored", "0");
  EXPECT_EQ(a.log_in().props.get("audiored"), "0");
  const uint64_t public_key = b.log_in().public_addr_key;
  EXPECT_EQ(public_key, relay.member(2).value().source.to_key());
  EXPECT_EQ(a.refresh(), "");

  const Net::InetAddress moved("10.1.2.3:4");
  relay.request_relogin(1);
  relay.change_public_address(2, moved);
  EXPECT_EQ(a.refresh(), "relogin_notify=1");
  EXPECT_EQ(b.refresh(), "newpubip=" + std::to_string(moved.to_key()));
  // A new login settles the pending notice. For b, the login answer already carries the changed
  // address, so the refreshes that follow have nothing left to report.
  a.log_in();
  EXPECT_EQ(b.log_in().public_addr_key, moved.to_key());
  EXPECT_EQ(a.refresh() + b.refresh(), "");

  relay.kick(1);
  a.send(Command::kAudio, TurnData());
  EXPECT_EQ(a.refresh(), "close_status=2");
  // refresh() expects its answer to be the next datagram, so audio forwarded from the kicked
  // member would fail the check of the command.
  EXPECT_EQ(b.refresh(), "") << "and no audio came before it";
  relay.close_channel(kChannel);
  EXPECT_EQ(b.refresh(), "close_status=1");
}

TEST(Service, ASilentAddressRecordsButDoesNothing) {
  Service service({.relay_count = 2});
  Relay& relay = service.relay();
  relay.start_recording();
  relay.set_address_silent(0, true);
  UdpClient a(1, relay.address(0)), b(2, relay.address(1));
  a.send(Command::kTurnReq, TurnReq_1());
  EXPECT_EQ(b.log_in().code, 200u);
  // The wait is needed because a's request gets no answer to wait for. Both requests are recorded,
  // but the silent address creates no member.
  ASSERT_TRUE(wait_until([&] { return relay.recorded(Command::kTurnReq).size() == 2; }));
  EXPECT_FALSE(relay.member(1));
  relay.set_silent(false);
  EXPECT_EQ(a.log_in().code, 200u);
}

TEST(Service, LinksAreImpairedPerMemberAndDirectionWhileRunning) {
  Service service;
  Relay& relay = service.relay();
  UdpClient a(1, relay.address()), b(2, relay.address());
  a.log_in();
  b.log_in();

  relay.set_link(2, {.down = {.loss_percent = 100}});
  a.send(Command::kAudio, TurnData(Bytes{1}));
  // The counter shows that the datagram came as far as member 2's downlink and was dropped there.
  // Without the wait, the settings below could change before it arrived.
  ASSERT_TRUE(wait_until([&] { return relay.traffic(2).down.dropped == 1; }));
  b.send(Command::kAudio, TurnData(Bytes{2}));
  EXPECT_EQ(a.receive().read<TurnData>().data, Bytes{2});

  // The delays of all stages add up: 20 ms up for a, 10 up and 10 down at the address, and 30 down
  // for b make 70 ms, plus up to 10 ms of jitter. b's new setting also ends its total loss.
  relay.set_common_link({.up = {.delay_ms = 20, .jitter_ms = 10}});
  relay.set_link(2, {.down = {.delay_ms = 30}});
  relay.set_address_link(0, LinkSettings::both_ways({.delay_ms = 10}));
  const int64_t sent_us = now_us();
  for (uint8_t i = 10; i < 30; ++i) a.send(Command::kAudio, TurnData(Bytes{i}));
  for (uint8_t i = 10; i < 30; ++i) {
    const Incoming packet = b.receive();
    // The datagrams must come in the order sent, although the jitter gives them different delays.
    EXPECT_EQ(packet.read<TurnData>().data, Bytes{i});
    EXPECT_GE(packet.time_us - sent_us, 70'000);
  }
}

TEST(CommandLine, SetsLinksByDirectionAndMember) {
  using Arguments = std::vector<std::string_view>;
  const Options options =
      CommandLine::parse(Arguments{"--loss", "2.5", "--up-delay", "40", "--p2p", "--member", "7",
                                   "--down-rate", "500", "--relays", "3"})
          .options;
  EXPECT_TRUE(options.p2p && options.relay_count == 3);
  EXPECT_TRUE(options.link.up.loss_percent == 2.5 && options.link.down.loss_percent == 2.5);
  EXPECT_TRUE(options.link.up.delay_ms == 40 && options.link.down.delay_ms == 0);
  // The member's link starts as a copy of the common one, hence the 40 ms up, and an option after
  // "--member" changes just that copy, hence no rate in the common link. "--relays" is not a link
  // option and still applies to the whole service.
  const LinkSettings& member = options.member_links.at(7);
  EXPECT_TRUE(member.down.rate_kbps == 500 && member.up.rate_kbps == 0 && member.up.delay_ms == 40);
  EXPECT_EQ(options.link.down.rate_kbps, 0);

  // Covers a missing value, values out of range, "nan", a number with trailing text, and a
  // direction on an option that takes none.
  for (const Arguments& bad : std::vector<Arguments>{{"--loss"},
                                                     {"--loss", "101"},
                                                     {"--loss", "nan"},
                                                     {"--delay", "-1"},
                                                     {"--delay", "5ms"},
                                                     {"--mask", "256"},
                                                     {"--up-seed", "1"}}) {
    EXPECT_THROW(CommandLine::parse(bad), std::invalid_argument) << bad.back();
  }
}

TEST(ServiceProgram, WritesItsSettingsAndServesUntilInterrupted) {
  const std::string program = test::built_program("plax-service");
  const test::TempFolder folder;
  const auto path = folder / "server.json";
  test::ChildProcess child({program, "--settings-out", path, "--mask", "9"});
  // The settings file tells that the program has started; its output is shown if the file never
  // appears.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(path); })) << child.output();

  const Json::Value settings = json::parse(test::read_file(path)).value();
  EXPECT_EQ(settings["signalling_mask"], 9);
  EXPECT_THAT(settings["relay_public_key"].asString(), HasSubstr("BEGIN PUBLIC KEY"));
  const Json::Value channel = post(settings["plax_server"].asString() + kQuery + "room");
  const Net::InetAddress relay(channel["ips"]["turnaddrs"][0][0].asString());
  EXPECT_EQ(relay.get_ip(), "127.0.0.1");
  EXPECT_EQ(UdpClient(7, relay).log_in().code, 200u);
  // An interrupt is the normal way to stop, so it must end with code 0. A bad command line gives
  // 2, and a start that fails, on the bind address or the settings file, gives 1.
  child.send_signal(SIGINT);
  EXPECT_EQ(child.wait(), 0);

  EXPECT_EQ(test::run({program, "--what"}).exit_code, 2);
  EXPECT_EQ(test::run({program, "--bind", "localhost"}).exit_code, 1);
  EXPECT_EQ(test::run({program, "--settings-out", folder / "missing" / "x"}).exit_code, 1);
}

}  // namespace
}  // namespace plax::service
