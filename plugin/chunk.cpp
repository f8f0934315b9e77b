// The state chunk: "MPCP", a format version, then every parameter under its
// text id with its plain and its normalised value, then the instrument's
// extra bytes. Every field is written byte by byte, little-endian, so the
// 64-bit and the 32-bit builds read each other's chunks.
#include <bit>
#include <cmath>
#include <cstring>

#include "plugin/host_calls.h"
#include "plugin/plugin.h"

namespace mpc {

namespace {

constexpr std::uint8_t kMagic[4] = {'M', 'P', 'C', 'P'};
constexpr std::uint32_t kChunkVersion = 2;
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxIdLength = 255;

void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 24));
}

void AppendFloat(std::vector<std::uint8_t>& out, float value) {
  AppendU32(out, std::bit_cast<std::uint32_t>(value));
}

std::uint32_t ReadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

float ReadFloat(const std::uint8_t* p) { return std::bit_cast<float>(ReadU32(p)); }

// One parameter record as found in the data; `id` points into it.
struct Record {
  const std::uint8_t* id;
  std::size_t idLength;
  float plain;
  bool hasNormalised;
  float normalised;
};

// Reads the record at `p`. Returns false when the data ends inside it.
// Comparisons are written as "remaining < needed" so a huge size or a
// position near the end cannot overflow.
bool ReadRecord(const std::uint8_t* data, std::size_t size, std::size_t& p, bool withNormalised,
                Record& record) {
  if (p >= size) return false;
  const std::size_t idLength = data[p];
  const std::size_t needed = 1 + idLength + (withNormalised ? 8 : 4);
  if (size - p < needed) return false;
  record.id = data + p + 1;
  record.idLength = idLength;
  record.plain = ReadFloat(data + p + 1 + idLength);
  record.hasNormalised = withNormalised;
  record.normalised = withNormalised ? ReadFloat(data + p + 1 + idLength + 4) : 0.0f;
  p += needed;
  return true;
}

}  // namespace

std::size_t Plugin::buildChunk(const std::uint8_t** data) {
  const std::lock_guard<std::recursive_mutex> guard(hostCalls->lock);
  std::vector<std::uint8_t>& chunkBuffer = replyBuffers().chunk;
  chunkBuffer.clear();  // keeps its capacity
  for (std::uint8_t byte : kMagic) chunkBuffer.push_back(byte);
  AppendU32(chunkBuffer, kChunkVersion);
  AppendU32(chunkBuffer, static_cast<std::uint32_t>(params.size()));
  for (std::size_t i = 0; i < params.size(); ++i) {
    const ParameterInfo& info = params[i];
    const std::size_t idLength = info.id.size() < kMaxIdLength ? info.id.size() : kMaxIdLength;
    const float normalised = LoadCell(paramValues[i]);
    chunkBuffer.push_back(static_cast<std::uint8_t>(idLength));
    chunkBuffer.insert(chunkBuffer.end(), info.id.begin(),
                       info.id.begin() + static_cast<std::ptrdiff_t>(idLength));
    AppendFloat(chunkBuffer, denormalize(info, normalised));
    AppendFloat(chunkBuffer, normalised);
  }
  std::vector<std::uint8_t> extra;
  saveExtraState(extra);
  AppendU32(chunkBuffer, static_cast<std::uint32_t>(extra.size()));
  chunkBuffer.insert(chunkBuffer.end(), extra.begin(), extra.end());
  if (data) *data = chunkBuffer.data();
  return chunkBuffer.size();
}

bool Plugin::applyChunk(const std::uint8_t* data, std::size_t size) {
  const std::lock_guard<std::recursive_mutex> guard(hostCalls->lock);
  if (!data || size < kHeaderSize || std::memcmp(data, kMagic, 4) != 0) return false;
  const std::uint32_t chunkVersion = ReadU32(data + 4);
  const std::uint32_t count = ReadU32(data + 8);
  const bool withNormalised = chunkVersion >= 2;

  // A host told "rejected" expects the plug-in untouched, so the whole record
  // list is checked before the first value is stored.
  std::size_t p = kHeaderSize;
  Record record;
  for (std::uint32_t r = 0; r < count; ++r) {
    if (!ReadRecord(data, size, p, withNormalised, record)) return false;
  }
  const std::size_t recordsEnd = p;

  const std::uint32_t mask = lockMask();  // from the values before loading
  p = kHeaderSize;
  for (std::uint32_t r = 0; r < count; ++r) {
    ReadRecord(data, size, p, withNormalised, record);
    std::int32_t index = -1;
    for (std::size_t i = 0; i < params.size(); ++i) {
      const std::string& id = params[i].id;
      if (id.size() == record.idLength && std::memcmp(id.data(), record.id, record.idLength) == 0) {
        index = static_cast<std::int32_t>(i);
        break;
      }
    }
    if (index < 0 || isLocked(index, mask)) continue;
    const ParameterInfo& info = params[static_cast<std::size_t>(index)];

    // The normalised value is exact, so it wins while it still maps to the
    // stored plain value; after a range change the plain value is re-mapped.
    const float n = record.normalised;
    const float plain = record.plain;
    if (record.hasNormalised && n >= 0.0f && n <= 1.0f &&
        std::fabs(denormalize(info, n) - plain) <= (std::fabs(plain) + 1.0f) * 0.0001f) {
      setParameterNormalized(index, n);
    } else if (std::isnan(plain)) {
      continue;  // nothing to map; the parameter keeps its value
    } else {
      setParameterNormalized(index, normalize(info, plain));
    }
  }

  p = recordsEnd;
  if (size - p >= 4) {
    const std::uint32_t extraLength = ReadU32(data + p);
    if (extraLength > 0 && size - p - 4 >= extraLength) loadExtraState(data + p + 4, extraLength);
  }
  paramsDirty.store(true, std::memory_order_release);
  return true;
}

}  // namespace mpc
