// The normalised value a host sets to pick one value of a choice list, from
// the plug-in's own list, so a value appended to a list moves every test's
// setting with it.
#pragma once

#include "engine/choices.h"

namespace qxtest {

template <typename Choice>
constexpr float NormalisedChoice(Choice value) {
  return static_cast<float>(value) / static_cast<float>(quorlix::CountOf(value) - 1);
}

}  // namespace qxtest
