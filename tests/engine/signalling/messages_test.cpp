/*
 * Checks signalling from the single message up to whole stream lists. Messages are read from JSON
 * by from_json and compared as exact text and exact bytes; the command channel is then checked for
 * how it frames, masks, refuses and logs them on top of KCP. The functions that compare an old
 * list with a new one are tested on small written-out cases and then, on random lists, against a
 * slow reference in by_the_letter. For that, ssrcs and describe turn results into values that are
 * easy to compare.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/engine_log.h"
#include "base/json.h"
#include "base/log_throttle.h"
#include "engine/signalling/command_channel.h"
#include "engine/signalling/list_changes.h"
#include "engine/signalling/own_stream_lists.h"
#include "engine/signalling/signalling_messages.h"
#include "support/hex.h"
#include "support/simulated_clock.h"
#include "support/temp_folder.h"

namespace plax {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Takes the bare body, without the envelope that names the command. FromJson throws on a body it
// can't accept, which the tests of bad input rely on.
template <typename Message>
Message from_json(std::string_view body) {
  Message message;
  message.FromJson(json::parse(body).value());
  return message;
}

// Both forms of a message: the text survives a round trip, and so do the bytes.
template <typename Message>
void expect_forms(const std::string& name, const std::string& body, std::string_view hex) {
  const auto message = from_json<Message>(body);
  // The body is compared as text, so callers must write it just as it is produced: keys in
  // alphabetical order and no spaces.
  EXPECT_EQ(message.ToJsonString(), R"({"body":)" + body + R"(,"cmd":")" + name + "\"}\n");
  const Bytes bytes = PPN::serialize(message);
  EXPECT_EQ(test::to_hex(bytes), test::to_hex(test::from_hex(hex)));

  Message read;
  PPN::Unpack whole(bytes);
  read.unmarshal(whole);
  // The bytes are compared rather than the text because the binary form leaves fields out: minBr
  // of a published stream and maxBw of a subscription are not in it.
  EXPECT_EQ(PPN::serialize(read), bytes);
  // Every message here ends with its four-byte seq, so losing one byte cuts that last field short.
  PPN::Unpack cut(ByteView(bytes).first(bytes.size() - 1));
  EXPECT_THROW(read.unmarshal(cut), PPN::UnpackError);
}

TEST(SignallingMessages, HaveTheirExactTextsAndBytes) {
  // The uid is 2^64 - 2, which a signed 64-bit number could not hold. In the bytes, counts and
  // string lengths take two bytes and maxFps takes one.
  expect_forms<PlaxPublishMsg>(
      "Publish",
      R"({"pubList":[{"streams":[{"maxBr":2,"maxFps":3,"maxFs":4,"minBr":5,"name":"ab","ssrc":6}],)"
      R"("uid":18446744073709551614}],"seq":7})",
      "0100 0100 06000000 0200 6162 04000000 0200 03 feffffffffffffff 07000000");
  expect_forms<PlaxPublishResMsg>("PublishRes", R"({"code":1,"msg":"a","seq":2})",
                                  "01000000 0100 61 02000000");
  expect_forms<PlaxSubscribeMsg>(
      "Subscribe",
      R"({"seq":9,"streams":[{"maxBr":2,"maxBw":800,"maxFps":3,"maxFs":4,"srcId":5,"ssrc":6,)"
      R"("subId":7,"subType":1}],"subAudio":true})",
      "01 0100 01 06000000 07 05 04000000 0200 03 09000000");
  // An empty list is written as null in the text and as a count of 0 in the bytes.
  expect_forms<PlaxSubscribeMsg>("Subscribe", R"({"seq":0,"streams":null,"subAudio":false})",
                                 "00 0000 00000000");
  expect_forms<PlaxSubscribeResMsg>(
      "SubscribeRes",
      R"({"audioState":true,"code":3,"seq":4,"warning":[{"msg":"a","ssrc":5,"state":101,)"
      R"("subId":6}]})",
      "03000000 01 0100 65 0100 61 06 05000000 04000000");
}

TEST(SignallingMessages, ReadNumbersLeniently) {
  // Text is read up to the first character that is not part of a number, so " +25x" gives 25. "-1"
  // wraps to the largest 32-bit value, whereas a number too long is capped at 2^31 - 1. Other
  // kinds of value give 0.
  const std::pair<std::string, uint32_t> cases[] = {
      {"25.9", 25},
      {R"(" +25x")", 25},
      {R"("x")", 0},
      {"true", 0},
      {R"("-1")", 4'294'967'295},
      {R"("99999999999999999999")", 2'147'483'647},
      {"[1]", 0},
      {"4294967295", 4'294'967'295},
  };
  for (const auto& [text, number] : cases) {
    EXPECT_EQ(from_json<PlaxStreamInfo>(R"({"ssrc":)" + text + "}").ssrc, number) << text;
  }
  // The frame rate is kept in one byte, so 300 becomes 300 - 256 = 44.
  EXPECT_EQ(from_json<PlaxStreamInfo>(R"({"maxFps":300})").limits.max_fps, 44);
  // Unlike an ssrc, a uid written as text is not converted.
  EXPECT_EQ(from_json<PlaxPubStream>(R"({"uid":"7"})").uid, 0u);

  // These are refused, not bent into shape: a seq outside 32 bits, text in place of a boolean, and
  // a body or list entry that is not an object.
  for (const char* body : {R"({"seq":-1})", R"({"seq":4294967296})", R"({"subAudio":"1"})", "3",
                           R"({"streams":[1]})"}) {
    EXPECT_THROW(from_json<PlaxSubscribeMsg>(body), Json::Exception) << body;
  }
}

TEST(CommandChannel, PutsAHeaderBeforeTheScrambledText) {
  CommandChannel channel({.channel_id = 0x0A0B, .client_id = 7, .mask = 0x20});
  channel.send(KcpHeartBeatCommand(5));
  const Bytes message = parse_kcp_datagram(channel.update(0).at(0)).value().at(0).data;
  // The first two bytes are the length of header and text together: 28 + 43 = 71 = 0x47. The
  // client id starts at byte 4 and the channel id at byte 20, both little-endian.
  EXPECT_EQ(to_bytes(ByteView(message).first(28)),
            test::from_hex("4700 ff 00 0700000000000000 0000000000000000 0b0a000000000000"));
  std::string text(message.begin() + 28, message.end());
  // The mask is a plain XOR, so applying it again restores the text. It covers the final newline
  // but not the header.
  for (char& c : text) c ^= 0x20;
  EXPECT_EQ(text, "{\"body\":{\"timestamp\":5},\"cmd\":\"HeartBeat\"}\n");
}

// The head's length is 16 bits: a command too long for it is refused whole rather than sent with a
// length that has wrapped.
TEST(CommandChannel, RefusesACommandTooLongForItsHead) {
  struct Padded final : JsonCommand {
    size_t bytes = 0;
    void ToJson(Json::Value& body) const override { body["pad"] = std::string(bytes, 'x'); }
    void FromJson(const Json::Value&) override {}
  };
  Padded command;
  // Measured with empty padding. Each 'x' then adds exactly one byte, as it needs no escaping in
  // JSON, so the text can be given any exact length.
  const size_t envelope_bytes = command.ToJsonString().size();
  // With the 28 bytes of header, 65'507 gives 65'535, the largest length that fits. One byte more
  // would wrap to 0, and 70'000 would wrap to 4'492.
  for (const size_t text_bytes : {size_t{65'507}, size_t{65'508}, size_t{70'000}}) {
    SCOPED_TRACE(text_bytes);
    command.bytes = text_bytes - envelope_bytes;
    CommandChannel channel({.client_id = 7});
    const bool fits = text_bytes <= 65'507;
    EXPECT_EQ(channel.send(command), fits);
    CKcpConn peer;
    // The longest command takes 48 segments, which fit the window of 128, so one update is enough
    // to bring it over. After a refusal, nothing at all may arrive.
    for (const Bytes& datagram : channel.update(0)) peer.Input(datagram, 0);
    const std::optional<Bytes> message = peer.Receive();
    ASSERT_EQ(message.has_value(), fits);
    if (!fits) continue;
    EXPECT_EQ(message->size(), 65'535u);
    EXPECT_EQ((*message)[0], 0xFF);
    EXPECT_EQ((*message)[1], 0xFF);
  }
}

// A relay that holds its window shut keeps the queue full, and every command sent meanwhile is
// dropped: that once wrote a line for each of them.
TEST(CommandChannel, AFullQueueWritesAFewLinesASecond) {
  test::TempFolder folder;
  // The test moves the time itself, so the number of log lines is exact and not dependent on the
  // machine's speed.
  test::SimulatedClock clock;
  engine_logger().open({.level = 8, .directory = folder.path(), .name = "engine"});
  // Nothing calls update on this channel, so the queue never drains. The refusal that ends the
  // loop below already writes the first line.
  CommandChannel channel({.client_id = 7});
  size_t queued = 0;
  while (channel.send(KcpHeartBeatCommand(5))) ++queued;
  ASSERT_GT(queued, 0u);
  // A hundred more over a second, none of which finds room.
  for (int i = 0; i < 100; ++i) {
    clock.advance_ms(10);
    EXPECT_FALSE(channel.send(KcpHeartBeatCommand(5)));
  }
  // Closed before the file is read, so that all lines are in it.
  engine_logger().close();

  std::vector<std::string> refusals;
  std::istringstream text(test::read_file(folder.path() / "engine.log"));
  for (std::string line; std::getline(text, line);) {
    if (line.find("the signalling queue is full") != std::string::npos) refusals.push_back(line);
  }
  // One line comes from the filling loop and one from each interval in the second that follows.
  // The 24 held back are the refusals at 10 to 240 ms; the one at 250 ms writes the next line and
  // gives their count.
  ASSERT_EQ(refusals.size(), 1 + 1000 / LogThrottle::kDefaultIntervalMs);
  EXPECT_THAT(refusals[0], testing::HasSubstr("HeartBeat not sent"));
  EXPECT_THAT(refusals[1], testing::HasSubstr("24 held back since the last line"));
}

template <typename Entry>
std::vector<uint32_t> ssrcs(const std::vector<Entry>& list) {
  std::vector<uint32_t> result;
  for (const Entry& entry : list) result.push_back(entry.ssrc);
  return result;
}

TEST(ListChanges, PublishListsAreComparedPerMember) {
  const auto before = from_json<PlaxPublishMsg>(R"({"pubList":[
      {"uid":1,"streams":[{"ssrc":10},{"ssrc":11,"maxBr":5},{"ssrc":12}]},
      {"uid":2,"streams":[{"ssrc":20}]}, {"uid":4}]})");
  const auto after = from_json<PlaxPublishMsg>(R"({"pubList":[
      {"uid":1,"streams":[{"ssrc":13},{"ssrc":11,"maxBr":6},{"ssrc":10,"minBr":9,"name":"x"}]},
      {"uid":3,"streams":[{"ssrc":30}]}, {"uid":4}]})");
  PublishChanges changes = diff_publish(before.pub_list, after.pub_list);
  // Members 1, 2 and 3 have a record. Member 4 is in both lists without any stream, so it gets
  // none.
  ASSERT_EQ(changes.size(), 3u);
  // Stream 10 counts as unchanged although its minBr and name differ: neither takes part in the
  // comparison.
  EXPECT_THAT(ssrcs(changes[1].unchanged.streams), ElementsAre(10));
  // Stream 11 has a new limit and so appears twice, as removed with its old limit of 5 and as
  // added with the new one of 6.
  ASSERT_THAT(ssrcs(changes[1].removed.streams), ElementsAre(11, 12));
  ASSERT_THAT(ssrcs(changes[1].added.streams), ElementsAre(11, 13));
  EXPECT_EQ(changes[1].removed.streams[0].limits.max_kbps, 5);
  EXPECT_EQ(changes[1].added.streams[0].limits.max_kbps, 6);
  EXPECT_THAT(ssrcs(changes[2].removed.streams), ElementsAre(20));
  EXPECT_THAT(ssrcs(changes[3].added.streams), ElementsAre(30));
}

TEST(ListChanges, ASubscriptionWithABandwidthLimitAlwaysCountsAsChanged) {
  const auto before = from_json<PlaxSubscribeMsg>(
      R"({"streams":[{"ssrc":1},{"ssrc":2,"maxBw":9},{"ssrc":3},{"ssrc":4}]})");
  const auto after = from_json<PlaxSubscribeMsg>(
      R"({"streams":[{"ssrc":1,"subId":8},{"ssrc":2,"maxBw":9},{"ssrc":3,"maxFs":1},{"ssrc":5}]})");
  const SubscribeChanges changes = diff_subscribe(before.streams, after.streams);
  EXPECT_THAT(ssrcs(changes.added), ElementsAre(5));
  EXPECT_THAT(ssrcs(changes.removed), ElementsAre(4));
  // Stream 2 is the same in both lists and is here only for its maxBw. Stream 1 has another subId,
  // which is not compared, and so is missing.
  EXPECT_THAT(ssrcs(changes.changed), ElementsAre(2, 3));
}

// The comparisons as the service's lists are defined to be compared, entry by entry, for checking
// the real ones on lists long and repetitive enough to tell any shortcut.
namespace by_the_letter {

// Removes the first entry with the key and returns it, or returns nothing. Because a match is used
// up, repeated keys pair off one to one in list order: with two old entries and one new one of the
// same key, the second old entry finds no partner.
template <typename Entry, typename Key>
std::optional<Entry> take_first(std::vector<Entry>& list, Key Entry::*field, Key key) {
  for (auto entry = list.begin(); entry != list.end(); ++entry) {
    if ((*entry).*field != key) continue;
    Entry taken = *entry;
    list.erase(entry);
    return taken;
  }
  return std::nullopt;
}

// The new list is taken by value because matching eats it up: whatever is left after all old
// streams have looked for a partner is new.
PublishChangeList diff_streams(uint64_t uid, const std::vector<PlaxStreamInfo>& before,
                               std::vector<PlaxStreamInfo> after) {
  PublishChangeList changes;
  changes.added.uid = changes.removed.uid = changes.unchanged.uid = uid;
  for (const PlaxStreamInfo& old : before) {
    const auto current = take_first(after, &PlaxStreamInfo::ssrc, old.ssrc);
    if (!current) {
      changes.removed.add_or_replace_stream(old);
    } else if (current->limits != old.limits) {
      changes.removed.add_or_replace_stream(old);
      changes.added.add_or_replace_stream(*current);
    } else {
      // The current entry is kept, not the old one, so a changed name or minBr comes through even
      // though it doesn't count as a change.
      changes.unchanged.add_or_replace_stream(*current);
    }
  }
  for (const PlaxStreamInfo& stream : after) changes.added.add_or_replace_stream(stream);
  return changes;
}

PublishChanges diff_publish(std::vector<PlaxPubStream> before,
                            const std::vector<PlaxPubStream>& after) {
  PublishChanges changes;
  for (const PlaxPubStream& member : after) {
    const auto old = take_first(before, &PlaxPubStream::uid, member.uid);
    if (!old) {
      // A new member gets a record even without streams, unlike a member in both lists. Assigning
      // replaces any earlier record, so if a uid comes up again with no old entry left, its last
      // entry wins.
      changes[member.uid] = diff_streams(member.uid, {}, member.streams);
      continue;
    }
    PublishChangeList record = diff_streams(member.uid, old->streams, member.streams);
    if (!record.added.streams.empty() || !record.removed.streams.empty() ||
        !record.unchanged.streams.empty()) {
      changes[member.uid] = std::move(record);
    }
  }
  // Only unmatched old members are left by now. This must come last: if the old list had a uid
  // twice and the new one once, the record of removals replaces the one made above.
  for (const PlaxPubStream& gone : before) {
    changes[gone.uid] = diff_streams(gone.uid, gone.streams, {});
  }
  return changes;
}

SubscribeChanges diff_subscribe(std::vector<PlaxSubStream> before,
                                const std::vector<PlaxSubStream>& after) {
  SubscribeChanges changes;
  for (const PlaxSubStream& current : after) {
    const auto old = take_first(before, &PlaxSubStream::ssrc, current.ssrc);
    if (!old) {
      changes.added.push_back(current);
    } else if (old->limits != current.limits || current.max_bandwidth_kbps != 0) {
      changes.changed.push_back(current);
    }
  }
  // The old entries that found no partner, still in their order.
  changes.removed = before;
  return changes;
}

}  // namespace by_the_letter

// Every field that a comparison carries through, so that a result is checked whole: which entry
// went where, in which order, and in which version.
std::string describe(const std::vector<PlaxStreamInfo>& streams) {
  std::string text;
  for (const PlaxStreamInfo& s : streams) {
    // The name tells apart entries that share an ssrc and a limit, so a result that kept the wrong
    // one of two repeats is noticed.
    text += std::to_string(s.ssrc) + ":" + s.name + "/" + std::to_string(s.limits.max_kbps) + " ";
  }
  return text;
}

std::string describe(const PublishChanges& changes) {
  std::string text;
  // Records come in the order of their uids, so equal changes give equal text.
  for (const auto& [uid, record] : changes) {
    text += "uid " + std::to_string(uid) + " +[" + describe(record.added.streams) + "] -[" +
            describe(record.removed.streams) + "] =[" + describe(record.unchanged.streams) + "]\n";
  }
  return text;
}

std::string describe(const std::vector<PlaxSubStream>& list) {
  std::string text;
  for (const PlaxSubStream& s : list) {
    text += std::to_string(s.ssrc) + ":" + std::to_string(s.sub_id) + "/" +
            std::to_string(s.limits.max_kbps) + " ";
  }
  return text;
}

// Lists of a few hundred entries drawn from a few dozen ssrcs and a few uids, so that most keys
// repeat, some in runs, and entries of one key differ in the fields that are or are not compared.
TEST(ListChanges, LongListsWithRepeatsGiveTheDefinedChangesExactly) {
  // The seed is fixed, so a failing round comes up again when the test is run again.
  std::mt19937 random(65);
  const auto pick = [&](uint32_t below) { return uint32_t(random() % below); };
  const auto streams = [&](size_t count, uint32_t ssrcs) {
    std::vector<PlaxStreamInfo> list(count);
    for (size_t i = 0; i < count; ++i) {
      // A quarter of the entries repeat the ssrc before them, which makes the runs. The first
      // entry has none before it and always draws its own.
      list[i].ssrc = i > 0 && pick(4) == 0 ? list[i - 1].ssrc : pick(ssrcs);
      list[i].name = std::string(1, char('a' + i % 26));
      // With only two values, entries of one ssrc have equal limits about half the time, so both
      // outcomes of the comparison are common.
      list[i].limits.max_kbps = uint16_t(pick(2));
    }
    return list;
  };
  const auto members = [&](size_t count, uint32_t uids) {
    std::vector<PlaxPubStream> list(count);
    for (PlaxPubStream& member : list) {
      member.uid = pick(uids);
      // About a third of the members have no streams, which exercises the rule on which members
      // get a record.
      member.streams = streams(pick(3) == 0 ? 0 : 1 + pick(300), 1 + pick(60));
    }
    return list;
  };
  const auto subscriptions = [&](size_t count, uint32_t ssrcs) {
    std::vector<PlaxSubStream> list(count);
    for (size_t i = 0; i < count; ++i) {
      list[i].ssrc = i > 0 && pick(4) == 0 ? list[i - 1].ssrc : pick(ssrcs);
      // Wraps after 255, so in a longer list entries 256 places apart share an id; the ssrc and
      // limit printed beside it still help to tell them apart.
      list[i].sub_id = uint8_t(i);
      list[i].limits.max_kbps = uint16_t(pick(2));
      // One entry in eight has a bandwidth limit and must count as changed whenever it finds a
      // partner.
      list[i].max_bandwidth_kbps = pick(8) == 0 ? 800 : 0;
    }
    return list;
  };

  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const auto before = members(pick(6), 1 + pick(5));
    const auto after = members(pick(6), 1 + pick(5));
    // The unqualified name is the real comparison, and the qualified one is the reference.
    EXPECT_EQ(describe(diff_publish(before, after)),
              describe(by_the_letter::diff_publish(before, after)));

    // Both lists draw from the same range of ssrcs so that many match. The range can be as small
    // as one, and then every entry is a repeat.
    const uint32_t ssrcs = 1 + pick(80);
    const auto old_list = subscriptions(pick(400), ssrcs);
    const auto new_list = subscriptions(pick(400), ssrcs);
    const SubscribeChanges changes = diff_subscribe(old_list, new_list);
    const SubscribeChanges expected = by_the_letter::diff_subscribe(old_list, new_list);
    EXPECT_EQ(describe(changes.added), describe(expected.added));
    EXPECT_EQ(describe(changes.removed), describe(expected.removed));
    EXPECT_EQ(describe(changes.changed), describe(expected.changed));
  }
}

TEST(OwnStreamLists, KeepOneSubscriptionPerSourceAndPerId) {
  struct Lists : OwnStreamLists {
    using OwnStreamLists::OwnStreamLists, OwnStreamLists::published, OwnStreamLists::subscribed;
  } lists(7);
  // Refers to the live list, so each check below sees the effect of the calls before it.
  const auto& streams = lists.subscribed().streams;

  // The level in 0x1013 is accepted neither for publishing nor for subscribing, while 0x1012 is
  // published with limits set by its level.
  lists.add_pub_stream_by_level(0x1013);
  lists.add_sub_stream_by_level(0x1013);
  EXPECT_THAT(lists.published().streams, IsEmpty());
  lists.add_pub_stream_by_level(0x1012);
  EXPECT_EQ(lists.published().streams.at(0).limits, (StreamLimits{900, 700, 30}));

  for (const uint32_t ssrc : {0x1014, 0x2014, 0x1011}) lists.add_sub_stream_by_level(ssrc);
  // 0x2014 has taken the place of 0x1014, at the same position, since both end in the same level.
  // 0x1011 has another level and stands beside it.
  ASSERT_THAT(ssrcs(streams), ElementsAre(0x2014, 0x1011));
  EXPECT_EQ(streams[1].sub_id, 3);
  lists.add_source_sub_stream(2, 9, {});
  // The subscription by source replaces 0x2014 where it stood. It names a source instead of a
  // stream, so its ssrc is 0.
  EXPECT_THAT(ssrcs(streams), ElementsAre(0, 0x1011));
  // Removes 0x1011, whose id was 3, and leaves the subscription to source 9.
  lists.remove_sub_stream_by_id(3);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].source_id, 9);
}

}  // namespace
}  // namespace plax
