// The built-in demo loop against a reference drawn independently from the
// loop's description with the C library's sin and exp, in double precision
// throughout, one frame at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "library/sample.h"

namespace {

constexpr int kFrames = 230086;
constexpr double kRate = 44100.0;
constexpr double kBeat = 60.0 / 92.0;
constexpr double kTwoPi = 6.283185307179586;

struct ChordHit {
  int start;
  int length;  // before the cut at the loop's end
  int bar;
};

std::vector<ChordHit> ChordHits() {
  std::vector<ChordHit> hits;
  for (int bar = 0; bar < 2; ++bar) {
    hits.push_back({static_cast<int>((4 * bar + 0.0) * kBeat * kRate), 105840, bar});
    hits.push_back({static_cast<int>((4 * bar + 2.5) * kBeat * kRate), 57330, bar});
  }
  return hits;
}

int StepStart(int step) { return static_cast<int>(step * kBeat * 0.25 * kRate); }
bool KickOn(int step) { return (0x11011401u >> step) & 1u; }
bool SnareOn(int step) { return (0x10101010u >> step) & 1u; }

// Unnormalised reference: chords evaluated per frame on demand, drums drawn
// whole (the hi-hat filter and the shared noise run in sequence).
class Reference {
 public:
  Reference() {
    double phase = 0.0;
    kick_.resize(19845);
    for (int j = 0; j < 19845; ++j) {
      const double t = j / kRate;
      phase += kTwoPi * (48.0 + 110.0 * std::exp(-28.0 * t)) / kRate;
      kick_[j] = 0.75 * std::sin(phase) * std::exp(-7.5 * t);
    }
    std::uint32_t x = 12345u;
    auto noise = [&x] {
      x = x * 1664525u + 1013904223u;
      return static_cast<float>(x >> 8) * static_cast<float>(std::ldexp(1.0, -23)) - 1.0f;
    };
    drumsLeft_.assign(kFrames, 0.0);
    drumsRight_.assign(kFrames, 0.0);
    for (int step = 0; step < 32; ++step) {
      const int s = StepStart(step);
      if (KickOn(step)) {
        for (int j = 0; j < 19845 && s + j < kFrames; ++j) {
          drumsLeft_[s + j] += kick_[j];
          drumsRight_[s + j] += kick_[j];
        }
      }
      if (SnareOn(step)) {
        for (int j = 0; j < 13230; ++j) {
          const double t = j / kRate;
          const double v = 0.4 * noise() * std::exp(-16.0 * t) +
                           0.25 * std::sin(kTwoPi * 185.0 * t) * std::exp(-22.0 * t);
          if (s + j < kFrames) {
            drumsLeft_[s + j] += v;
            drumsRight_[s + j] += v;
          }
        }
      }
      const double level = step % 2 == 0 ? 0.16 : 0.1;
      float y = 0.0f, q = 0.0f;
      for (int j = 0; j < 2646; ++j) {
        const float n = noise();
        y = 0.86f * (y + n - q);
        q = n;
        const double v = level * y * std::exp(-70.0 * (j / kRate));
        if (s + j < kFrames) {
          drumsLeft_[s + j] += 0.8 * v;
          drumsRight_[s + j] += v;
        }
      }
    }
  }

  // One note of one chord hit at `frame`, or 0 outside the hit.
  static double ChordNote(const ChordHit& hit, int note, int frame, bool right) {
    static const int kNotes[2][4] = {{57, 60, 64, 67}, {52, 56, 59, 62}};
    const int j = frame - hit.start;
    if (j < 0 || j >= hit.length || frame >= kFrames) return 0.0;
    const double t = j / kRate;
    const double omega = kTwoPi * 440.0 * std::pow(2.0, (kNotes[hit.bar][note] - 69) / 12.0);
    const double a = 0.07 * std::min(200.0 * t, 1.0) * std::exp(-2.2 * t);
    const double v = a * std::sin(omega * t + 1.2 * std::exp(-5.0 * t) * std::sin(2.0 * omega * t));
    const double p = 0.35 + 0.1 * note;
    return (right ? p : 1.0 - p) * v;
  }

  double at(int frame, bool right, int skipHit = -1) const {
    double sum = right ? drumsRight_[frame] : drumsLeft_[frame];
    const auto hits = ChordHits();
    for (int h = 0; h < static_cast<int>(hits.size()); ++h) {
      if (h == skipHit) continue;
      for (int note = 0; note < 4; ++note) sum += ChordNote(hits[h], note, frame, right);
    }
    return sum;
  }

 private:
  std::vector<double> kick_;
  std::vector<double> drumsLeft_;
  std::vector<double> drumsRight_;
};

// Frames where something starts or stops, each with its neighbours, plus an
// even spread over the whole loop.
std::vector<int> FramesToCheck() {
  std::vector<int> frames;
  auto around = [&frames](int f) {
    for (int d = -1; d <= 1; ++d) {
      if (f + d >= 0 && f + d < kFrames) frames.push_back(f + d);
    }
  };
  for (const ChordHit& hit : ChordHits()) {
    around(hit.start);
    around(hit.start + 220);  // the end of the 5 ms attack
    around(hit.start + hit.length);
  }
  for (int step = 0; step < 32; ++step) {
    const int s = StepStart(step);
    around(s);
    around(s + 2646);
    if (KickOn(step)) around(s + 19845);
    if (SnareOn(step)) around(s + 13230);
  }
  around(kFrames - 1);
  for (int f = 0; f < kFrames; f += 53) frames.push_back(f);
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  return frames;
}

std::uint64_t Fnv1a(const quorlix::FloatSeq& a, const quorlix::FloatSeq& b) {
  std::uint64_t h = 1469598103934665603ull;
  for (const auto* seq : {&a, &b}) {
    for (float f : *seq) {
      std::uint32_t u;
      std::memcpy(&u, &f, 4);
      for (int i = 0; i < 4; ++i) {
        h ^= (u >> (8 * i)) & 0xFFu;
        h *= 1099511628211ull;
      }
    }
  }
  return h;
}

class DemoLoopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    demo_ = new quorlix::Sample;
    quorlix::MakeDemoLoop(*demo_);
    reference_ = new Reference;
    // Least-squares scale between loop and reference over the checked frames.
    double dr = 0.0, rr = 0.0;
    for (int f : FramesToCheck()) {
      for (bool right : {false, true}) {
        const double r = reference_->at(f, right);
        dr += (right ? demo_->right[f] : demo_->left[f]) * r;
        rr += r * r;
      }
    }
    gain_ = dr / rr;
  }
  static void TearDownTestSuite() {
    delete demo_;
    delete reference_;
  }
  static quorlix::Sample* demo_;
  static Reference* reference_;
  static double gain_;
};
quorlix::Sample* DemoLoopTest::demo_ = nullptr;
Reference* DemoLoopTest::reference_ = nullptr;
double DemoLoopTest::gain_ = 0.0;

TEST(SampleTest, FreshSampleHasDefaults) {
  const auto sample = std::make_shared<quorlix::Sample>();
  EXPECT_TRUE(sample->name.empty());
  EXPECT_TRUE(sample->path.empty());
  EXPECT_EQ(sample->sampleRate, 44100.0);
  EXPECT_TRUE(sample->left.empty());
  EXPECT_TRUE(sample->right.empty());
  EXPECT_TRUE(sample->onsets.empty());
  EXPECT_TRUE(sample->onsetStrengths.empty());
  EXPECT_EQ(sample->tempo, 0.0f);
  EXPECT_EQ(sample->key, -1);
  EXPECT_FALSE(sample->minor);
  quorlix::SamplePtr shared = sample;
  EXPECT_EQ(shared.use_count(), 2);
}

TEST_F(DemoLoopTest, HasTheLoopsIdentity) {
  EXPECT_EQ(demo_->name, "Demo Loop 92");
  EXPECT_TRUE(demo_->path.empty());
  EXPECT_EQ(demo_->sampleRate, 44100.0);
  EXPECT_EQ(demo_->left.size(), static_cast<std::size_t>(kFrames));
  EXPECT_EQ(demo_->right.size(), static_cast<std::size_t>(kFrames));
  EXPECT_EQ(demo_->tempo, 0.0f);  // analysis fields are left alone
  EXPECT_EQ(demo_->key, -1);
  EXPECT_TRUE(demo_->onsets.empty());
}

TEST_F(DemoLoopTest, PeaksAt089) {
  float peak = 0.0f;
  for (int i = 0; i < kFrames; ++i) {
    peak = std::max({peak, std::fabs(demo_->left[i]), std::fabs(demo_->right[i])});
  }
  EXPECT_NEAR(peak, 0.89f, 1e-7f);
}

// The loop is the reference scaled to its peak: estimate the scale, then
// every checked frame must agree within what float accumulation explains.
TEST_F(DemoLoopTest, MatchesTheReferenceFrameByFrame) {
  double worst = 0.0;
  int worstFrame = -1;
  for (int f : FramesToCheck()) {
    for (bool right : {false, true}) {
      const double d =
          (right ? demo_->right[f] : demo_->left[f]) - gain_ * reference_->at(f, right);
      if (std::fabs(d) > worst) {
        worst = std::fabs(d);
        worstFrame = f;
      }
    }
  }
  EXPECT_LT(worst, 5e-7) << "at frame " << worstFrame;
}

// The second hit of bar 1 starts at beat 6.5 and still sounds in the last
// frame: only with it does the loop's last frame match.
TEST_F(DemoLoopTest, LastChordHitIsCutAtTheLoopsEnd) {
  const auto hits = ChordHits();
  ASSERT_EQ(hits[3].start, 186945);
  ASSERT_GT(hits[3].start + hits[3].length, kFrames);
  const int last = kFrames - 1;
  for (bool right : {false, true}) {
    const double demo = right ? demo_->right[last] : demo_->left[last];
    const double with = gain_ * reference_->at(last, right);
    const double without = gain_ * reference_->at(last, right, 3);
    EXPECT_NEAR(demo, with, 5e-7);
    EXPECT_GT(std::fabs(demo - without), 1e-4);
  }
}

TEST_F(DemoLoopTest, BuildingTwiceGivesIdenticalBits) {
  quorlix::Sample again;
  quorlix::MakeDemoLoop(again);
  ASSERT_EQ(again.left.size(), demo_->left.size());
  EXPECT_EQ(std::memcmp(again.left.data(), demo_->left.data(), kFrames * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(again.right.data(), demo_->right.data(), kFrames * sizeof(float)), 0);
}

// The same bits on every build and processor (native, aarch64, armhf): the
// slice points and the analysis of the demo loop depend on them.
TEST_F(DemoLoopTest, ChecksumIsTheSameOnEveryBuild) {
  EXPECT_EQ(Fnv1a(demo_->left, demo_->right), 0xea38cd51f40aeed2ull);
}

}  // namespace
