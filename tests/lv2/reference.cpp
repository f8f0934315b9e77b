/*
 * Renders the same notes and settings through a VST library and through an LV2 driver, and reduces
 * the results to numbers a test can assert on. Both paths apply the settings, run silent blocks
 * until the expected slice count shows, reset the plug-in and only then play the notes block by
 * block. Because of that shared order, sample 0 of either output is the first frame after the
 * reset.
 */
#include "tests/lv2/reference.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "instrument/parameters.h"
#include "plugin/plugin.h"
#include "tools/host/host.h"

namespace qxlv2test {

namespace {

constexpr auto kPatience = std::chrono::seconds(20);

// The VST host takes normalised values while Render holds plain ones, so only the VST path
// converts; RenderLv2 hands the plain value straight to its driver.
float Normalised(int index, float plain) {
  const auto& row = quorlix::ParameterTable()[static_cast<std::size_t>(index)];
  return mpc::Plugin::normalize(quorlix::MakeParameterInfo(row), plain);
}

// Silent blocks until the slice map in use has `slices` slices, then a few
// more so the audio thread surely plays it.
template <typename Block, typename Count>
bool Settle(Block block, Count count, std::int32_t slices) {
  // The deadline is looked at before each block, so a call can overrun it by one block and one
  // sleep.
  const auto limit = std::chrono::steady_clock::now() + kPatience;
  while (count() != slices) {
    if (std::chrono::steady_clock::now() > limit) return false;
    block();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  for (int i = 0; i < 4; ++i) block();
  return true;
}

}  // namespace

bool RenderVst(const std::string& vstPath, const Render& r, std::vector<float>& left,
               std::vector<float>& right, std::string* why) {
  qxhost::Host host;
  if (!host.load(vstPath, why)) return false;
  host.transport.provideTimeInfo = false;
  host.setSampleRate(r.rate);
  host.setBlockSize(static_cast<std::int32_t>(r.block));
  for (const auto& [index, plain] : r.settings) host.setParameter(index, Normalised(index, plain));
  host.resume();
  const auto block = [&] { host.process(static_cast<std::int32_t>(r.block)); };
  // The count is parsed from the display text after the last parenthesis: a text ending in "(16)"
  // gives 16. Without a parenthesis it is -1, which differs from a real count and keeps Settle
  // waiting.
  const auto count = [&]() -> std::int32_t {
    const std::string text = host.paramDisplay(quorlix::kChopMode);
    const std::size_t open = text.rfind('(');
    return open == std::string::npos ? -1 : std::atoi(text.c_str() + open + 1);
  };
  if (!Settle(block, count, r.expectSlices)) {
    if (why) *why = "the VST library never reached the slice count";
    return false;
  }
  // A reset, as the LV2 side gets on activation, so both start from rest.
  host.suspend();
  host.resume();
  left.clear();
  right.clear();
  // Whole blocks are rendered, so the output can be longer than asked: 24000 frames in blocks of
  // 256 take 94 blocks and give 24064 samples.
  for (std::uint32_t done = 0; done < r.frames; done += r.block) {
    // Note frames are absolute and become offsets into the current block: frame 300 falls in the
    // second block, at offset 44.
    for (const Note& n : r.notes)
      if (n.frame >= done && n.frame < done + r.block)
        host.midi(n.status, n.data1, n.data2, static_cast<std::int32_t>(n.frame - done));
    host.process(static_cast<std::int32_t>(r.block));
    left.insert(left.end(), host.output(0).begin(), host.output(0).begin() + r.block);
    right.insert(right.end(), host.output(1).begin(), host.output(1).begin() + r.block);
  }
  return true;
}

bool RenderLv2(Driver& driver, const Render& r, std::vector<float>& left, std::vector<float>& right,
               std::string* why) {
  for (const auto& [index, plain] : r.settings) driver.setParameter(index, plain);
  const auto block = [&] { driver.run(r.block); };
  const auto count = [&] { return static_cast<std::int32_t>(driver.control(qxlv2::kSlicesPort)); };
  // The count is read from a control port, so one block runs first to let the plug-in write it.
  driver.run(r.block);
  if (!Settle(block, count, r.expectSlices)) {
    if (why) *why = "the LV2 plug-in never reached the slice count";
    return false;
  }
  driver.deactivate();
  driver.activate();
  // The driver gathers output from the settling blocks too; dropping it lines sample 0 up with the
  // VST render.
  driver.left.clear();
  driver.right.clear();
  for (std::uint32_t done = 0; done < r.frames; done += r.block) {
    for (const Note& n : r.notes)
      if (n.frame >= done && n.frame < done + r.block)
        driver.queueNote(Note{n.frame - done, n.status, n.data1, n.data2});
    driver.run(r.block);
  }
  left = driver.left;
  right = driver.right;
  return true;
}

// Buffers of different length give infinity, so no tolerance accepts them; two empty ones give 0.
float MaxDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return INFINITY;
  float worst = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const float d = std::fabs(a[i] - b[i]);
    if (!(d <= worst)) worst = d;  // a NaN counts as the worst
  }
  return worst;
}

float Peak(const std::vector<float>& a) {
  float peak = 0.0f;
  for (float v : a) peak = std::fmax(peak, std::fabs(v));
  return peak;
}

}  // namespace qxlv2test
