#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "library/sample.h"

namespace quorlix {

// [loader] True when `sample` now holds audio; on failure it is untouched.
bool ReadWavFile(const std::string& path, Sample& sample);
bool DecodeWav(const std::uint8_t* image, std::size_t size, Sample& sample);

}  // namespace quorlix
