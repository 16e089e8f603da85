// The picture sizes that a call's video settings name by class.
#pragma once

namespace plax {

struct PictureSize {
  bool operator==(const PictureSize&) const = default;

  int width = 0;
  int height = 0;
};

constexpr PictureSize GetResolutionClassSize(int resolution_class) {
  switch (resolution_class) {
    case 2:
      return {240, 160};
    case 3:
      return {320, 240};
    case 4:
      return {352, 288};
    case 5:
      return {480, 320};
    case 6:
      return {640, 480};
    case 7:
      return {720, 480};
    case 8:
      return {960, 540};
    case 9:
      return {960, 720};
    case 10:
      return {1280, 720};
    case 11:
      return {1920, 1080};
    default:
      return {176, 144};
  }
}

// Steps are in order of size, so the application's values 5 and 6 must be swapped first.
constexpr int VideoQualityToResolutionClass(int quality_step) {
  switch (quality_step) {
    case 1:
      return 1;
    case 2:
      return 4;
    case 4:
      return 6;
    case 5:
      return 8;
    case 6:
      return 10;
    case 7:
      return 11;
    default:
      return 5;
  }
}

}  // namespace plax
