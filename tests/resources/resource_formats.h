// Readers for what the tests find in the module's resources: the directory
// of a PE file (read natively, without the system loader), the classic dialog
// template, and the version block. Each reader rejects malformed input with
// a message instead of reading past its bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zerov::test {

using Bytes = std::vector<uint8_t>;

// A resource type or name: a number, or a name (stored upper case by the
// resource compiler).
struct ResourceKey {
  bool isName = false;
  uint16_t id = 0;
  std::string name;

  static ResourceKey Id(uint16_t id) { return {false, id, {}}; }
  static ResourceKey Name(std::string name) { return {true, 0, std::move(name)}; }
};

// One resource as the directory lists it.
struct ResourceEntry {
  ResourceKey type;
  ResourceKey name;
  uint16_t language = 0;
  Bytes data;
};

// Every resource of the 32-bit PE image in `file`; `error` gets a reason when
// the image or its resource directory is malformed (the result is then empty).
std::vector<ResourceEntry> ReadPeResources(const Bytes& file, std::string* error);

// The resource of that type, name and language, if the list holds exactly one.
std::optional<Bytes> FindResourceData(const std::vector<ResourceEntry>& resources,
                                      const ResourceKey& type, const ResourceKey& name,
                                      uint16_t language);

struct DialogItem {
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  uint16_t id = 0;
  uint16_t classOrdinal = 0;  // 0x0082 for a static control; 0 when named
  std::string className;      // when named
  std::string text;           // UTF-8
};

struct DialogTemplate {
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  bool hasMenu = false;
  bool hasClass = false;
  std::string title;
  uint16_t pointSize = 0;     // when DS_SETFONT
  std::string faceName;       // when DS_SETFONT
  std::vector<DialogItem> items;
};

// Parses a classic (not extended) dialog template.
std::optional<DialogTemplate> ParseDialogTemplate(const Bytes& data, std::string* error);

struct VersionBlock {
  uint32_t signature = 0;
  uint32_t fileVersionMs = 0, fileVersionLs = 0;
  uint32_t productVersionMs = 0, productVersionLs = 0;
  uint32_t fileFlagsMask = 0, fileFlags = 0, fileOs = 0, fileType = 0, fileSubtype = 0;
  uint32_t fileDateMs = 0, fileDateLs = 0;
  // String tables by their name ("040904E4"), each key -> value in UTF-8.
  std::map<std::string, std::map<std::string, std::string>> stringTables;
  std::vector<uint32_t> translations;  // language in the low word, code page in the high
};

std::optional<VersionBlock> ParseVersionBlock(const Bytes& data, std::string* error);

// UTF-16LE code units to UTF-8.
std::string Utf16ToUtf8(const std::u16string& text);

}  // namespace zerov::test
