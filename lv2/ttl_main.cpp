// quorlix-lv2-ttl OUTDIR: writes the bundle's manifest.ttl and Quorlix.ttl.
#include <cstdio>
#include <string>

#include "lv2/ports.h"
#include "lv2/turtle.h"

namespace {

// Builds both Turtle texts in memory and writes them into an existing directory, with exit code 2
// for bad usage and 1 for a failed write.
bool Write(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first so the handle is closed even after a short write, and its final flush can
  // fail too.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  if (!Write(dir + "/manifest.ttl", qxlv2::ManifestTurtle()) ||
      !Write(dir + "/" + qxlv2::kTurtleName, qxlv2::PluginTurtle())) {
    std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], dir.c_str());
    return 1;
  }
  return 0;
}
