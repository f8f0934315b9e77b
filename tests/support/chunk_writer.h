// Writes state chunks the way the published layout describes them,
// independently of the plug-in's own writer.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace qxtest {

class ChunkWriter {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // The count is written as given and not compared with the number of record() calls, so the
  // caller must keep the two in step.
  ChunkWriter(std::uint32_t version, std::uint32_t count) : version_(version) {
    bytes_ = {'M', 'P', 'C', 'P'};
    u32(version);
    u32(count);
  }
  // The id's length takes one byte, so an id may have at most 255 characters. The normalised value
  // is written from version 2 on; for version 1 the argument is ignored.
  ChunkWriter& record(const std::string& id, float plain, float normalised = 0.0f) {
    bytes_.push_back(static_cast<std::uint8_t>(id.size()));
    bytes_.insert(bytes_.end(), id.begin(), id.end());
    f32(plain);
    if (version_ >= 2) f32(normalised);
    return *this;
  }
  ChunkWriter& extra(const Bytes& data) {
    u32(static_cast<std::uint32_t>(data.size()));
    return raw(data);
  }
  // Least significant byte first on any machine: 0x01020304 is stored as 04 03 02 01.
  ChunkWriter& u32(std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
      bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
    return *this;
  }
  ChunkWriter& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
  ChunkWriter& raw(const Bytes& data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  ChunkWriter& text(const std::string& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  Bytes bytes() const { return bytes_; }

 private:
  std::uint32_t version_;
  Bytes bytes_;
};

}  // namespace qxtest
