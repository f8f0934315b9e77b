// The bundle's two Turtle files, written from the parameter table.
#pragma once

#include <string>

namespace qxlv2 {

std::string ManifestTurtle();
std::string PluginTurtle();

// The LV2 unit URI for a parameter (empty when it has none).
std::string UnitUri(const char* id, const char* unit);

}  // namespace qxlv2
