// A long, high-rate fixture for load and tear-down timing: stereo 16-bit
// at 384 kHz, a decaying tone restarting four times a second, written fast
// (one second is computed, then repeated).
#pragma once

#include <string>

namespace qxtest {

bool WriteLongHighRateWav(const std::string& path, int seconds);

}  // namespace qxtest
