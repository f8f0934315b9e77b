// The instrument's 25 parameters as the design publishes them, written out
// apart from the plug-in's own table (instrument/parameters.cpp): the one
// independent statement of that table, which the descriptor tests of the
// unit and boundary suites compare the plug-in against. Every other test
// takes ranges and choice counts from the plug-in's own lists.
#pragma once

#include <string>
#include <vector>

namespace qxtest {

struct ParameterRow {
  const char* id;
  const char* name;
  const char* kind;  // "float", "int", "bool" or "choice", as the descriptor writes it
  const char* unit;
  float min, max, def, skew;
  bool log;
  int decimals;
  std::vector<std::string> choices;
};

// In index order.
const std::vector<ParameterRow>& PublishedParameters();

}  // namespace qxtest
