// How the playout mix chooses the members that are heard: at most about five, the loudest, each
// faded in and out over four mixes so that nothing clicks. The functions keep no state.
#pragma once

#include <algorithm>
#include <vector>

namespace plax {

// The level that a member must reach to be heard, given all snapshot levels of the mix: the fifth
// loudest when more than five take part and it exceeds 9, else 10.
inline int SpeakerThreshold(std::vector<int> levels) {
  if (levels.size() > 5) {
    std::sort(levels.begin(), levels.end(), std::greater<>());
    if (levels[4] > 9) return levels[4];
  }
  return 10;
}

// -4 to -1 fade in, 0 is heard at full gain, 1 to 4 fade out and 5 is silent. A member that becomes
// audible while silent starts the fade in at the beginning.
inline int NextSpeakerGrade(int grade, bool audible) {
  if (audible) return grade < 0 ? grade + 1 : std::max(-grade, -4);
  if (grade >= 5) return 5;
  if (grade < 0) return std::min(-grade, 4);
  return grade + 1;
}

struct GainRamp {
  float start = 1;
  float end = 1;
};

// Across one block of a member at that grade. Meaningless at grade 5, which is not mixed.
inline GainRamp SpeakerGain(int grade) {
  if (grade < 0) return {(grade + 4) / 4.0f, (grade + 5) / 4.0f};
  if (grade == 0) return {1, 1};
  return {(5 - grade) / 4.0f, (4 - grade) / 4.0f};
}

}  // namespace plax
