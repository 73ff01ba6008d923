// The module's resources as the system's loader sees them: FindResourceEx,
// LoadResource and the version functions, on ZEROV.ZKI loaded as a data file.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "resource_expectations.h"
#include "resource_formats.h"
#include "resources/zerov_resources.h"
#include "win_paths.h"

namespace zerov::test {
namespace {

// Works out to 0x0409: primary language 0x09 with sublanguage 1 shifted left by ten bits.
const WORD kUsEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

class LoadedResources : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = WindowsPath(ZEROV_MODULE_PATH);
    // Loading as a data file maps the image without running its entry point or resolving its
    // imports, so PLUGIN.DLL need not exist for this test.
    module_ = LoadLibraryExA(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr) << path_ << ": error " << GetLastError();
  }
  void TearDown() override {
    // TearDown runs even after a fatal failure in SetUp, so the handle may still be null here.
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // `type` is either a name such as "PIMI" or a numeric type packed into the pointer, as RT_DIALOG
  // is; FindResourceExA tells the two apart. Failures are non-fatal and return empty Bytes, which
  // the expectation that follows then rejects.
  Bytes Resource(LPCSTR type, WORD id) {
    HRSRC found = FindResourceExA(module_, type, MAKEINTRESOURCEA(id), kUsEnglish);
    if (found == nullptr) {
      ADD_FAILURE() << "FindResourceEx found no resource id " << id << ": error " << GetLastError();
      return {};
    }
    HGLOBAL loaded = LoadResource(module_, found);
    const auto* bytes = static_cast<const uint8_t*>(LockResource(loaded));
    if (bytes == nullptr) {
      ADD_FAILURE() << "LoadResource failed";
      return {};
    }
    // The locked pointer refers to memory belonging to the loaded module, so the bytes are copied
    // out and the result stays usable after FreeLibrary.
    return Bytes(bytes, bytes + SizeofResource(module_, found));
  }

  std::string path_;
  HMODULE module_ = nullptr;
};

TEST_F(LoadedResources, RegistrationRecords) {
  // A fatal assertion inside ExpectPimiRecord returns from that helper only, so the second record
  // is still checked.
  ExpectPimiRecord(Resource("PIMI", ZEROV_REGISTRATION_ID));
  ExpectKindRecord(Resource("_ZKIF", ZEROV_REGISTRATION_ID));
}

TEST_F(LoadedResources, AboutDialogTemplate) {
  std::string error;
  const std::optional<DialogTemplate> dialog =
      ParseDialogTemplate(Resource(RT_DIALOG, ZEROV_ABOUT_DIALOG_ID), &error);
  ASSERT_TRUE(dialog) << error;
  ExpectAboutDialog(*dialog);
}

// The version block through GetFileVersionInfo and VerQueryValue, which know
// nothing of our own parser.
TEST_F(LoadedResources, VersionBlockThroughVersionApi) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path_.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "error " << GetLastError();
  // VerQueryValueA returns pointers into this buffer, so it has to outlive `fixed`, `translations`
  // and `value`.
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(path_.c_str(), 0, size, info.data()));

  VersionBlock block;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The query "\\" is a single backslash, the root block, whose value is the fixed part. Its
  // length is checked before the fields are read through the pointer.
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  block.signature = fixed->dwSignature;
  block.fileVersionMs = fixed->dwFileVersionMS;
  block.fileVersionLs = fixed->dwFileVersionLS;
  block.productVersionMs = fixed->dwProductVersionMS;
  block.productVersionLs = fixed->dwProductVersionLS;
  block.fileFlagsMask = fixed->dwFileFlagsMask;
  block.fileFlags = fixed->dwFileFlags;
  block.fileOs = fixed->dwFileOS;
  block.fileType = fixed->dwFileType;
  block.fileSubtype = fixed->dwFileSubtype;
  block.fileDateMs = fixed->dwFileDateMS;
  block.fileDateLs = fixed->dwFileDateLS;

  DWORD* translations = nullptr;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translations), &length));
  // `length` is in bytes here: one language and code page pair takes four bytes and gives one
  // entry.
  for (UINT i = 0; i < length / sizeof(DWORD); ++i) block.translations.push_back(translations[i]);

  // The API cannot list a table's keys: ask for every key the block must hold.
  std::vector<std::string> keys = {"FileVersion", "ProductVersion", "InternalName", "OriginalFilename",
                                   "CompanyName", "LegalCopyright", "ProductName", "FileDescription"};
  // The header's own keys are added because ExpectVersionBlock compares the number of strings with
  // kVersionStrings. Keys that occur in both lists are simply queried twice and stored once.
  for (const resources::VersionString& entry : resources::kVersionStrings) keys.emplace_back(entry.key);
  for (const std::string& key : keys) {
    const std::string query = "\\StringFileInfo\\040904E4\\" + key;
    char* value = nullptr;
    // A key that isn't found is left out of the map instead of failing here; ExpectVersionBlock
    // then reports it by name.
    if (VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) && value) {
      block.stringTables["040904E4"][key] = value;
    }
  }
  ExpectVersionBlock(block);
}

}  // namespace
}  // namespace zerov::test
