// Every command the README gives for the host, the LV2 bundle and the
// desktop install, run as printed: from a folder laid out as a clean clone is
// after scripts/main.sh (build/main-native holding the plug-in, the bundle and
// the host), with a loop.wav and a ~/loops folder, and quorlix-host on PATH
// only once the README's own scripts/install.sh has put it there.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <sstream>

#include "tests/cli/cli_support.h"

namespace {

std::vector<std::string> ReadmeCommands() {
  std::stringstream readme(clitest::ReadText(std::string(QX_SOURCE_DIR) + "/README.md"));
  std::vector<std::string> commands;
  bool inSection = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("## ", 0) == 0)
      inSection = line == "## The LV2 plug-in" || line == "## On this desktop" ||
                  line == "## The command-line host";
    if (!inSection || line.rfind("    ", 0) != 0) continue;
    const std::string command = line.substr(4);
    for (const char* start : {"quorlix-host ", "scripts/install.sh", "LV2_PATH=", "scripts/"})
      if (command.rfind(start, 0) == 0) {
        commands.push_back(command);
        break;
      }
  }
  return commands;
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

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

TEST(CliReadme, EveryCommandRunsAsPrinted) {
  const std::vector<std::string> commands = ReadmeCommands();
  ASSERT_GE(commands.size(), 10u) << "the README's commands were not found";
  clitest::TempDir dir;
  const std::string home = dir.file("home"), clone = dir.file("clone");
  const std::string binary = QX_BINARY_DIR;
  for (const std::string& folder :
       {home, home + "/loops", clone, clone + "/build", clone + "/build/main-native",
        clone + "/build/main-native/tools", clone + "/build/main-native/tools/cli"})
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
  // What scripts/main.sh leaves in a clean clone, from this build.
  ASSERT_EQ(
      ::symlink((std::string(QX_SOURCE_DIR) + "/scripts").c_str(), (clone + "/scripts").c_str()),
      0);
  ASSERT_EQ(::symlink(QX_PLUGIN_PATH, (clone + "/build/main-native/Quorlix.so").c_str()), 0);
  ASSERT_EQ(::symlink(QX_CLI_PATH, (clone + "/build/main-native/tools/cli/quorlix-host").c_str()),
            0);
  const bool lv2 = Exists(binary + "/lv2-bundle/Quorlix.lv2/manifest.ttl");
  if (lv2) {
    ASSERT_EQ(::symlink((binary + "/lv2-bundle").c_str(),
                        (clone + "/build/main-native/lv2-bundle").c_str()),
              0);
  }
  // The user's own loops, of several kinds.
  ASSERT_TRUE(clitest::WriteAudio(clone + "/loop.wav", 22050, 2, SF_FORMAT_PCM_16, Loop(22050)));
  ASSERT_TRUE(
      clitest::WriteAudio(home + "/loops/Break.wav", 22050, 2, SF_FORMAT_PCM_24, Loop(22050)));
  ASSERT_TRUE(
      clitest::WriteAudio(home + "/loops/Tones.wav", 16000, 2, SF_FORMAT_FLOAT, Loop(16000)));
  ASSERT_TRUE(clitest::WriteSound(home + "/loops/Kit.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                                  44100, 2, Loop(44100)));

  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    if (command.rfind("scripts/ardour-check.sh", 0) == 0) continue;  // the ardour tests run it
    if (command.find("/lv2-bundle") != std::string::npos && !lv2) continue;
    if (command.find("lv2info") != std::string::npos && !clitest::HaveProgram("lv2info")) continue;
    if (command.find("| sox") != std::string::npos && !clitest::HaveProgram("sox")) continue;
    const clitest::RunResult r =
        clitest::Run("/bin/sh", {"-c", "cd \"$1\" && " + command, "sh", clone},
                     {"HOME=" + home, "PATH=" + home + "/.local/bin:/usr/bin:/bin"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("WARN"), std::string::npos) << r.err;
    if (command.find("| sox") != std::string::npos) {
      EXPECT_NE(r.err.find("Length (seconds):      1.500000"), std::string::npos) << r.err;
    }
    if (command.find("lv2info") != std::string::npos) {
      EXPECT_NE(r.out.find("Instrument Plugin"), std::string::npos) << r.out;
    }
    if (command == "scripts/install.sh") {
      EXPECT_NE(r.out.find("installed " + home + "/.local/bin/quorlix-host (quorlix-host "),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("installed the LV2 plug-in urn:korvath:quorlix in " + home +
                           "/.lv2/Quorlix.lv2"),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("installed the VST 2.4 plug-in in " + home + "/.vst/Quorlix/Quorlix.so"),
                std::string::npos)
          << r.out;
    }
  }
  for (const std::string& made :
       {home + "/.local/bin/quorlix-host", home + "/.vst/Quorlix/Quorlix.so",
        home + "/ready/Kit.wav", home + "/ready/Break.wav", clone + "/loops.html",
        clone + "/map.svg", clone + "/slices/loop-01.wav", clone + "/slices/loop.mid",
        clone + "/slices/loop.csv", clone + "/slices/loop.sfz", clone + "/out.wav",
        clone + "/replay.flac", clone + "/flip.wav"})
    EXPECT_TRUE(Exists(made)) << made;
  if (lv2) {
    for (const char* file : {"manifest.ttl", "Quorlix.ttl", "Quorlix.so"})
      EXPECT_TRUE(Exists(home + "/.lv2/Quorlix.lv2/" + file)) << file;
  }
}

}  // namespace
