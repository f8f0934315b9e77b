// The instrument's own value texts. [main] (whichever thread asks for a text)
//
// Four of them show live engine state beside the value: the file `sample`
// selects, the slice count, the detected key and the detected tempo. They
// read the file list under the library lock and the rest with single atomic
// loads, so they never wait on the audio thread.
#include <algorithm>
#include <mutex>
#include <string>

#include "engine/choices.h"
#include "instrument/parameters.h"
#include "instrument/quorlix.h"
#include "library/folders.h"
#include "plugin/c_locale.h"

namespace quorlix {

namespace {

constexpr std::size_t kLongestName = 24;  // longer names are cut to 23 bytes and "~"

int PitchClass(std::int32_t value) { return ((value % 12) + 12) % 12; }

std::string SampleText(Engine& engine, float value) {
  const std::int32_t n = RoundParam(value);
  std::string path;
  {
    std::lock_guard<std::mutex> guard(engine.library.lock);
    const auto& files = engine.library.fileList;
    const std::int32_t index = FileIndexForValue(n, files.size());
    if (index >= 0) path = files[static_cast<std::size_t>(index)];
  }
  std::string name = path.empty() ? std::string(kDemoLoopName) : BaseName(path);
  if (name.size() > kLongestName) name = name.substr(0, kLongestName - 1) + "~";
  return name;
}

std::string KeyText(std::int32_t key) {
  if (key < 0) return "?";
  std::string text = kNoteNames[key % 12];
  if (key > 11) text += "m";
  return text;
}

}  // namespace

bool Quorlix::formatParameterValue(std::int32_t index, std::string& text, float plainValue) {
  switch (index) {
    case kSample:
      text = SampleText(engine, plainValue);
      return true;
    case kChopMode: {
      const std::int32_t mode = std::clamp(RoundParam(plainValue), 0, kChopModeCount - 1);
      char buffer[48];
      mpc::FormatC(buffer, sizeof buffer, "%s (%d)", kChopModeLabels[mode],
                   static_cast<int>(engine.published.sliceCount.load()));
      text = buffer;
      return true;
    }
    case kBaseNote:
    case kFlipNote: {
      const std::int32_t note = std::clamp(RoundParam(plainValue), 0, 127);
      char buffer[16];
      mpc::FormatC(buffer, sizeof buffer, "%s%d", kNoteNames[note % 12],
                   static_cast<int>(note / 12 - 2));
      text = buffer;
      return true;
    }
    case kKeyLock: {
      const std::string detected = KeyText(engine.published.detectedKey.load());
      const std::int32_t lock = RoundParam(plainValue);
      if (lock == 0)
        text = "Off (" + detected + ")";
      else
        text = std::string(kNoteNames[PitchClass(lock - 1)]) + " (from " + detected + ")";
      return true;
    }
    case kBpm: {
      char buffer[32];
      // Not a number counts as automatic, as it does for the slicing.
      if (!(plainValue >= kMinTempo))
        mpc::FormatC(buffer, sizeof buffer, "Auto %.1f",
                     static_cast<double>(engine.published.detectedTempo.load()));
      else
        mpc::FormatC(buffer, sizeof buffer, "%.1f", static_cast<double>(plainValue));
      text = buffer;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace quorlix
