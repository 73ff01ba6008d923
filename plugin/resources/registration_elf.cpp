// The registration records of a native ZEROV.ZKI. An ELF module has no
// resources, so the same PIMI and _ZKIF bytes travel as two named sections of
// read-only data, which a host reads from the file before loading it.
#include <cstddef>
#include <cstdint>

#include "resources/zerov_resources.h"

namespace zerov {
namespace resources {
namespace {

// The record bytes alone, without the builder's running size.
template <size_t N>
struct SectionBytes {
  uint8_t bytes[N];
};

template <size_t N>
constexpr SectionBytes<N> Section(const RecordBytes<N>& record) {
  SectionBytes<N> section = {};
  for (size_t i = 0; i < N; ++i) section.bytes[i] = record.bytes[i];
  return section;
}

// Nothing refers to these; `used` keeps them in the module.
__attribute__((section(ZEROV_PIMI_SECTION), used)) const SectionBytes<ZEROV_PIMI_SIZE> kPimiSection =
    Section(kPimiRecord);
__attribute__((section(ZEROV_KIND_SECTION), used)) const SectionBytes<ZEROV_KIND_SIZE> kKindSection =
    Section(kKindRecord);

}  // namespace
}  // namespace resources
}  // namespace zerov
