/*
 * Rewrites a loaded module's import address table in place, so that its later calls through
 * matching entries land in replacements. The walk goes from the PE headers to the descriptors of
 * the wanted DLL, then over each descriptor's slots. Calls that do not use the import table are
 * unaffected.
 */
#include <cstdint>
#include <cstring>

#include "import_patch_win32.h"

namespace zerov::testhost {
namespace {

void Store(void** slot, void* value) {
  DWORD old = 0;
  // The table may sit in read-only pages; if access cannot be changed, the slot keeps its old
  // target.
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return;
  *slot = value;
  VirtualProtect(slot, sizeof *slot, old, &old);
}

}  // namespace

void PatchImports(HMODULE module, const char* dll, const ImportPatch* patches, int count) {
  auto* base = reinterpret_cast<uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // A zero address means the module has no import directory.
  if (directory.VirtualAddress == 0) return;
  for (auto* import =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       import->Name != 0; ++import) {
    if (_stricmp(reinterpret_cast<const char*>(base + import->Name), dll) != 0) continue;
    // The name table lies beside the address table; a module bound at link
    // time may lack it, and is then matched by the addresses themselves.
    auto* slots = reinterpret_cast<void**>(base + import->FirstThunk);
    const auto* names =
        import->OriginalFirstThunk != 0
            ? reinterpret_cast<const IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk)
            : nullptr;
    HMODULE target = GetModuleHandleA(dll);
    // Names and slots run in parallel, so one index serves both; a null slot ends the list.
    for (int index = 0; slots[index] != nullptr; ++index) {
      for (int p = 0; p < count; ++p) {
        bool match = false;
        if (names != nullptr && !IMAGE_SNAP_BY_ORDINAL(names[index].u1.Ordinal)) {
          const auto* byName =
              reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names[index].u1.AddressOfData);
          match = std::strcmp(reinterpret_cast<const char*>(byName->Name), patches[p].name) == 0;
        } else if (target != nullptr) {
          // Imports by ordinal also come here, having no name to compare. The slot is not null, so
          // a function the DLL lacks cannot match.
          match = slots[index] == reinterpret_cast<void*>(GetProcAddress(target, patches[p].name));
        }
        if (match) Store(&slots[index], patches[p].replacement);
      }
    }
  }
}

}  // namespace zerov::testhost
