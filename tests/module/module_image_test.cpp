// The module files as a loader and a host see them from outside: the Windows
// module's export and import directories, entry point and writable data (read
// with the mingw objdump), and the native module's dynamic symbols.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Inspects two built module files by running binutils commands through a shell and parsing the
// text they print. For the Windows module, the suite set-up runs objdump three times and ParsePe
// turns the listings into one PeImage, which the fixture's tests share and only read. A module
// that is not there makes those tests skip, and a failing objdump makes them fail, before their
// bodies run. The native module's tests share nothing: each runs nm or objdump itself and checks
// the output directly.
struct CommandOutput {
  int status = -1;  // exit status, or -1 when the command could not run
  std::string text;
};

// Makes the text one literal shell word. Inside single quotes only the quote itself is special, so
// each one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

CommandOutput RunCommand(const std::string& command) {
  CommandOutput out;
  // Error output is merged into the captured text, so a failed assertion that prints the text also
  // shows what the tool complained about.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.text.append(chunk, got);
  // pclose waits for the command and returns a wait status, not an exit code. A command ended by a
  // signal has no exit code and is reported as -1, like a popen that failed; a program the shell
  // cannot find gives the shell's own non-zero code.
  const int status = pclose(pipe);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

bool FileExists(const std::string& path) { return std::ifstream(path).good(); }

// Splits at any run of white space, so column padding does not matter; a blank line gives an empty
// vector, which callers must check before indexing.
std::vector<std::string> Tokens(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> tokens;
  for (std::string token; in >> token;) tokens.push_back(token);
  return tokens;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  // Text with nothing but blanks must return here: substr with npos as its start would throw.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char can hold.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Accepts digits with or without a 0x prefix, since the listings use both: "10b0" and "0x10b0"
// each give 4272. Text that does not start with a hex number throws.
uint32_t Hex(const std::string& text) { return static_cast<uint32_t>(std::stoul(text, nullptr, 16)); }

// ------------------------------------------------------------------ PE image

struct Section {
  std::string name;
  uint32_t size = 0;
  // Absolute address, with the image base included; SymbolRva takes the base off again.
  uint32_t vma = 0;
};

struct Export {
  // The ordinal as a caller would use it, with the ordinal base already added.
  int ordinal = 0;
  uint32_t rva = 0;
};

struct PeImage {
  uint32_t imageBase = 0;
  uint32_t entryPointRva = 0;
  std::string exportDllName;
  // Stays -1 if no "Ordinal Base" line is found, so a listing without one cannot pass the
  // comparison with 1.
  int ordinalBase = -1;
  std::vector<Export> exportAddresses;                   // Export Address Table
  std::vector<std::string> exportNames;                  // name pointer table
  std::map<std::string, std::set<std::string>> imports;  // DLL (lower case) -> functions
  // Symbols refer to sections by number, so the order must stay as listed: section n is at index n
  // - 1.
  std::vector<Section> sections;                         // in section-number order
  std::map<std::string, std::pair<int, uint32_t>> symbols;  // name -> (section number, value)
};

// Reads the parts of `objdump -p`, `-h` and `-t` output the tests look at.
PeImage ParsePe(const std::string& privateHeaders, const std::string& sectionHeaders,
                const std::string& symbolTable) {
  PeImage image;
  // Rows of different tables can only be told apart by the heading above them, so block remembers
  // which table the current line belongs to. Headings are tested before rows, so a heading is
  // never stored as a row.
  enum class Block { kNone, kImports, kExportAddresses, kExportNames } block = Block::kNone;
  std::string dll;
  std::istringstream lines(privateHeaders);
  for (std::string raw; std::getline(lines, raw);) {
    const std::string line = Trim(raw);
    const std::vector<std::string> tokens = Tokens(line);
    if (tokens.empty()) {
      // A blank line ends an export table but not the imports, which go on until another known
      // heading: the lists of the single DLLs can have blank lines between them.
      if (block == Block::kExportAddresses || block == Block::kExportNames) block = Block::kNone;
      continue;
    }
    if (tokens[0] == "ImageBase" && tokens.size() == 2) {
      image.imageBase = Hex(tokens[1]);
    } else if (tokens[0] == "AddressOfEntryPoint" && tokens.size() == 2) {
      image.entryPointRva = Hex(tokens[1]);
    } else if (line.rfind("The Import Tables", 0) == 0) {
      block = Block::kImports;
    } else if (line.rfind("There is an export table", 0) == 0 ||
               line.rfind("PE File Base Relocations", 0) == 0 ||
               line.rfind("The Export Tables", 0) == 0) {
      block = Block::kNone;
    } else if (line.rfind("DLL Name:", 0) == 0) {
      // Skips the 9 characters of "DLL Name:". The name is lowered because the tests look DLLs up
      // by lower-case keys.
      dll = Lower(Trim(line.substr(9)));
      // Creates the entry even if no function row follows, so a DLL without parsed functions is
      // still held against the allowed list.
      image.imports[dll];
    } else if (tokens[0] == "Name" && tokens.size() == 3) {
      image.exportDllName = tokens[2];
    } else if (tokens[0] == "Ordinal" && tokens[1] == "Base" && tokens.size() == 3) {
      image.ordinalBase = std::stoi(tokens[2]);
    } else if (line.rfind("Export Address Table --", 0) == 0) {
      block = Block::kExportAddresses;
    } else if (line == "[Ordinal/Name Pointer] Table") {
      block = Block::kExportNames;
    } else if (block == Block::kImports && !dll.empty() && tokens.size() == 3 &&
               tokens[0] != "vma:") {
      image.imports[dll].insert(tokens[2]);  // vma, hint, name
    } else if (block == Block::kExportAddresses && line.find("+base[") != std::string::npos) {
      // "[   0] +base[   1] 10b0 Export RVA"
      const size_t open = line.find("+base[") + 6;
      Export entry;
      // stoi skips the padding and stops at the bracket. In the sample row it reads 1, and the
      // first token after that bracket, 10b0, becomes the RVA 0x10b0.
      entry.ordinal = std::stoi(line.substr(open));
      entry.rva = Hex(Tokens(line.substr(line.find(']', open) + 1))[0]);
      image.exportAddresses.push_back(entry);
    } else if (block == Block::kExportNames && line[0] == '[') {
      image.exportNames.push_back(Trim(line.substr(line.find(']') + 1)));
    }
  }

  // "  0 .text  00003520  702c1000  702c1000  00000400  2**2"
  std::istringstream headers(sectionHeaders);
  for (std::string raw; std::getline(headers, raw);) {
    const std::vector<std::string> tokens = Tokens(raw);
    // Seven columns starting with a digit mark a section row; the column titles and the flag lines
    // under each section do not fit. The sample row is stored as .text with size 0x3520 and
    // address 0x702c1000.
    if (tokens.size() == 7 && std::isdigit(static_cast<unsigned char>(tokens[0][0]))) {
      image.sections.push_back({tokens[1], Hex(tokens[2]), Hex(tokens[3])});
    }
  }

  // "[ 10](sec  1)(fl 0x00)(ty   20)(scl   2) (nx 0) 0x000001c0 _DllEntry@12"
  std::istringstream symbols(symbolTable);
  for (std::string raw; std::getline(symbols, raw);) {
    const size_t sec = raw.find("(sec");
    // Titles and other lines without a section field are passed over.
    if (sec == std::string::npos) continue;
    const std::vector<std::string> tokens = Tokens(raw.substr(raw.find("(nx")));
    if (tokens.size() != 4) continue;  // "(nx", "0)", value, name
    // In the sample row stoi reads 1 after "(sec" and the value is 0x1c0, an offset within that
    // section and not yet an RVA. If a name occurs more than once, the last row wins.
    image.symbols[tokens[3]] = {std::stoi(raw.substr(sec + 4)), Hex(tokens[2])};
  }
  return image;
}

// An environment variable that is set but empty counts as unset, so the built-in default applies.
std::string WindowsModulePath() {
  const char* override = std::getenv("ZEROV_WINDOWS_MODULE");
  return override != nullptr && *override != '\0' ? override : ZEROV_WINDOWS_MODULE_DEFAULT;
}

class WindowsModuleTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. Results go into static members because gtest
  // creates a new fixture object for each test. Nothing is asserted here; the outcome is left in
  // missing_ or problem_ for SetUp to report.
  static void SetUpTestSuite() {
    path_ = WindowsModulePath();
    // No mingw build is missing input, not a fault: the tests skip saying so.
    if (!FileExists(path_)) {
      missing_ = "the Windows module " + path_ +
                 " does not exist: build it first with `cmake --preset mingw && cmake --build "
                 "--preset mingw` (make test does), or point ZEROV_WINDOWS_MODULE at it";
      return;
    }
    const std::string objdump = ShellQuote(ZEROV_MINGW_OBJDUMP);
    const CommandOutput privateHeaders = RunCommand(objdump + " -p " + ShellQuote(path_));
    const CommandOutput sectionHeaders = RunCommand(objdump + " -h " + ShellQuote(path_));
    const CommandOutput symbolTable = RunCommand(objdump + " -t " + ShellQuote(path_));
    if (privateHeaders.status != 0 || sectionHeaders.status != 0 || symbolTable.status != 0) {
      problem_ = std::string(ZEROV_MINGW_OBJDUMP) +
                 " could not read the module (is binutils-mingw-w64-i686 installed? run "
                 "scripts/setup):\n" + privateHeaders.text;
      return;
    }
    image_ = ParsePe(privateHeaders.text, sectionHeaders.text, symbolTable.text);
  }

  void SetUp() override {
    // Skipping or failing fatally in SetUp keeps the test body from running, so the bodies can
    // rely on image_ having been filled.
    if (!missing_.empty()) GTEST_SKIP() << missing_;
    ASSERT_TRUE(problem_.empty()) << problem_;
  }

  // RVA of a symbol of the image, or 0 when it has none by that name.
  static uint32_t SymbolRva(const std::string& name) {
    const auto found = image_.symbols.find(name);
    if (found == image_.symbols.end()) return 0;
    // COFF uses zero and negative numbers for symbols that lie in no section, such as undefined or
    // absolute ones. They have no RVA here and give 0, as does a number beyond the parsed
    // sections.
    const int section = found->second.first;  // 1-based
    if (section < 1 || section > static_cast<int>(image_.sections.size())) return 0;
    // With section address 0x702c1000, image base 0x702c0000 and value 0x1c0 the result is 0x1000
    // + 0x1c0 = 0x11c0.
    return image_.sections[section - 1].vma - image_.imageBase + found->second.second;
  }

  static std::string path_;
  static std::string missing_;
  static std::string problem_;
  static PeImage image_;
};

std::string WindowsModuleTest::path_;
std::string WindowsModuleTest::missing_;
std::string WindowsModuleTest::problem_;
PeImage WindowsModuleTest::image_;

TEST_F(WindowsModuleTest, ExportsOnlyEntryPoint1AtOrdinal1UnderTheDllNameZerovDll) {
  EXPECT_EQ(image_.exportDllName, "ZEROV.dll");
  // Comparing the whole vector rules out additional names as well as a missing one.
  ASSERT_EQ(image_.exportNames, std::vector<std::string>{"ENTRYPOINT1"});
  // An export by ordinal alone has no entry in the name table, so the address table is counted
  // too. The assertion also guards the indexing below.
  ASSERT_EQ(image_.exportAddresses.size(), 1u);
  EXPECT_EQ(image_.exportAddresses[0].ordinal, 1);
  EXPECT_EQ(image_.ordinalBase, 1);
  const uint32_t entryPoint1 = SymbolRva("_ENTRYPOINT1");
  ASSERT_NE(entryPoint1, 0u) << "no symbol _ENTRYPOINT1 (a cdecl function) in " << path_;
  EXPECT_EQ(image_.exportAddresses[0].rva, entryPoint1);
}

// The loader must enter at DllEntry itself (stdcall, three arguments), not at
// a C runtime start-up routine that would initialise a runtime the module
// does not carry.
TEST_F(WindowsModuleTest, LoaderEntersAtDllEntry) {
  const uint32_t dllEntry = SymbolRva("_DllEntry@12");
  // Must come before the comparison: a missing symbol gives 0, which would equal an entry point
  // that was absent or never parsed.
  ASSERT_NE(dllEntry, 0u) << "no symbol _DllEntry@12 in " << path_;
  EXPECT_EQ(image_.entryPointRva, dllEntry);
  for (const char* startup : {"_DllMainCRTStartup@12", "__DllMainCRTStartup@12", "_DllMain@12"}) {
    EXPECT_EQ(image_.symbols.count(startup), 0u) << startup << " linked into the module";
  }
}

TEST_F(WindowsModuleTest, ImportsOnlyFromPluginDllTheSystemAndTheCRuntime) {
  // Every DLL the module may import from, and what it may take from each.
  const std::map<std::string, std::set<std::string>> allowed = {
      {"plugin.dll", {"GetEOF", "MemError", "AboutDlgProc"}},
      {"kernel32.dll", {"_lread", "_lwrite", "_llseek"}},
      {"user32.dll", {"DialogBoxParamA"}},
      {"msvcrt.dll", {"memset", "memcpy", "memmove", "memcmp"}},
  };
  // With an empty map the loop below would check nothing and the test would pass.
  ASSERT_FALSE(image_.imports.empty()) << "no import table parsed from " << path_;
  for (const auto& [dll, functions] : image_.imports) {
    // These three DLLs are not in the allowed list and would fail anyway; the separate checks say
    // what kind of runtime crept in.
    EXPECT_EQ(dll.find("libgcc"), std::string::npos) << "imports the compiler's runtime DLL " << dll;
    EXPECT_EQ(dll.find("libstdc++"), std::string::npos) << "imports the C++ runtime DLL " << dll;
    EXPECT_EQ(dll.find("winpthread"), std::string::npos) << "imports the threads DLL " << dll;
    const auto permitted = allowed.find(dll);
    if (permitted == allowed.end()) {
      ADD_FAILURE() << "imports from " << dll << ", which is not one of the module's DLLs";
      // There is no function set to compare with for an unlisted DLL, and permitted must not be
      // dereferenced.
      continue;
    }
    for (const std::string& function : functions) {
      EXPECT_EQ(permitted->second.count(function), 1u)
          << "imports " << function << " from " << dll
          << " (the module takes memory only from the host and files only through _lread, "
             "_lwrite and _llseek)";
    }
  }
}

// File access goes through the Windows file functions, the file length and
// allocation failures come from the host's library, and the about box is the
// system dialog run by the host's dialog procedure.
TEST_F(WindowsModuleTest, ImportsTheFileFunctionsHostServicesAndAboutBox) {
  // The counterpart of the allowed list above: these imports must be present. The msvcrt.dll
  // functions are left out, so they may be imported but need not be.
  const std::map<std::string, std::vector<std::string>> required = {
      {"kernel32.dll", {"_lread", "_lwrite", "_llseek"}},
      {"plugin.dll", {"GetEOF", "MemError", "AboutDlgProc"}},
      {"user32.dll", {"DialogBoxParamA"}},
  };
  for (const auto& [dll, functions] : required) {
    const auto found = image_.imports.find(dll);
    // Fatal, because found is dereferenced in the loop below.
    ASSERT_NE(found, image_.imports.end()) << "no imports from " << dll;
    for (const std::string& function : functions) {
      EXPECT_EQ(found->second.count(function), 1u) << function << " not imported from " << dll;
    }
  }
}

// The module's only module-wide datum is the instance handle (4 bytes on the
// 32-bit target); any other writable static data is global state.
TEST_F(WindowsModuleTest, HasNoWritableDataBeyondTheInstanceHandle) {
  uint32_t writable = 0;
  std::string seen;
  for (const Section& section : image_.sections) {
    // rfind with position 0 is a prefix test, so names that extend .data count too, while .rdata
    // does not.
    if (section.name.rfind(".data", 0) == 0 || section.name.rfind(".bss", 0) == 0 ||
        section.name.rfind(".tls", 0) == 0 || section.name.rfind(".CRT", 0) == 0) {
      writable += section.size;
      seen += " " + section.name;
    }
  }
  // The limit is on the sum: a 4-byte .bss alone passes, but with a 4-byte .CRT section beside it
  // the total is 8 and the test fails.
  EXPECT_LE(writable, 4u) << "writable sections:" << seen;
}

// ------------------------------------------------------------- native module

std::vector<std::string> DynamicSymbols(const std::string& path, const char* which) {
  const CommandOutput out =
      RunCommand(ShellQuote(ZEROV_NM) + " -D " + which + " " + ShellQuote(path));
  // A non-fatal check, since gtest's fatal assertions can only be used in functions returning
  // void. The test is marked failed and the parsing still goes on.
  EXPECT_EQ(out.status, 0) << out.text;
  std::vector<std::string> names;
  std::istringstream lines(out.text);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> tokens = Tokens(line);
    // The name is the last column in both listings, whereas the number of columns differs:
    // undefined symbols have no address in front.
    if (!tokens.empty()) names.push_back(tokens.back());
  }
  return names;
}

TEST(NativeModuleTest, ExportsOnlyEntryPoint1) {
  ASSERT_TRUE(FileExists(ZEROV_MODULE_PATH)) << ZEROV_MODULE_PATH;
  EXPECT_EQ(DynamicSymbols(ZEROV_MODULE_PATH, "--defined-only"),
            std::vector<std::string>{"ENTRYPOINT1"});
}

// The module is built without exceptions and RTTI, takes memory only from the
// host and keeps no state of its own: none of that may come back through a
// symbol it needs from the C or C++ runtime.
TEST(NativeModuleTest, NeedsNoExceptionRttiHeapOrStaticStateSupport) {
  // Whole matching keeps short names from hitting unrelated ones: "free" as a prefix would also
  // match freeaddrinfo. Prefixes serve for families of mangled names, so "_Znw" covers operator
  // new whatever its parameter types.
  enum Match { kWhole, kPrefix };
  struct Forbidden {
    const char* name;
    Match match;
    const char* why;
  };
  const Forbidden kForbidden[] = {
      {"__cxa_throw", kWhole, "throws"},
      {"__cxa_allocate_exception", kWhole, "throws"},
      {"__cxa_begin_catch", kWhole, "catches"},
      {"__cxa_rethrow", kWhole, "rethrows"},
      {"__gxx_personality", kPrefix, "has exception tables"},
      {"_Unwind_", kPrefix, "unwinds"},
      {"_ZTI", kPrefix, "uses type_info"},
      {"_ZTVN10__cxxabiv1", kPrefix, "emits RTTI"},
      {"__dynamic_cast", kWhole, "uses dynamic_cast"},
      {"malloc", kWhole, "allocates outside the host"},
      {"calloc", kWhole, "allocates outside the host"},
      {"realloc", kWhole, "allocates outside the host"},
      {"free", kWhole, "frees outside the host"},
      {"posix_memalign", kWhole, "allocates outside the host"},
      {"aligned_alloc", kWhole, "allocates outside the host"},
      {"_Znw", kPrefix, "uses operator new"},
      {"_Zna", kPrefix, "uses operator new[]"},
      {"_Zdl", kPrefix, "uses operator delete"},
      {"_Zda", kPrefix, "uses operator delete[]"},
      {"_ZNSt", kPrefix, "uses the C++ standard library"},
      {"_ZNKSt", kPrefix, "uses the C++ standard library"},
      {"_ZSt", kPrefix, "uses the C++ standard library"},
      {"__cxa_guard_acquire", kWhole, "has a function-local static"},
      {"__cxa_atexit", kWhole, "has a static object with a destructor"},
      {"__tls_get_addr", kWhole, "has thread-local state"},
  };
  ASSERT_TRUE(FileExists(ZEROV_MODULE_PATH)) << ZEROV_MODULE_PATH;
  for (const std::string& symbol : DynamicSymbols(ZEROV_MODULE_PATH, "--undefined-only")) {
    // A name such as free@TAG is cut to free. Without an @, find returns npos and substr keeps the
    // whole name.
    const std::string name = symbol.substr(0, symbol.find('@'));  // drop the version
    for (const Forbidden& forbidden : kForbidden) {
      const bool hit = forbidden.match == kWhole ? name == forbidden.name
                                                 : name.rfind(forbidden.name, 0) == 0;
      // Not fatal, so one run lists every forbidden symbol; the message prints the symbol with its
      // version still attached.
      EXPECT_FALSE(hit) << "the module needs " << symbol << ": it " << forbidden.why;
    }
  }
}

TEST(NativeModuleTest, HasNoExceptionTables) {
  ASSERT_TRUE(FileExists(ZEROV_MODULE_PATH)) << ZEROV_MODULE_PATH;
  const CommandOutput out = RunCommand(ShellQuote(ZEROV_OBJDUMP) + " -h " + ShellQuote(ZEROV_MODULE_PATH));
  ASSERT_EQ(out.status, 0) << out.text;
  // The tables are a section and not a symbol, so they have to be looked for in the section
  // headers. Searching the whole listing also finds sections whose names merely contain this one.
  EXPECT_EQ(out.text.find(".gcc_except_table"), std::string::npos) << out.text;
}

}  // namespace
