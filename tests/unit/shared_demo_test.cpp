// The demo loop is one immutable sample per process: every instance starts
// on it with the same slice map, and it outlives any one instance.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/analysis.h"
#include "engine/slice_map.h"
#include "instrument/loader.h"
#include "instrument/quorlix.h"
#include "library/sample.h"

namespace quorlix {
namespace {

struct StartMap {
  const Sample* sample;
  std::vector<std::uint32_t> starts, ends;
  float tempo;
};

StartMap MapOf(const Quorlix& plugin) {
  const SliceMap* map = plugin.engine.handoff.currentMap.load();
  EXPECT_NE(map, nullptr);
  if (!map) return {};
  return {map->sample.get(), map->starts, map->ends, map->tempo};
}

TEST(SharedDemoLoopTest, InstancesStartOnOneSampleWithTheSameMap) {
  auto first = std::make_unique<Quorlix>();
  const StartMap a = MapOf(*first);
  ASSERT_NE(a.sample, nullptr);
  EXPECT_EQ(a.sample->name, "Demo Loop 92");
  EXPECT_EQ(a.sample, SharedDemoLoop().get());
  ASSERT_FALSE(a.starts.empty());

  auto second = std::make_unique<Quorlix>();
  const StartMap b = MapOf(*second);
  EXPECT_EQ(b.sample, a.sample);
  EXPECT_EQ(b.starts, a.starts);
  EXPECT_EQ(b.ends, a.ends);
  EXPECT_EQ(b.tempo, a.tempo);

  // The sample the first instance started on lives on after it, unchanged.
  const std::vector<std::uint32_t> onsets = a.sample->onsets;
  const std::size_t frames = a.sample->frames();
  first.reset();
  const SamplePtr demo = SharedDemoLoop();
  EXPECT_EQ(demo.get(), a.sample);
  EXPECT_EQ(demo->onsets, onsets);
  EXPECT_EQ(demo->frames(), frames);
  EXPECT_EQ(MapOf(*second).sample, a.sample);
  Quorlix third;
  EXPECT_EQ(MapOf(third).starts, a.starts);
}

// The shared copy is exactly what building and analysing the loop gives.
TEST(SharedDemoLoopTest, IsTheLoopAsBuiltAndAnalysed) {
  Sample fresh;
  MakeDemoLoop(fresh);
  Analyse(fresh);
  const SamplePtr demo = SharedDemoLoop();
  EXPECT_EQ(demo->name, fresh.name);
  EXPECT_EQ(demo->left, fresh.left);
  EXPECT_EQ(demo->right, fresh.right);
  EXPECT_EQ(demo->onsets, fresh.onsets);
  EXPECT_EQ(demo->onsetStrengths, fresh.onsetStrengths);
  EXPECT_EQ(demo->tempo, fresh.tempo);
  EXPECT_EQ(demo->key, fresh.key);
  EXPECT_EQ(demo->minor, fresh.minor);
}

}  // namespace
}  // namespace quorlix
