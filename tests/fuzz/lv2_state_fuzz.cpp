// A hostile LV2 host restoring state: the fuzzer's bytes are records of key,
// type and value behind the retrieve function (any type under any key, any
// size, unterminated text, NaN), and pick how the host maps paths (no
// mapPath, a mapPath whose absolute_path answers null, one that answers
// a copy). A refused state must leave every parameter as it was; an accepted
// one must leave every parameter finite and within its range, and the
// instance must still run.
//
// Input: u8 flags, then records of u8 key, u8 type, u16 length and that many
// value bytes. Keys: 0..24 the parameters, 25 the sample name, 26 the sample
// path, others unknown. Types: an index into kTypes.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/fuzz/lv2_fuzz_host.h"

namespace {

constexpr std::size_t kMaxValue = 8192;
const char* const kTypes[] = {LV2_ATOM__Float,        LV2_ATOM__String, LV2_ATOM__Path,
                              LV2_ATOM__Int,          LV2_ATOM__Double, LV2_ATOM__URID,
                              "urn:fuzz:unknown-type"};

struct Record {
  LV2_URID type = 0;
  std::vector<std::uint8_t> bytes;
};

struct Source {
  std::map<LV2_URID, Record> records;
};

const void* Retrieve(LV2_State_Handle handle, std::uint32_t key, std::size_t* size,
                     std::uint32_t* type, std::uint32_t* flags) {
  auto* source = static_cast<Source*>(handle);
  const auto found = source->records.find(key);
  if (found == source->records.end()) return nullptr;
  *size = found->second.bytes.size();
  *type = found->second.type;
  *flags = LV2_STATE_IS_POD;
  // An empty value is still somewhere: a host may hand out its address.
  static const std::uint8_t kNothing = 0;
  return found->second.bytes.empty() ? &kNothing : found->second.bytes.data();
}

char* NullPath(LV2_State_Map_Path_Handle, const char*) { return nullptr; }
char* CopyPath(LV2_State_Map_Path_Handle, const char* path) { return strdup(path); }
void FreePath(LV2_State_Free_Path_Handle, char* path) { std::free(path); }

// Every parameter's bits, through the state interface.
std::map<LV2_URID, std::vector<std::uint8_t>> Saved(LV2_Handle handle) {
  std::map<LV2_URID, std::vector<std::uint8_t>> out;
  const auto* state = static_cast<const LV2_State_Interface*>(
      qxfuzz::Descriptor()->extension_data(LV2_STATE__interface));
  const LV2_Feature* none[] = {nullptr};
  state->save(
      handle,
      [](LV2_State_Handle h, std::uint32_t key, const void* value, std::size_t size, std::uint32_t,
         std::uint32_t) {
        const auto* bytes = static_cast<const std::uint8_t*>(value);
        (*static_cast<std::map<LV2_URID, std::vector<std::uint8_t>>*>(h))[key].assign(bytes,
                                                                                      bytes + size);
        return LV2_STATE_SUCCESS;
      },
      &out, LV2_STATE_IS_POD, none);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qxfuzz::Reader in{data, size};
  qxfuzz::Uris uris;
  const LV2_Descriptor* d = qxfuzz::Descriptor();
  LV2_Handle handle = qxfuzz::Instantiate(uris, 44100.0);

  std::vector<LV2_URID> keys;
  const auto& table = quorlix::ParameterTable();
  for (const quorlix::ParameterSpec& row : table)
    keys.push_back(uris.map(std::string(qxlv2::kStatePrefix) + quorlix::MakeParameterInfo(row).id));
  keys.push_back(uris.map(qxlv2::kStateSampleName));
  keys.push_back(uris.map(qxlv2::kStateSamplePath));
  keys.push_back(uris.map("urn:fuzz:unknown-key"));

  const std::uint8_t flags = in.u8();
  Source source;
  while (in.size > 0) {
    const LV2_URID key = keys[in.u8() % keys.size()];
    Record record;
    record.type = uris.map(kTypes[in.u8() % (sizeof(kTypes) / sizeof(kTypes[0]))]);
    record.bytes.resize(in.u16() % kMaxValue);
    record.bytes.resize(in.take(record.bytes.data(), record.bytes.size()));
    source.records[key] = record;
  }

  LV2_State_Map_Path mapPath{nullptr, CopyPath, (flags & 2) ? NullPath : CopyPath};
  LV2_State_Free_Path freePath{nullptr, FreePath};
  const LV2_Feature mapPathFeature{LV2_STATE__mapPath, &mapPath};
  const LV2_Feature freePathFeature{LV2_STATE__freePath, &freePath};
  std::vector<const LV2_Feature*> restoreFeatures;
  if (flags & 1) restoreFeatures.push_back(&mapPathFeature);
  if (flags & 4) restoreFeatures.push_back(&freePathFeature);
  restoreFeatures.push_back(nullptr);

  const auto* state =
      static_cast<const LV2_State_Interface*>(d->extension_data(LV2_STATE__interface));
  const auto before = Saved(handle);
  const LV2_State_Status status =
      state->restore(handle, Retrieve, &source, 0, restoreFeatures.data());
  if (status != LV2_STATE_SUCCESS) {
    // Refused: every parameter as it was (the sample key is the loader's
    // and may move on its own).
    auto after = Saved(handle);
    for (std::size_t i = 0; i < table.size(); ++i)
      if (after[keys[i]] != before.at(keys[i])) std::abort();
  }
  qxfuzz::CheckSavedParameters(handle, uris);

  // Still runs, and soundly.
  float left[64], right[64];
  std::vector<std::uint64_t> control(4, 0);
  auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(control.data());
  sequence->atom.type = uris.map(LV2_ATOM__Sequence);
  sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
  d->connect_port(handle, qxlv2::kControlPort, control.data());
  d->connect_port(handle, qxlv2::kLeftPort, left);
  d->connect_port(handle, qxlv2::kRightPort, right);
  d->activate(handle);
  d->run(handle, 64);
  for (int f = 0; f < 64; ++f)
    if (!(std::fabs(left[f]) <= 32.0f) || !(std::fabs(right[f]) <= 32.0f)) std::abort();
  d->deactivate(handle);
  d->cleanup(handle);
  return 0;
}
