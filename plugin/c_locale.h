// Number formatting and parsing that ignore the host process's locale: a
// host running with a comma-decimal locale must see the same texts, parse
// the same values and get valid JSON.
#pragma once

#include <cstddef>
#include <string>

namespace mpc {

// snprintf in the C locale. Returns what snprintf returns.
int FormatC(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// strtod in the C locale.
double ParseDoubleC(const char* text, char** end);

}  // namespace mpc
