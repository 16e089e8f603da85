/*
 * Turns the program's arguments into a CommandLine. parse goes through them from left to right,
 * takes --help and --p2p alone and pairs any other flag with the argument after it. A pair is
 * offered to set_option and then to set_link, which return false for a name they do not know; when
 * both do, parse throws. Link flags are written through a pointer that --member moves, so their
 * position matters.
 */
#include "service/command_line.h"

#include <charconv>
#include <limits>
#include <stdexcept>

namespace plax::service {
namespace {

constexpr std::string_view kUsage =
    R"(plax-service: a local stand-in for the cloud service. A development tool, no part of the
library: it checks no credentials. It runs until it is interrupted.

  --settings-out FILE  write the server-settings JSON there instead of printing it
  --bind ADDRESS       the IPv4 address to serve on (127.0.0.1)
  --http-port PORT     (a free one)
  --relay-port PORT    the first of the relay's UDP ports (free ones)
  --relays COUNT       how many relay addresses clients are given (1)
  --mask BYTE          the signalling mask, 0 to 255
  --p2p                let two-party calls go direct, which bypasses the links below
  --max-members COUNT  the relay refuses logins beyond this many members in all (1024)
  --two-party-members COUNT  and beyond this many in a two-party channel (2)

The link between each member and the relay. A flag sets both directions; as --up-loss or
--down-loss, and so on, it sets the one towards the relay or the one towards the member.

  --loss PERCENT
  --burst MS           losses come as outages of this length, taking the loss's share of the time
  --delay MS
  --jitter MS          up to this much more delay; the order is kept
  --reorder PERCENT    datagrams that are held back by 30 ms
  --rate KBPS          0 for no limit
  --queue MS           how long a datagram may wait for the rate limit (300)
  --member UID         the link flags that follow are for this member, on top of those before
                       the first --member
  --seed NUMBER        of the links' random numbers (1)
)";

constexpr int kMaxTimeMs = 60'000;
constexpr int kMaxRelays = 64;

// A flag's name, dashes included, and the text of its value, both as views into the caller's
// arguments.
struct Flag {
  template <typename Number>
  Number number(Number least = 0, Number most = std::numeric_limits<Number>::max()) const {
    Number result{};
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), result);
    // from_chars stops at the first character it cannot use, so the check of end refuses "12x".
    // The range test is negated as a whole to refuse NaN too, for which both comparisons are
    // false.
    if (error != std::errc() || end != value.data() + value.size() ||
        !(result >= least && result <= most)) {
      throw std::invalid_argument("bad value for " + std::string(name) + ": " + std::string(value));
    }
    return result;
  }

  std::string_view name;
  std::string_view value;
};

// Takes the name without its dashes and direction. False means only that the name is unknown; a
// bad value throws from number.
bool set_impairment(std::string_view what, const Flag& flag, Impairment& impairment) {
  if (what == "loss") {
    impairment.loss_percent = flag.number<double>(0, 100);
  } else if (what == "burst") {
    impairment.burst_ms = flag.number<int>(0, kMaxTimeMs);
  } else if (what == "delay") {
    impairment.delay_ms = flag.number<int>(0, kMaxTimeMs);
  } else if (what == "jitter") {
    impairment.jitter_ms = flag.number<int>(0, kMaxTimeMs);
  } else if (what == "reorder") {
    impairment.reorder_percent = flag.number<double>(0, 100);
  } else if (what == "rate") {
    impairment.rate_kbps = flag.number<int>();
  } else if (what == "queue") {
    impairment.queue_ms = flag.number<int>(0, kMaxTimeMs);
  } else {
    return false;
  }
  return true;
}

bool set_link(const Flag& flag, LinkSettings& link) {
  const auto set = [&](std::string_view prefix, Impairment& impairment) {
    return flag.name.starts_with(prefix) &&
           set_impairment(flag.name.substr(prefix.size()), flag, impairment);
  };
  // "--loss" fails the first two prefixes and is then set for both directions. An unknown
  // "--up-foo" also reaches the last line, where the remaining "up-foo" matches no name.
  return set("--up-", link.up) || set("--down-", link.down) ||
         (set("--", link.up) && set("--", link.down));
}

// Handles the flags that concern the service as a whole, so a --member before them makes no
// difference.
bool set_option(const Flag& flag, CommandLine& line) {
  Options& options = line.options;
  if (flag.name == "--settings-out") {
    line.settings_path = flag.value;
  } else if (flag.name == "--bind") {
    options.host = flag.value;
  } else if (flag.name == "--http-port") {
    options.http_port = flag.number<uint16_t>();
  } else if (flag.name == "--relay-port") {
    options.relay_port = flag.number<uint16_t>();
  } else if (flag.name == "--relays") {
    options.relay_count = flag.number<int>(1, kMaxRelays);
  } else if (flag.name == "--mask") {
    // The type sets the upper limit: 256 does not fit into uint8_t and is refused, as 65536 is for
    // the ports.
    options.signalling_mask = flag.number<uint8_t>();
  } else if (flag.name == "--max-members") {
    options.max_members = flag.number<size_t>(1);
  } else if (flag.name == "--two-party-members") {
    options.two_party_members = flag.number<size_t>(1);
  } else if (flag.name == "--seed") {
    options.seed = flag.number<uint64_t>();
  } else {
    return false;
  }
  return true;
}

}  // namespace

CommandLine CommandLine::parse(std::span<const std::string_view> arguments) {
  CommandLine line;
  Options& options = line.options;
  // Until the first --member, link flags change the settings that all members share.
  LinkSettings* link = &options.link;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--help") {
      line.wants_help = true;
      continue;
    }
    if (arguments[i] == "--p2p") {
      options.p2p = true;
      continue;
    }
    if (i + 1 == arguments.size()) {
      throw std::invalid_argument("unknown flag or missing value: " + std::string(arguments[i]));
    }
    // The next argument is taken as the value even if it looks like a flag: "--seed --p2p" fails
    // as a bad value for --seed.
    const Flag flag{arguments[i], arguments[i + 1]};
    ++i;
    if (flag.name == "--member") {
      // A new member starts from a copy of the shared link, which no longer changes once the
      // pointer has left it; a uid named again continues its earlier entry. With "--loss 5
      // --member 7 --delay 20", member 7 has both the loss and the delay, the others only the
      // loss. The pointer stays valid because a map does not move its entries.
      link = &options.member_links.try_emplace(flag.number<uint64_t>(), options.link).first->second;
    } else if (!set_option(flag, line) && !set_link(flag, *link)) {
      throw std::invalid_argument("unknown flag: " + std::string(flag.name));
    }
  }
  return line;
}

std::string_view CommandLine::usage() {
  return kUsage;
}

}  // namespace plax::service
