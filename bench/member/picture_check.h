// Tells an undamaged test picture from one that a decoder patched up: the moving bar of the test
// picture must stand where its number puts it, at every height, and nowhere else. A picture made
// from a lost reference shows the bar of an older frame in some of its rows. Works on scaled
// pictures too, since only the bar's place is compared.
#pragma once

#include <cstdint>

namespace plax_bench {

bool BarInPlace(const uint8_t* luma, int width, int height, uint32_t number, int sent_width);

}  // namespace plax_bench
