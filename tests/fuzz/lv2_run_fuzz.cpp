// A hostile LV2 host running the plug-in for a few blocks: each block's input
// sequence is the fuzzer's bytes (a declared size that may reach past the
// events, events and objects of any size and type), its control ports hold
// any float, its notify buffer any capacity. Every output frame must be
// finite and within the output guard's bound, every reply well formed, and
// every parameter finite and within its range afterwards.
//
// Input, per block (at most four): u16 frames, u8 flags, u8 control count and
// that many (u8 port, u8 kind, u32 bits) records, u32 declared size, u16 body
// length and that many bytes of sequence body.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/fuzz/lv2_fuzz_host.h"

namespace {

constexpr std::uint32_t kMaxFrames = 1024;
constexpr std::size_t kSequenceCapacity = 8192;  // bytes after the atom header
constexpr float kOutputBound = 32.0f;

// A host's port buffer of exactly `size` bytes (new[] aligns it for atoms).
struct Buffer {
  explicit Buffer(std::size_t size) : bytes(new std::uint8_t[size]()) {}
  std::unique_ptr<std::uint8_t[]> bytes;
};

// The reply sequence lies inside its buffer and every event inside it.
void CheckNotify(const LV2_Atom_Sequence* sequence, std::uint32_t capacity, LV2_URID sequenceType) {
  if (sequence->atom.type != sequenceType) {
    // Too small a buffer for even an empty sequence is left as it was.
    if (capacity >= sizeof(LV2_Atom_Sequence)) std::abort();
    return;
  }
  if (sequence->atom.size > capacity) std::abort();
  std::uint64_t offset = sizeof(LV2_Atom_Sequence_Body);
  const auto* body = reinterpret_cast<const std::uint8_t*>(&sequence->body);
  while (offset < sequence->atom.size) {
    if (offset + sizeof(LV2_Atom_Event) > sequence->atom.size) std::abort();
    const auto* event = reinterpret_cast<const LV2_Atom_Event*>(body + offset);
    const std::uint64_t end = offset + sizeof(LV2_Atom_Event) + event->body.size;
    if (end > sequence->atom.size) std::abort();
    offset = (end + 7) & ~std::uint64_t{7};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qxfuzz::Reader in{data, size};
  qxfuzz::Uris uris;
  const LV2_Descriptor* d = qxfuzz::Descriptor();
  LV2_Handle handle = qxfuzz::Instantiate(uris, 48000.0);
  const LV2_URID sequenceType = uris.map(LV2_ATOM__Sequence);

  std::vector<float> left(kMaxFrames), right(kMaxFrames);
  float controls[qxlv2::kPortCount] = {};
  const auto& table = quorlix::ParameterTable();
  for (std::size_t i = 0; i < table.size(); ++i)
    controls[qxlv2::kFirstParameterPort + i] = quorlix::MakeParameterInfo(table[i]).defaultValue;
  for (std::uint32_t p = qxlv2::kFirstParameterPort; p < qxlv2::kPortCount; ++p)
    d->connect_port(handle, p, &controls[p]);
  d->activate(handle);

  const int blocks = 1 + in.u8() % 4;
  for (int b = 0; b < blocks; ++b) {
    const std::uint32_t frames = in.u16() % (kMaxFrames + 1);
    const std::uint8_t flags = in.u8();
    const int changes = in.u8() % 8;
    for (int c = 0; c < changes; ++c) {
      const std::uint32_t port = qxlv2::kFirstParameterPort + in.u8() % quorlix::kNumParameters;
      const std::uint8_t kind = in.u8();
      controls[port] = qxfuzz::OddFloat(kind, in.u32());
    }

    // The host's buffers end exactly where their sizes say, so a read past
    // a declared size lands in the sanitizer's red zone.
    std::uint8_t body[kSequenceCapacity];
    const std::uint32_t declared = in.u32();
    const std::size_t length = in.take(body, in.u16() % kSequenceCapacity);
    const auto sequenceSize = (flags & 2) ? static_cast<std::uint32_t>(declared % kSequenceCapacity)
                                          : static_cast<std::uint32_t>(length);
    Buffer control(sizeof(LV2_Atom) + sequenceSize);
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(control.bytes.get());
    std::memcpy(&sequence->body, body, length < sequenceSize ? length : sequenceSize);
    sequence->atom.type = (flags & 1) ? uris.map(LV2_ATOM__Chunk) : sequenceType;
    sequence->atom.size = sequenceSize;
    d->connect_port(handle, qxlv2::kControlPort, sequence);

    // A notify buffer of any capacity, down to none at all.
    const std::uint32_t capacity =
        (flags & 4) ? static_cast<std::uint32_t>(declared >> 20) % 256 : kSequenceCapacity;
    Buffer notify(sizeof(LV2_Atom) + capacity);
    auto* reply = reinterpret_cast<LV2_Atom_Sequence*>(notify.bytes.get());
    reply->atom.type = uris.map(LV2_ATOM__Chunk);
    reply->atom.size = capacity;
    d->connect_port(handle, qxlv2::kNotifyPort, reply);

    for (std::uint32_t f = 0; f < kMaxFrames; ++f) left[f] = right[f] = 7.0f;
    d->connect_port(handle, qxlv2::kLeftPort, (flags & 8) ? nullptr : left.data());
    d->connect_port(handle, qxlv2::kRightPort, (flags & 16) ? nullptr : right.data());
    d->run(handle, frames);

    for (std::uint32_t f = 0; f < frames; ++f) {
      if (!(flags & 8) && !(std::fabs(left[f]) <= kOutputBound)) std::abort();
      if (!(flags & 16) && !(std::fabs(right[f]) <= kOutputBound)) std::abort();
    }
    for (std::uint32_t p = qxlv2::kSlicesPort; p < qxlv2::kPortCount; ++p)
      if (!std::isfinite(controls[p])) std::abort();
    CheckNotify(reply, capacity, sequenceType);
  }

  d->deactivate(handle);
  qxfuzz::CheckSavedParameters(handle, uris);
  d->cleanup(handle);
  return 0;
}
