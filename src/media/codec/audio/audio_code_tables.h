// The codes by which settings and audio heads name a frame length and a sample rate.
#pragma once

namespace plax {

// 0 for an unknown code.
constexpr int AudioFrameSizeCodeToMs(int code) {
  switch (code) {
    case 1:
      return 20;
    case 2:
      return 30;
    case 3:
      return 60;
    case 10:
      return 40;
    case 11:
      return 80;
    case 12:
      return 100;
    case 13:
      return 120;
    default:
      return 0;
  }
}

// The rate in Hz of an MPEG-4 sampling-frequency index. Peers send only these seven; the rest of
// the MPEG-4 table gives 0 like any unknown index.
constexpr int AacSampleRateFromIndex(int index) {
  switch (index) {
    case 0:
      return 96000;
    case 3:
      return 48000;
    case 4:
      return 44100;
    case 5:
      return 32000;
    case 6:
      return 24000;
    case 8:
      return 16000;
    case 11:
      return 8000;
    default:
      return 0;
  }
}

}  // namespace plax
