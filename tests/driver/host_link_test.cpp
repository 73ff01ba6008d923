// The host as the tool links it, without the test host: it defines none of
// the system's file calls (natively the tool exports no C library name), so
// a module it loads makes its file calls straight to the system, and on
// Windows the loaded module's imports stay as the loader bound them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#endif

namespace zerov::test {
namespace {

std::unique_ptr<driver::Module> LoadModule() {
  std::string error;
  auto module = driver::Module::Load(ZEROV_MODULE_PATH, &error);
  EXPECT_NE(module, nullptr) << error;
  return module;
}

#if !defined(_WIN32)

// The functions the ELF file at `path` defines in its dynamic symbol table:
// what it offers every library and module loaded beside it.
std::vector<std::string> ExportedFunctions(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> names;
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  for (int i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr table;
    std::memcpy(&table, file.data() + header.e_shoff + i * sizeof table, sizeof table);
    if (table.sh_type != SHT_DYNSYM) continue;
    Elf64_Shdr strings;
    std::memcpy(&strings, file.data() + header.e_shoff + table.sh_link * sizeof strings,
                sizeof strings);
    for (size_t at = sizeof(Elf64_Sym); at + sizeof(Elf64_Sym) <= table.sh_size;
         at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, file.data() + table.sh_offset + at, sizeof symbol);
      const int type = ELF64_ST_TYPE(symbol.st_info);
      if (symbol.st_shndx == SHN_UNDEF || (type != STT_FUNC && type != STT_GNU_IFUNC)) continue;
      names.push_back(file.data() + strings.sh_offset + symbol.st_name);
    }
  }
  return names;
}

TEST(HostLink, TheToolExportsNoNameOfTheCLibrary) {
#if !defined(ZEROV_TOOL_PATH)
  GTEST_SKIP() << "the tool is not built";
#else
  void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(libc, nullptr) << dlerror();
  const std::vector<std::string> exported = ExportedFunctions(ZEROV_TOOL_PATH);
  std::vector<std::string> libcNames;
  for (const std::string& name : exported) {
    if (dlsym(libc, name.c_str()) != nullptr) libcNames.push_back(name);
  }
  EXPECT_EQ(libcNames, std::vector<std::string>{});
  // The calls the module makes on its files are among the C library's names.
  for (const char* call : {"read", "write", "lseek", "lseek64", "__read_chk"}) {
    ASSERT_NE(dlsym(libc, call), nullptr) << call;
  }
#endif
}

void ThisProgram() {}

TEST(HostLink, AModuleMakesItsFileCallsOutsideTheHost) {
  auto module = LoadModule();
  ASSERT_NE(module, nullptr);
  Dl_info program{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&ThisProgram), &program), 0);
  for (const char* call : {"read", "write", "lseek", "lseek64", "__read_chk"}) {
    // What the module's references bind to: the first definition in the
    // process's global scope (the C library's, or a sanitizer's in front).
    void* bound = dlsym(RTLD_DEFAULT, call);
    ASSERT_NE(bound, nullptr) << call;
    Dl_info found{};
    ASSERT_NE(dladdr(bound, &found), 0) << call;
    EXPECT_NE(found.dli_fbase, program.dli_fbase) << call << " is defined by this program";
  }
}

#else

TEST(HostLink, TheLoadedModulesImportsAreTheSystemsOwn) {
  auto module = LoadModule();
  ASSERT_NE(module, nullptr);
  auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleA("ZEROV.ZKI"));
  ASSERT_NE(base, nullptr);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  std::vector<std::string> compared, moved;
  for (auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       import->Name != 0; ++import) {
    HMODULE dll = GetModuleHandleA(reinterpret_cast<const char*>(base + import->Name));
    ASSERT_NE(dll, nullptr) << reinterpret_cast<const char*>(base + import->Name);
    auto* slots = reinterpret_cast<void* const*>(base + import->FirstThunk);
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
    for (int i = 0; slots[i] != nullptr; ++i) {
      if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) continue;
      const char* name = reinterpret_cast<const char*>(
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData)->Name);
      compared.push_back(name);
      if (slots[i] != reinterpret_cast<void*>(GetProcAddress(dll, name))) moved.push_back(name);
    }
  }
  for (const char* call : {"_lread", "_lwrite", "_llseek"}) {
    EXPECT_NE(std::find(compared.begin(), compared.end(), call), compared.end()) << call;
  }
  EXPECT_EQ(moved, std::vector<std::string>{});
}

#endif

}  // namespace
}  // namespace zerov::test
