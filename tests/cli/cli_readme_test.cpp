// Every quorlix-host example in the README, run as written: from a folder
// laid out as the README assumes (the plug-in at build/native/Quorlix.so, a
// loop.wav, a ~/loops folder), with the host on PATH.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <sstream>

#include "tests/cli/cli_support.h"

namespace {

std::vector<std::string> ReadmeExamples() {
  std::stringstream readme(clitest::ReadText(std::string(QX_SOURCE_DIR) + "/README.md"));
  std::vector<std::string> examples;
  bool inSection = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("## ", 0) == 0) inSection = line == "## The command-line host";
    if (inSection && line.rfind("    quorlix-host ", 0) == 0) examples.push_back(line.substr(4));
  }
  return examples;
}

// A two-second loop of eight decaying tones.
std::vector<float> Loop(int rate) {
  std::vector<float> s(static_cast<std::size_t>(rate) * 4);
  for (std::size_t f = 0; f < s.size() / 2; ++f) {
    const std::size_t beat = f / static_cast<std::size_t>(rate / 4);
    const double t = static_cast<double>(f % static_cast<std::size_t>(rate / 4)) / rate;
    const double v = 0.6 * std::exp(-t * 25.0) * std::sin(2.0 * M_PI * (180.0 + 40.0 * beat) * t);
    s[2 * f] = static_cast<float>(v);
    s[2 * f + 1] = static_cast<float>(0.8 * v);
  }
  return s;
}

TEST(CliReadme, EveryExampleRunsAsWritten) {
  const std::vector<std::string> examples = ReadmeExamples();
  ASSERT_GE(examples.size(), 6u) << "the README's examples were not found";
  clitest::TempDir dir;
  const std::string home = dir.path();
  for (const char* folder : {"/build", "/build/native", "/loops"})
    ASSERT_EQ(::mkdir((home + folder).c_str(), 0700), 0);
  ASSERT_EQ(::symlink(QX_PLUGIN_PATH, (home + "/build/native/Quorlix.so").c_str()), 0);
  ASSERT_TRUE(clitest::WriteAudio(home + "/loop.wav", 22050, 2, SF_FORMAT_PCM_16, Loop(22050)));
  ASSERT_TRUE(
      clitest::WriteAudio(home + "/loops/Break.wav", 22050, 2, SF_FORMAT_PCM_24, Loop(22050)));
  ASSERT_TRUE(
      clitest::WriteAudio(home + "/loops/Tones.wav", 16000, 2, SF_FORMAT_FLOAT, Loop(16000)));
  std::string hostDir = QX_CLI_PATH;
  hostDir.resize(hostDir.rfind('/'));
  for (const std::string& example : examples) {
    SCOPED_TRACE(example);
    const clitest::RunResult r =
        clitest::Run("/bin/sh", {"-c", "cd \"$HOME\" && " + example},
                     {"HOME=" + home, "PATH=" + hostDir + ":/usr/bin:/bin"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    if (example.find("| sox") != std::string::npos && clitest::HaveProgram("sox")) {
      EXPECT_NE(r.err.find("Length (seconds):      1.500000"), std::string::npos) << r.err;
    }
  }
  for (const char* made : {"/loops.html", "/map.svg", "/slices/loop-01.wav", "/slices/loop.mid",
                           "/slices/loop.csv", "/out.wav", "/replay.flac", "/flip.wav"}) {
    struct stat st {};
    EXPECT_EQ(::stat((home + made).c_str(), &st), 0) << made;
  }
}

}  // namespace
