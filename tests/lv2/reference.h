// The same notes and settings rendered through the VST library, as the
// reference an LV2 render must equal.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/lv2/lv2_driver.h"

namespace qxlv2test {

struct Render {
  std::vector<std::pair<int, float>> settings;  // parameter index, plain value
  std::vector<Note> notes;                      // frames from the start of the notes
  std::uint32_t frames = 24000;
  std::uint32_t block = 256;
  double rate = 48000.0;
  std::int32_t expectSlices = 16;  // the slice count to wait for before the notes
};

// Left and right through the VST library at `vstPath`; empty on failure.
bool RenderVst(const std::string& vstPath, const Render& r, std::vector<float>& left,
               std::vector<float>& right, std::string* why);
// The same through an LV2 driver whose instance is ready (not yet run).
bool RenderLv2(Driver& driver, const Render& r, std::vector<float>& left, std::vector<float>& right,
               std::string* why);

float MaxDifference(const std::vector<float>& a, const std::vector<float>& b);
float Peak(const std::vector<float>& a);

}  // namespace qxlv2test
