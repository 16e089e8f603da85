// The service always pushes whole lists. These comparisons turn two successive lists into changes.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "engine/signalling/signalling_messages.h"

namespace plax {

// What happened to one member's streams. A stream whose limits changed is in `removed` in its old
// version and in `added` in its new one; names and lowest rates are not compared.
struct PublishChangeList {
  PlaxPubStream added;
  PlaxPubStream removed;
  PlaxPubStream unchanged;
};

using PublishChanges = std::map<uint64_t, PublishChangeList>;  // By uid.

struct SubscribeChanges {
  std::vector<PlaxSubStream> added;
  std::vector<PlaxSubStream> removed;
  std::vector<PlaxSubStream> changed;  // One with a bandwidth limit is here every time.
};

// Every member that has a stream, before or after, gets a record, even when nothing changed.
PublishChanges diff_publish(std::vector<PlaxPubStream> before,
                            const std::vector<PlaxPubStream>& after);

SubscribeChanges diff_subscribe(std::vector<PlaxSubStream> before,
                                const std::vector<PlaxSubStream>& after);

}  // namespace plax
