// The base's sample and status access for boundaries other than the state
// chunk, whose defaults say "nothing to report".
#include "plugin/plugin.h"

namespace mpc {

void Plugin::currentSample(std::string& sampleName, std::string& chosenPath) {
  sampleName.clear();
  chosenPath.clear();
}
void Plugin::requestSampleName(const std::string&) {}
bool Plugin::requestSamplePath(const char*, std::size_t) { return false; }
void Plugin::liveStatus(LiveStatus& status) { status = LiveStatus(); }

}  // namespace mpc
