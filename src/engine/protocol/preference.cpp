/*
 * Picks the digit found in both numbers whose two places, counted from the left, have the smallest
 * sum.
 */
#include "engine/protocol/preference.h"

#include <string>

namespace plax {

uint16_t pick_common_preference(uint16_t ours, uint16_t theirs) {
  const std::string our_items = std::to_string(ours);
  const std::string their_items = std::to_string(theirs);
  uint16_t best = 0;
  size_t best_rank = std::string::npos;
  for (char item = '0'; item <= '9'; ++item) {
    // An item that is listed twice counts at its later place.
    const size_t our_place = our_items.rfind(item);
    const size_t their_place = their_items.rfind(item);
    if (our_place == std::string::npos || their_place == std::string::npos) continue;
    // Strictly less, so the smaller digit wins a tie: 12 and 21 give 1, whichever side asks.
    if (our_place + their_place < best_rank) {
      best_rank = our_place + their_place;
      best = static_cast<uint16_t>(item - '0');
    }
  }
  return best;
}

}  // namespace plax
