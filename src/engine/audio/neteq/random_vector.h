// Cheap white noise with variance 1 in Q13: a fixed table, walked with a changing stride.
#pragma once

#include "engine/audio/neteq/audio_vector.h"

namespace plax::neteq {

class RandomVector {
 public:
  // Starts a concealment: the table from its beginning, and further noise behind it.
  PLAX_AudioVector restart(size_t length);
  PLAX_AudioVector Generate(size_t length);

 private:
  // One turn of the index is one pass over the table.
  uint8_t index_ = 777 % 256;
  uint8_t stride_ = 1;
};

}  // namespace plax::neteq
