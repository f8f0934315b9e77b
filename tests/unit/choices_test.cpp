// The audio thread's choice decoding against its definition: the plain value
// rounded half away from zero (RoundParam) and clamped into the list.
#include "engine/choices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "engine/params.h"

namespace quorlix {
namespace {

template <typename Choice>
Choice Reference(float plain) {
  const std::int32_t rounded = RoundParam(plain);
  const std::int32_t last = CountOf(Choice{}) - 1;
  return static_cast<Choice>(rounded < 0 ? 0 : rounded > last ? last : rounded);
}

// Every float within 64 steps of each integer and half up to two past the
// list, both signs, the special values, and a million others.
template <typename Choice>
void ExpectDecodesAsDefined() {
  const auto check = [](float plain) {
    ASSERT_EQ(ChoiceAt<Choice>(plain), Reference<Choice>(plain)) << plain;
  };
  for (int twice = 0; twice <= 2 * (CountOf(Choice{}) + 2); ++twice) {
    for (const float sign : {1.0f, -1.0f}) {
      float up = sign * 0.5f * static_cast<float>(twice), down = up;
      for (int step = 0; step < 64; ++step) {
        check(up);
        check(down);
        up = std::nextafter(up, std::numeric_limits<float>::infinity());
        down = std::nextafter(down, -std::numeric_limits<float>::infinity());
      }
    }
  }
  for (const float special :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
        std::numeric_limits<float>::lowest(), std::numeric_limits<float>::denorm_min(), -0.0f,
        8388608.0f, 2147483648.0f})
    check(special);
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> near(-3.0f, static_cast<float>(CountOf(Choice{}) + 3));
  for (int i = 0; i < 1000000; ++i) check(near(rng));
}

TEST(ChoiceAt, RoundsHalfAwayAndClampsLikeRoundParam) {
  ExpectDecodesAsDefined<ChopMode>();
  ExpectDecodesAsDefined<Bank>();
  ExpectDecodesAsDefined<KeyLock>();
  ExpectDecodesAsDefined<PlayMode>();
  ExpectDecodesAsDefined<Choke>();
  ExpectDecodesAsDefined<FilterType>();
  ExpectDecodesAsDefined<Crusher>();
  ExpectDecodesAsDefined<RateReducer>();
  ExpectDecodesAsDefined<FlipMode>();
}

// The cases that tell the two roundings of a half apart.
TEST(ChoiceAt, HalvesGoUpAndJustBelowGoDown) {
  EXPECT_EQ(ChoiceAt<Choke>(0.5f), Choke::kMono);
  EXPECT_EQ(ChoiceAt<Choke>(0.49999997f), Choke::kPoly);
  EXPECT_EQ(ChoiceAt<PlayMode>(1.5f), PlayMode::kLoop);
  EXPECT_EQ(ChoiceAt<PlayMode>(std::nextafter(1.5f, 0.0f)), PlayMode::kGate);
  EXPECT_EQ(ChoiceAt<KeyLock>(11.5f), KeyLock::kB);
  EXPECT_EQ(ChoiceAt<KeyLock>(-0.5f), KeyLock::kOff);
}

}  // namespace
}  // namespace quorlix
