// quorlix-analyse FILE.wav: decodes the file with the instrument's own WAV
// reader, analyses it and prints the onset count, tempo and key, one per line.
// Exit status 0 on success, 1 for a file that cannot be read, 2 for usage.
#include <cstdio>
#include <string>

#include "analysis/analysis.h"
#include "engine/choices.h"
#include "library/sample.h"
#include "library/wav.h"
#include "plugin/c_locale.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorlix-analyse FILE.wav\n");
    return 2;
  }
  quorlix::Sample sample;
  quorlix::WavVerdict verdict;
  if (!quorlix::ReadWavFile(argv[1], sample, nullptr, &verdict)) {
    std::fprintf(stderr, "quorlix-analyse: cannot read %s: %s\n", argv[1],
                 quorlix::WavRefusalText(verdict.refusal));
    return 1;
  }
  Analyse(sample);
  char text[160];
  mpc::FormatC(text, sizeof text, "frames %zu\nrate %.0f\nonsets %zu\ntempo %.4f\n",
               sample.frames(), sample.sampleRate, sample.onsets.size(),
               static_cast<double>(sample.tempo));
  std::fputs(text, stdout);
  if (sample.key >= 0 && sample.key < 12) {
    std::printf("key %s %s\n", quorlix::kNoteNames[static_cast<std::size_t>(sample.key)],
                sample.minor ? "minor" : "major");
  } else {
    std::printf("key none\n");
  }
  return 0;
}
