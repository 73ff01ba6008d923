// The host's registration check, natively (ELF sections) and on Windows (PE
// resources, under wine): the shipped module registers as "CompuServe GIF"
// with save modes 7 and its PIMI bytes; a module without the records, or a
// copy of ZEROV.ZKI with one record damaged, is refused with a message
// naming what is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "driver.h"
#include "module_registration.h"
#include "resources/zerov_resources.h"

namespace zerov::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using driver::Module;

const Bytes kPimi(resources::kPimiRecord.bytes, resources::kPimiRecord.bytes + ZEROV_PIMI_SIZE);
const Bytes kKind(resources::kKindRecord.bytes, resources::kKindRecord.bytes + ZEROV_KIND_SIZE);

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Offset of the one occurrence of `needle` in `hay` at or after `from`
// other than `except`; npos when there is none.
size_t Find(const Bytes& hay, const Bytes& needle, size_t except = std::string::npos) {
  for (auto it = hay.begin();; ++it) {
    it = std::search(it, hay.end(), needle.begin(), needle.end());
    if (it == hay.end()) return std::string::npos;
    const size_t at = static_cast<size_t>(it - hay.begin());
    if (at != except) return at;
  }
}

// How the module file names a record's container: the section name natively,
// the resource type as UTF-16 on Windows.
Bytes ContainerName(const std::string& name) {
  Bytes bytes;
  for (char c : name) {
    bytes.push_back(static_cast<uint8_t>(c));
#if defined(_WIN32)
    bytes.push_back(0);
#endif
  }
  return bytes;
}

// Offset of the last character of `name` in its ContainerName bytes.
size_t LastCharacter(const std::string& name) {
  return ContainerName(name).size() - ContainerName("x").size();
}

#if defined(_WIN32)
const char* const kPimiContainer = "PIMI";
const char* const kKindContainer = "_ZKIF";
#else
const char* const kPimiContainer = ZEROV_PIMI_SECTION;
const char* const kKindContainer = ZEROV_KIND_SECTION;
#endif

class TempModule {
 public:
  explicit TempModule(const std::string& tag)
      : path_((fs::temp_directory_path() / ("zerov-registration-" + tag + ".ZKI")).string()) {}
  ~TempModule() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Registration, ShippedModuleRegistersAsGif) {
  std::string error;
  auto module = Module::Load(ZEROV_MODULE_PATH, &error);
  ASSERT_NE(module, nullptr) << error;
  EXPECT_EQ(module->registration().formatName, "CompuServe GIF");
  EXPECT_EQ(module->registration().saveModeMask, 7);
  EXPECT_EQ(module->registration().pimi, kPimi);
  ASSERT_NE(module->entry(), nullptr);
}

TEST(Registration, ModuleWithoutRecordsIsRefused) {
  std::string error;
  EXPECT_EQ(Module::Load(ZEROV_UNREGISTERED_MODULE_PATH, &error), nullptr);
  EXPECT_NE(error.find("not registered as a GIF format module"), std::string::npos) << error;
  EXPECT_NE(error.find(kPimiContainer), std::string::npos) << error;
}

TEST(Registration, DamagedCopiesAreRefused) {
  const Bytes original = ReadFile(ZEROV_MODULE_PATH);
  ASSERT_FALSE(original.empty());
  const size_t pimi = Find(original, kPimi);
  ASSERT_NE(pimi, std::string::npos) << "the PIMI record is not in the module file";
  // The kind record's bytes also open the PIMI record: take the other one.
  const size_t kind = Find(original, kKind, pimi);
  ASSERT_NE(kind, std::string::npos) << "the _ZKIF record is not in the module file";
  const size_t pimiName = Find(original, ContainerName(kPimiContainer));
  const size_t kindName = Find(original, ContainerName(kKindContainer));
  ASSERT_NE(pimiName, std::string::npos);
  ASSERT_NE(kindName, std::string::npos);

  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* expected;  // part of the refusal
  };
  const std::vector<Case> cases = {
      {"pimi_format_name", [&](Bytes& b) { b[pimi + 2] = 'X'; }, "PIMI record names the format \"XompuServe GIF\""},
      {"pimi_name_unterminated", [&](Bytes& b) { std::fill_n(b.begin() + pimi + 2, 15, 'A'); }, "not terminated"},
      {"pimi_save_modes", [&](Bytes& b) { b[pimi + 0x1B] = 3; }, "save modes 3, not 7"},
      {"pimi_save_modes_high_byte", [&](Bytes& b) { b[pimi + 0x1C] = 1; }, "save modes 263, not 7"},
      {"kind_format_name", [&](Bytes& b) { b[kind + 2 + 13] = 'g'; }, "_ZKIF record names the format \"CompuServe GIg\""},
      {"pimi_container_renamed", [&](Bytes& b) { b[pimiName + LastCharacter(kPimiContainer)] = 'X'; }, kPimiContainer},
      {"kind_container_renamed", [&](Bytes& b) { b[kindName + LastCharacter(kKindContainer)] = 'X'; }, kKindContainer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = original;
    c.damage(damaged);
    TempModule copy(c.name);
    WriteFile(copy.path(), damaged);
    std::string error;
    EXPECT_EQ(Module::Load(copy.path(), &error), nullptr);
    EXPECT_NE(error.find("not registered as a GIF format module"), std::string::npos) << error;
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
  // The undamaged copy loads: the refusals above come from the damage.
  TempModule copy("intact");
  WriteFile(copy.path(), original);
  std::string error;
  EXPECT_NE(Module::Load(copy.path(), &error), nullptr) << error;
}

TEST(Registration, RecordChecks) {
  struct Case {
    const char* name;
    Bytes pimi, kind;
    const char* expected;  // nullptr: accepted
  };
  Bytes longer = kPimi;
  longer.push_back(0);
  Bytes otherName = kKind;
  otherName[2] = 'c';
  const std::vector<Case> cases = {
      {"as_built", kPimi, kKind, nullptr},
      {"pimi_longer", longer, kKind, nullptr},
      {"pimi_one_byte_short", Bytes(kPimi.begin(), kPimi.end() - 1), kKind, "PIMI record has 90 bytes"},
      {"pimi_empty", {}, kKind, "PIMI record has 0 bytes"},
      {"kind_one_byte_short", kPimi, Bytes(kKind.begin(), kKind.end() - 1), "_ZKIF record has 16 bytes"},
      {"kind_name_case", kPimi, otherName, "\"compuServe GIF\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Module::Registration registration;
    std::string error;
    const bool ok = driver::CheckRegistration(c.pimi, c.kind, &registration, &error);
    if (c.expected == nullptr) {
      ASSERT_TRUE(ok) << error;
      EXPECT_EQ(registration.formatName, "CompuServe GIF");
      EXPECT_EQ(registration.saveModeMask, 7);
      EXPECT_EQ(registration.pimi, c.pimi);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find(c.expected), std::string::npos) << error;
      EXPECT_TRUE(registration.formatName.empty());
    }
  }
}

#if !defined(_WIN32)
// The section reader on the native module cut short, and on bytes that are
// no ELF image: it must refuse, never read past the bytes (ASan watches).
TEST(Registration, ElfReaderRefusesMalformedImages) {
  const Bytes module = ReadFile(ZEROV_MODULE_PATH);
  ASSERT_GT(module.size(), 64u);
  Bytes pimi;
  std::string error;
  ASSERT_TRUE(driver::FindElfSection(module, ZEROV_PIMI_SECTION, &pimi, &error)) << error;
  EXPECT_EQ(pimi, kPimi);
  EXPECT_FALSE(driver::FindElfSection(module, "zerov_none", &pimi, &error));
  EXPECT_EQ(error, "no section zerov_none");

  // Every cut leaves either the section headers or the section itself
  // beyond the end (the headers sit at the end of the file).
  for (size_t keep : {size_t{0}, size_t{3}, size_t{40}, size_t{63}, size_t{64}, module.size() / 2,
                      module.size() - 100, module.size() - 1}) {
    SCOPED_TRACE(keep);
    const Bytes cut(module.begin(), module.begin() + static_cast<ptrdiff_t>(keep));
    error.clear();
    EXPECT_FALSE(driver::FindElfSection(cut, ZEROV_PIMI_SECTION, &pimi, &error));
    EXPECT_FALSE(error.empty());
  }
  // Header fields pointing outside the file: section table offset, entry
  // size, section-name table index (64-bit layout offsets).
  struct Field {
    const char* name;
    size_t offset;
    size_t width;
    uint64_t value;
  };
  for (const Field& f : {Field{"shoff_huge", 0x28, 8, ~uint64_t{0} - 8}, Field{"shoff_zero", 0x28, 8, 0},
                         Field{"shentsize_small", 0x3A, 2, 8}, Field{"shstrndx_beyond", 0x3E, 2, 0xFFF0},
                         Field{"big_endian", 5, 1, 2}, Field{"class_unknown", 4, 1, 9}}) {
    SCOPED_TRACE(f.name);
    Bytes bad = module;
    for (size_t i = 0; i < f.width; ++i) bad[f.offset + i] = static_cast<uint8_t>(f.value >> (8 * i));
    error.clear();
    EXPECT_FALSE(driver::FindElfSection(bad, ZEROV_PIMI_SECTION, &pimi, &error));
    EXPECT_FALSE(error.empty());
  }
}
#endif

}  // namespace
}  // namespace zerov::test
