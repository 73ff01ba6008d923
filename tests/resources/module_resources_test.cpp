// The Windows module's resources and import table, read natively from the
// mingw-built ZEROV.ZKI (path from env ZEROV_WINDOWS_MODULE, else the
// configured ZEROV_WINDOWS_MODULE_PATH).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "resource_expectations.h"
#include "resource_formats.h"
#include "resources/zerov_resources.h"

namespace zerov::test {
namespace {

constexpr uint16_t kDialogType = 5;    // RT_DIALOG
constexpr uint16_t kVersionType = 16;  // RT_VERSION
constexpr uint16_t kUsEnglish = 0x0409;

std::string ModulePath() {
  // A variable that is set but empty counts as unset, so the configured path still applies.
  if (const char* path = std::getenv("ZEROV_WINDOWS_MODULE"); path != nullptr && *path != '\0') return path;
  return ZEROV_WINDOWS_MODULE_PATH;
}

std::optional<Bytes> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Only a file that can't be opened gives nullopt. One that opens but holds nothing gives empty
  // Bytes, which ReadPeResources rejects as not a PE file, so the fixture fails instead of
  // skipping.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ModuleResources : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<Bytes> file = ReadFile(ModulePath());
    // A skip in SetUp keeps the test body from running, so a tree without the mingw build reports
    // skipped tests and not failures.
    if (!file) GTEST_SKIP() << "no Windows module at " << ModulePath() << " (build the mingw tree first)";
    std::string error;
    resources_ = ReadPeResources(*file, &error);
    ASSERT_FALSE(resources_.empty()) << error;
  }

  // Looks up exactly one entry for type, id and US English. FindResourceData also gives nothing
  // when two entries match, so a duplicate is reported here as well. The failure is non-fatal and
  // the caller goes on with empty Bytes, which the record checks and parsers then reject in turn.
  Bytes Resource(const ResourceKey& type, uint16_t id) {
    const std::optional<Bytes> data = FindResourceData(resources_, type, ResourceKey::Id(id), kUsEnglish);
    if (!data) ADD_FAILURE() << "no single resource " << (type.isName ? type.name : std::to_string(type.id))
                             << " id " << id << " language 0x0409";
    return data.value_or(Bytes{});
  }

  std::vector<ResourceEntry> resources_;
};

TEST_F(ModuleResources, RegistrationRecordMatchesTable) {
  ExpectPimiRecord(Resource(ResourceKey::Name("PIMI"), 1));
}

TEST_F(ModuleResources, KindRecordMatchesTable) {
  ExpectKindRecord(Resource(ResourceKey::Name("_ZKIF"), 1));
}

TEST_F(ModuleResources, AboutDialogTemplate) {
  std::string error;
  const std::optional<DialogTemplate> dialog =
      ParseDialogTemplate(Resource(ResourceKey::Id(kDialogType), ZEROV_ABOUT_DIALOG_ID), &error);
  ASSERT_TRUE(dialog) << error;
  ExpectAboutDialog(*dialog);
}

TEST_F(ModuleResources, VersionBlock) {
  std::string error;
  const std::optional<VersionBlock> block =
      ParseVersionBlock(Resource(ResourceKey::Id(kVersionType), 1), &error);
  ASSERT_TRUE(block) << error;
  ExpectVersionBlock(*block);
}

// Nothing but the four resources, all in US English: a stray resource (a
// manifest the toolchain adds, a second language) is something the host
// would also see.
TEST_F(ModuleResources, NoOtherResources) {
  std::set<std::string> found;
  // The set folds repeated type/name pairs, so a second language of an existing resource would not
  // change `found`. The language check on the entry is what catches it.
  for (const ResourceEntry& entry : resources_) {
    EXPECT_EQ(entry.language, kUsEnglish);
    const std::string type = entry.type.isName ? entry.type.name : std::to_string(entry.type.id);
    const std::string name = entry.name.isName ? entry.name.name : std::to_string(entry.name.id);
    // Numbered types and names are written in decimal: RT_DIALOG with id 16000 becomes "5/16000",
    // and the named record type with id 1 becomes "PIMI/1".
    found.insert(type + "/" + name);
  }
  EXPECT_EQ(found, (std::set<std::string>{"PIMI/1", "_ZKIF/1", "5/16000", "16/1"}));
}

// --- Import table, as objdump shows it -------------------------------------

using ImportTable = std::map<std::string, std::set<std::string>>;  // DLL (upper case) -> names

std::string Upper(std::string text) {
  // toupper is defined for unsigned char values and EOF, so the lambda takes unsigned char to keep
  // bytes above 0x7F from arriving as negative numbers.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Parses the "DLL Name:" sections of `objdump -p`: after each, a header line
// and then one "vma hint name" line per import until a blank line.
ImportTable ParseObjdumpImports(const std::string& text) {
  ImportTable imports;
  std::istringstream lines(text);
  std::string line;
  std::string dll;
  bool inList = false;
  while (std::getline(lines, line)) {
    const size_t at = line.find("DLL Name: ");
    if (at != std::string::npos) {
      // 10 is the length of "DLL Name: ", so the rest of the line is the library name.
      dll = Upper(line.substr(at + 10));
      // Indexing creates the entry at once, so a library with no names listed still shows up in
      // the table and can be flagged as unexpected.
      imports[dll];
      inList = false;
      continue;
    }
    if (dll.empty()) continue;
    // This has to come before the field split: the header line itself has three fields and would
    // otherwise be stored as an import called "Member-Name".
    if (line.find("Member-Name") != std::string::npos) {
      inList = true;
      continue;
    }
    std::istringstream fields(line);
    std::string vma, hint, name;
    // "90c4 1565 _llseek" yields the name _llseek. A blank line fails the extraction and clears
    // `dll`, so the row of hex numbers after it is skipped and its third column isn't taken for a
    // function name.
    if (!inList || !(fields >> vma >> hint >> name)) {
      inList = false;
      dll.clear();
      continue;
    }
    imports[dll].insert(name);
  }
  return imports;
}

TEST(ObjdumpImportParser, ReadsSectionsAndStopsAtBlankLine) {
  const std::string sample =
      "\tDLL Name: KERNEL32.dll\n"
      "\tvma:  Hint/Ord Member-Name Bound-To\n"
      "\t90c4\t 1565  _llseek\n"
      "\t90ce\t 1567  _lread\n"
      "\n"
      " 00009014\t00009074 00000000 00000000 00009148 000090a4\n"
      "\n"
      "\tDLL Name: msvcrt.dll\n"
      "\tvma:  Hint/Ord Member-Name Bound-To\n"
      "\t90e2\t 1037  memset\n"
      "\n"
      "There is an export table\n";
  const ImportTable expected = {{"KERNEL32.DLL", {"_llseek", "_lread"}}, {"MSVCRT.DLL", {"memset"}}};
  EXPECT_EQ(ParseObjdumpImports(sample), expected);
}

TEST(ModuleImports, OnlyTheNamedFunctionsAndTheMemoryRoutines) {
  const std::string module = ModulePath();
  if (!ReadFile(module)) GTEST_SKIP() << "no Windows module at " << module;
  // stderr is merged into the pipe so that objdump's own message appears in the failure text
  // below.
  const std::string command = std::string(ZEROV_PE_OBJDUMP) + " -p '" + module + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr) << command;
  std::string output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, n);
  // release() gives up ownership first; otherwise the unique_ptr's deleter would close the same
  // stream a second time. The exit status is available only from this explicit pclose.
  const int status = pclose(pipe.release());
  ASSERT_EQ(status, 0) << command << "\n" << output;

  const ImportTable imports = ParseObjdumpImports(output);
  const ImportTable required = {
      {"PLUGIN.DLL", {"GetEOF", "MemError", "AboutDlgProc"}},
      {"KERNEL32.DLL", {"_lread", "_lwrite", "_llseek"}},
      {"USER32.DLL", {"DialogBoxParamA"}},
  };
  // The module has no C runtime start-up; what the compiler may still call
  // for block copies and fills comes from msvcrt.
  const std::set<std::string> runtime = {"memset", "memcpy", "memmove", "memcmp"};
  for (const auto& [dll, names] : required) {
    const auto found = imports.find(dll);
    ASSERT_NE(found, imports.end()) << dll << " is not imported";
    // The sets must be equal, so an extra function from a required library fails just as a missing
    // one does.
    EXPECT_EQ(found->second, names) << dll;
  }
  // Libraries outside `required` may only be msvcrt, and it may be absent altogether. What it
  // supplies is limited to the four memory routines.
  for (const auto& [dll, names] : imports) {
    if (required.count(dll) != 0) continue;
    ASSERT_EQ(dll, "MSVCRT.DLL") << "unexpected import library";
    for (const std::string& name : names) EXPECT_EQ(runtime.count(name), 1u) << "msvcrt " << name;
  }
}

}  // namespace
}  // namespace zerov::test
