#include "plugin/c_locale.h"

#include <locale.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace mpc {
namespace {

locale_t CLocale() {
  // Created once and kept for the life of the process.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// Switches only the calling thread's locale, and only for the scope.
class ScopedCLocale {
 public:
  ScopedCLocale() : previous_(CLocale() ? uselocale(CLocale()) : static_cast<locale_t>(nullptr)) {}
  ~ScopedCLocale() {
    if (previous_) uselocale(previous_);
  }
  ScopedCLocale(const ScopedCLocale&) = delete;
  ScopedCLocale& operator=(const ScopedCLocale&) = delete;

 private:
  locale_t previous_;
};

}  // namespace

int FormatC(char* buffer, std::size_t size, const char* format, ...) {
  ScopedCLocale c;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

double ParseDoubleC(const char* text, char** end) {
  if (CLocale()) return strtod_l(text, end, CLocale());
  ScopedCLocale c;
  return std::strtod(text, end);
}

}  // namespace mpc
