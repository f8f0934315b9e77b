// The choice parameters' values. One list per parameter gives both the enum
// the engine switches on and the labels the instrument's table shows, so a
// value added to a list reaches the table, and the build stops wherever the
// new value is not handled: every switch over one of these enums lists all
// its values (none has a default), and code that depends on a list's length
// says so in a static_assert beside it.
//
// Append only: stored states hold a choice as its index (the state chunk as
// the plain value, hosts as the value normalised over the list), so a value
// inserted or removed in the middle would change what saved songs play.
#pragma once

#include <cstdint>
#include <iterator>
#include <span>

#include "engine/params.h"

namespace quorlix {

// clang-format off
#define QX_CHOP_MODES(X) \
  X(kEqual16, "16 Equal") X(kEqual32, "32 Equal") X(kEqual8, "8 Equal") X(kTransient, "Transient") \
  X(kQuarterBeat, "1/4 Beat") X(kEighthBeat, "1/8 Beat") X(kBars, "Bars")
#define QX_BANKS(X) X(kA, "A") X(kB, "B") X(kC, "C") X(kD, "D") X(kE, "E") X(kF, "F") X(kG, "G") X(kH, "H")
#define QX_KEY_LOCKS(X) \
  X(kOff, "Off") X(kC, "C") X(kCSharp, "C#") X(kD, "D") X(kDSharp, "D#") X(kE, "E") X(kF, "F") \
  X(kFSharp, "F#") X(kG, "G") X(kGSharp, "G#") X(kA, "A") X(kASharp, "A#") X(kB, "B")
#define QX_PLAY_MODES(X) X(kOneShot, "One-shot") X(kGate, "Gate") X(kLoop, "Loop")
#define QX_CHOKES(X) X(kPoly, "Poly") X(kMono, "Mono")
#define QX_FILTER_TYPES(X) X(kOff, "Off") X(kLowPass, "Low-pass") X(kHighPass, "High-pass") X(kBandPass, "Band-pass")
#define QX_CRUSHERS(X) \
  X(kOff, "Off") X(kBits12, "12 bit") X(kBits10, "10 bit") X(kBits8, "8 bit") X(kBits6, "6 bit") X(kBits4, "4 bit")
#define QX_RATE_REDUCERS(X) \
  X(kOff, "Off") X(kRate26k, "26 kHz") X(kRate22k, "22 kHz") X(kRate16k, "16 kHz") X(kRate11k, "11 kHz") \
  X(kRate8k, "8 kHz")
#define QX_FLIP_MODES(X) \
  X(kOff, "Off") X(kStraight, "Straight") X(kReverse, "Reverse") X(kShuffle, "Shuffle") \
  X(kStutter, "Stutter") X(kHalfTime, "Half-time") X(kSkip, "Skip") X(kRandom, "Random")
// clang-format on

// The lists' one hook: the tests that must not compile (tests/static) append
// a value to one list with it. Nothing else defines it.
#ifndef QX_EXTRA_CHOICE
#define QX_EXTRA_CHOICE(Type, X)
#endif

#define QX_ENUMERATOR(name, label) name,
#define QX_LABEL(name, label) label,
// enum class Type, kTypeLabels[] in enum order, kTypeCount and CountOf(Type).
#define QX_CHOICE(Type, LIST)                                                                  \
  enum class Type : std::int32_t { LIST(QX_ENUMERATOR) QX_EXTRA_CHOICE(Type, QX_ENUMERATOR) }; \
  inline constexpr const char* k##Type##Labels[] = {LIST(QX_LABEL)                             \
                                                        QX_EXTRA_CHOICE(Type, QX_LABEL)};      \
  inline constexpr std::int32_t k##Type##Count =                                               \
      static_cast<std::int32_t>(std::size(k##Type##Labels));                                   \
  constexpr std::int32_t CountOf(Type) { return k##Type##Count; }

QX_CHOICE(ChopMode, QX_CHOP_MODES)
QX_CHOICE(Bank, QX_BANKS)
QX_CHOICE(KeyLock, QX_KEY_LOCKS)
QX_CHOICE(PlayMode, QX_PLAY_MODES)
QX_CHOICE(Choke, QX_CHOKES)
QX_CHOICE(FilterType, QX_FILTER_TYPES)
QX_CHOICE(Crusher, QX_CRUSHERS)
QX_CHOICE(RateReducer, QX_RATE_REDUCERS)
QX_CHOICE(FlipMode, QX_FLIP_MODES)

#undef QX_CHOICE
#undef QX_LABEL
#undef QX_ENUMERATOR

// Pitch-class names, C first: the key lock's labels after "Off", which are
// the twelve pitch classes and nothing else.
inline constexpr std::span<const char* const, 12> kNoteNames{kKeyLockLabels + 1, 12};
static_assert(kKeyLockCount == 1 + 12, "the key lock is \"Off\" or a pitch class");

// The choice a plain value selects: rounded as RoundParam rounds (halves
// away from zero, NaN as 0) and clamped into the list. The audio thread
// decodes its choices with this every block, so it rounds without a library
// call: inside the list, 0.49999997 (the float just under a half) added and
// truncated rounds exactly (the sum's own rounding carries a half over);
// everything outside only needs the clamp.
template <typename Choice>
constexpr Choice ChoiceAt(float plain) {
  constexpr auto kLast = static_cast<float>(CountOf(Choice{}) - 1);
  if (!(plain > 0.0f)) return static_cast<Choice>(0);
  if (plain >= kLast) return static_cast<Choice>(CountOf(Choice{}) - 1);
  return static_cast<Choice>(static_cast<std::int32_t>(plain + 0.49999997f));
}

// A rounded choice value as its enum; values outside the list (which the
// base never stores) give `outside`.
template <typename Choice>
constexpr Choice ChoiceOr(std::int32_t value, Choice outside) {
  return value >= 0 && value < CountOf(Choice{}) ? static_cast<Choice>(value) : outside;
}

}  // namespace quorlix
