/*
 * Turns raw bytes into the structures the tests compare, through three parsers that share one
 * bounds-checked cursor. ReadPeResources goes from the DOS header to the section table, then walks
 * the three-level resource tree and copies out each leaf's bytes, from which FindResourceData
 * picks by key. ParseDialogTemplate and ParseVersionBlock take such bytes: the first reads
 * straight through, the second builds a tree of nodes and then flattens it. A parse failure comes
 * back as an empty result with a reason in `error`, which may be null and is left alone on
 * success.
 */
#include "resource_formats.h"


namespace zerov::test {
namespace {

constexpr uint32_t kSubdirectoryFlag = 0x80000000u;  // directory entry points at a subdirectory
constexpr uint32_t kNamedEntryFlag = 0x80000000u;    // directory entry is named, not numbered
constexpr uint16_t kPe32Magic = 0x010B;
constexpr int kResourceDirectoryIndex = 2;
constexpr uint32_t kDialogSetFontStyle = 0x40;       // DS_SETFONT: a point size and face follow
constexpr uint16_t kOrdinalMarker = 0xFFFF;          // sz_Or_Ord: an ordinal follows
constexpr uint16_t kVersionTextValue = 1;            // wType of a version node holding text

// Bounds-checked little-endian reads; the first failure sticks and later
// reads return 0, so a parser checks `ok` once per record.
class Reader {
 public:
  // Holds a reference to the bytes, so they must outlive the reader. A window that doesn't fit the
  // bytes makes the reader start out failed instead of throwing.
  Reader(const Bytes& bytes, size_t begin, size_t end) : bytes_(bytes), pos_(begin), end_(end) {
    if (end_ > bytes_.size() || begin > end_) ok_ = false;
  }
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  size_t end() const { return end_; }
  void Seek(size_t pos) {
    // Landing exactly on the end is allowed, since a record may finish there; only the next read
    // then fails.
    if (pos > end_) ok_ = false;
    else pos_ = pos;
  }
  // Rounds up relative to `base`: with base 0, position 38 moves to 40 and 40 stays.
  void AlignTo4(size_t base) { Seek(base + ((pos_ - base + 3) & ~size_t{3})); }

  uint8_t U8() {
    if (!ok_ || pos_ + 1 > end_) return Fail();
    return bytes_[pos_++];
  }
  uint16_t U16() {
    // The low byte is read in a statement of its own because C++ doesn't fix the order in which
    // the operands of | are evaluated. U32 does the same with its halves.
    const uint16_t low = U8();
    return static_cast<uint16_t>(low | (U8() << 8));
  }
  uint32_t U32() {
    const uint32_t low = U16();
    return low | (static_cast<uint32_t>(U16()) << 16);
  }
  int16_t S16() { return static_cast<int16_t>(U16()); }

  // A zero-terminated UTF-16 string.
  std::u16string Utf16Z() {
    std::u16string text;
    // A failed read also returns 0, so the loop ends at the window's end even when the terminator
    // is missing; `ok` tells the two cases apart.
    for (uint16_t unit = U16(); ok_ && unit != 0; unit = U16()) text.push_back(static_cast<char16_t>(unit));
    return text;
  }

 private:
  uint8_t Fail() {
    ok_ = false;
    return 0;
  }
  const Bytes& bytes_;
  size_t pos_;
  size_t end_;
  bool ok_ = true;
};

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

struct Section {
  uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

// File offset of `size` bytes at `rva`, if a section holds them in the file.
std::optional<size_t> RvaToOffset(const std::vector<Section>& sections, uint32_t rva, uint32_t size) {
  for (const Section& s : sections) {
    if (rva < s.virtualAddress) continue;
    // Held in 64 bits so that adding a huge `size` can't wrap around and pass the check. With a
    // section at 0x3000 stored at 0x800, rva 0x3010 gives 0x810.
    const uint64_t delta = rva - s.virtualAddress;
    if (delta + size <= s.rawSize) return s.rawOffset + delta;
  }
  return std::nullopt;
}

// Carries what stays the same through the recursion. Offsets inside the tree count from `base`,
// whereas a leaf's data is given as an RVA and has to go through the sections.
struct DirectoryWalk {
  const Bytes& file;
  const std::vector<Section>& sections;
  size_t base;   // file offset of the resource directory
  size_t limit;  // end of the resource section in the file
  std::vector<ResourceEntry>* out;
  std::string* error;

  std::optional<ResourceKey> EntryKey(uint32_t nameField) {
    if ((nameField & kNamedEntryFlag) == 0) return ResourceKey::Id(static_cast<uint16_t>(nameField));
    // With the high bit set, the rest is the offset from `base` of a string stored as a 16-bit
    // length and that many UTF-16 units, without a terminator.
    Reader r(file, base + (nameField & ~kNamedEntryFlag), limit);
    const uint16_t length = r.U16();
    std::u16string name;
    for (uint16_t i = 0; i < length; ++i) name.push_back(static_cast<char16_t>(r.U16()));
    if (!r.ok()) return std::nullopt;
    return ResourceKey::Name(Utf16ToUtf8(name));
  }

  // Level 0 lists types, 1 names, 2 languages; data entries sit below level 2 only.
  bool Walk(size_t offset, int level, ResourceEntry path) {
    Reader r(file, base + offset, limit);
    // Skips the directory's characteristics, time stamp and version, 12 bytes in all.
    r.Seek(r.pos() + 12);
    // Named and numbered entries are counted separately but lie in one run, so the sum covers
    // both, whichever count is read first.
    const uint32_t count = uint32_t{r.U16()} + r.U16();
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t nameField = r.U32();
      const uint32_t target = r.U32();
      // A count larger than the entries present ends here, and the check after the loop reports
      // it.
      if (!r.ok()) break;
      const std::optional<ResourceKey> key = EntryKey(nameField);
      if (!key) return Fail("resource entry name outside the section");
      // A fresh copy for each entry, so that siblings don't inherit each other's keys.
      ResourceEntry here = path;
      if (level == 0) here.type = *key;
      if (level == 1) here.name = *key;
      if (level == 2) here.language = key->id;
      const bool isDirectory = (target & kSubdirectoryFlag) != 0;
      // Also bounds the recursion: a directory that points back to itself is refused at level 2 at
      // the latest.
      if (isDirectory != (level < 2)) return Fail("resource tree is not type/name/language");
      if (isDirectory) {
        if (!Walk(target & ~kSubdirectoryFlag, level + 1, here)) return false;
        continue;
      }
      Reader dataEntry(file, base + target, limit);
      const uint32_t rva = dataEntry.U32();
      const uint32_t size = dataEntry.U32();
      if (!dataEntry.ok()) return Fail("resource data entry outside the section");
      const std::optional<size_t> dataOffset = RvaToOffset(sections, rva, size);
      if (!dataOffset) return Fail("resource data outside the file");
      // Copies the bytes, so the entry doesn't depend on `file` afterwards. The range is inside
      // the file because ReadPeResources has checked each section's raw extent.
      here.data.assign(file.begin() + static_cast<std::ptrdiff_t>(*dataOffset),
                       file.begin() + static_cast<std::ptrdiff_t>(*dataOffset + size));
      out->push_back(std::move(here));
    }
    if (!r.ok()) return Fail("resource directory outside the section");
    return true;
  }

  bool Fail(const std::string& text) {
    SetError(error, text);
    return false;
  }
};

bool SameKey(const ResourceKey& a, const ResourceKey& b) {
  return a.isName == b.isName && (a.isName ? a.name == b.name : a.id == b.id);
}

// sz_Or_Ord of a dialog template: nothing (0), an ordinal, or a string.
void ReadNameOrOrdinal(Reader& r, bool* present, uint16_t* ordinal, std::string* name) {
  // The first word decides the form: 0 is nothing, 0xFFFF followed by 0x0082 gives ordinal 0x82,
  // and anything else is already the first character of a string. A failed read looks like
  // nothing, so callers must check the reader.
  const uint16_t first = r.U16();
  *present = first != 0;
  *ordinal = 0;
  name->clear();
  if (first == kOrdinalMarker) {
    *ordinal = r.U16();
  } else if (first != 0) {
    // Puts the character already consumed back in front of the rest.
    std::u16string text(1, static_cast<char16_t>(first));
    text += r.Utf16Z();
    *name = Utf16ToUtf8(text);
  }
}

// `valueOffset` counts from the start of the whole block, not of the node, so the value can be
// read later from the same bytes.
struct VersionNode {
  std::string key;
  uint16_t type = 0;
  size_t valueOffset = 0;
  size_t valueBytes = 0;
  std::vector<VersionNode> children;
};

// One node of the version tree: length, value length, type, key, padding,
// value, padding, children up to the node's length.
std::optional<VersionNode> ReadVersionNode(const Bytes& data, size_t offset, size_t limit,
                                           int depth, std::string* error) {
  // Caps the recursion on malformed input. The root is depth 0, StringFileInfo 1, a table 2 and a
  // string 3, which leaves one level to spare.
  if (depth > 4) {
    SetError(error, "version block nested too deep");
    return std::nullopt;
  }
  Reader r(data, offset, limit);
  const uint16_t length = r.U16();
  const uint16_t valueLength = r.U16();
  VersionNode node;
  node.type = r.U16();
  node.key = Utf16ToUtf8(r.Utf16Z());
  if (!r.ok() || length < 6 || offset + length > limit) {
    SetError(error, "version node outside its parent");
    return std::nullopt;
  }
  const size_t end = offset + length;
  // Padding is measured from the start of the block. For the root, 6 bytes of header and 32 of key
  // end at 38, so the value starts at 40; its 52 bytes put the first child at 92.
  r.AlignTo4(0);
  node.valueOffset = r.pos();
  // Text values count UTF-16 units, binary values bytes.
  node.valueBytes = node.type == kVersionTextValue ? size_t{valueLength} * 2 : valueLength;
  if (node.valueOffset + node.valueBytes > end) {
    SetError(error, "version value outside its node");
    return std::nullopt;
  }
  size_t child = (node.valueOffset + node.valueBytes + 3) & ~size_t{3};
  // Fewer than 6 bytes left can't hold a node's header and are passed over.
  while (child + 6 <= end) {
    std::optional<VersionNode> sub = ReadVersionNode(data, child, end, depth + 1, error);
    if (!sub) return std::nullopt;
    // The recursive call has already refused a length below 6 or past `end`, so each step moves
    // forward and the loop must end.
    const size_t childLength = data[child] | (data[child + 1] << 8);
    node.children.push_back(std::move(*sub));
    child = (child + childLength + 3) & ~size_t{3};
  }
  return node;
}

std::string VersionText(const Bytes& data, const VersionNode& node) {
  std::u16string text;
  // Stops at the first zero unit or at the value's end, so the text is read correctly whether or
  // not the stored length counts a terminator.
  for (size_t i = 0; i + 1 < node.valueBytes; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[node.valueOffset + i] | (data[node.valueOffset + i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return Utf16ToUtf8(text);
}

}  // namespace

// A high surrogate in last place, or a low one with no high one before it, is encoded as it stands
// in three bytes; nothing is reported.
std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      // Joins a pair and steps over its second unit: 0xD83D 0xDE00 gives 0x1F600, written as F0 9F
      // 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::vector<ResourceEntry> ReadPeResources(const Bytes& file, std::string* error) {
  std::vector<ResourceEntry> resources;
  Reader dos(file, 0, file.size());
  // The DOS header keeps the file offset of the PE signature at 0x3C.
  dos.Seek(0x3C);
  const uint32_t peOffset = dos.U32();
  Reader pe(file, 0, file.size());
  pe.Seek(peOffset);
  // The signature is compared last; if the seek to it failed, the read returns 0 and the
  // comparison fails too.
  if (!dos.ok() || file.size() < 2 || file[0] != 'M' || file[1] != 'Z' || pe.U32() != 0x00004550u) {
    SetError(error, "not a PE file");
    return resources;
  }
  pe.U16();  // machine
  const uint16_t sectionCount = pe.U16();
  // Skips the time stamp and the symbol table's offset and count, which precede the optional
  // header's size.
  pe.Seek(pe.pos() + 12);
  const uint16_t optionalSize = pe.U16();
  pe.U16();  // characteristics
  const size_t optional = pe.pos();
  // The offsets 92 and 96 below hold for PE32 only; the 64-bit header places these fields
  // elsewhere.
  if (pe.U16() != kPe32Magic) {
    SetError(error, "not a 32-bit PE image");
    return resources;
  }
  pe.Seek(optional + 92);
  const uint32_t directoryCount = pe.U32();
  // Each data directory takes 8 bytes, so the resource entry is at 96 + 16 = 112. Whether the
  // image really has that slot is checked further down through `directoryCount`.
  pe.Seek(optional + 96 + 8 * kResourceDirectoryIndex);
  const uint32_t resourceRva = pe.U32();
  const uint32_t resourceSize = pe.U32();
  std::vector<Section> sections;
  // The section table follows the optional header at its stated size, which depends on how many
  // directories it holds.
  pe.Seek(optional + optionalSize);
  for (uint16_t i = 0; i < sectionCount; ++i) {
    pe.Seek(pe.pos() + 8);
    Section s;
    s.virtualSize = pe.U32();
    s.virtualAddress = pe.U32();
    s.rawSize = pe.U32();
    s.rawOffset = pe.U32();
    // Completes the 40-byte section header: 8 of name, 16 read, 16 skipped.
    pe.Seek(pe.pos() + 16);
    // Added in 64 bits so that the sum can't wrap. RvaToOffset relies on this check for its
    // results to lie inside the file.
    if (s.rawOffset + uint64_t{s.rawSize} > file.size()) {
      SetError(error, "section outside the file");
      return resources;
    }
    sections.push_back(s);
  }
  // One check covers all the reads since the signature, as a failed reader stays failed.
  if (!pe.ok() || directoryCount <= kResourceDirectoryIndex || resourceRva == 0) {
    SetError(error, "no resource directory");
    return resources;
  }
  const std::optional<size_t> base = RvaToOffset(sections, resourceRva, resourceSize);
  if (!base) {
    SetError(error, "resource directory outside the file");
    return resources;
  }
  DirectoryWalk walk{file, sections, *base, *base + resourceSize, &resources, error};
  // Leaves read before the failure are dropped, so callers never see a partial list.
  if (!walk.Walk(0, 0, ResourceEntry{})) resources.clear();
  return resources;
}

std::optional<Bytes> FindResourceData(const std::vector<ResourceEntry>& resources,
                                      const ResourceKey& type, const ResourceKey& name,
                                      uint16_t language) {
  const ResourceEntry* found = nullptr;
  for (const ResourceEntry& entry : resources) {
    if (!SameKey(entry.type, type) || !SameKey(entry.name, name) || entry.language != language) continue;
    // A second match makes the lookup fail rather than return the first, so duplicates show up as
    // a missing resource.
    if (found != nullptr) return std::nullopt;
    found = &entry;
  }
  if (found == nullptr) return std::nullopt;
  return found->data;
}

std::optional<DialogTemplate> ParseDialogTemplate(const Bytes& data, std::string* error) {
  Reader r(data, 0, data.size());
  DialogTemplate dialog;
  dialog.style = r.U32();
  dialog.exStyle = r.U32();
  // An extended template starts with the words 1 and 0xFFFF, which read here as style 0xFFFF0001.
  if ((dialog.style >> 16) == kOrdinalMarker && (dialog.style & 0xFFFF) == 1) {
    SetError(error, "an extended dialog template");
    return std::nullopt;
  }
  const uint16_t itemCount = r.U16();
  dialog.x = r.S16();
  dialog.y = r.S16();
  dialog.cx = r.S16();
  dialog.cy = r.S16();
  uint16_t ordinal = 0;
  std::string name;
  // For menu and class only the presence is kept; the ordinal or name is read to move past it.
  ReadNameOrOrdinal(r, &dialog.hasMenu, &ordinal, &name);
  ReadNameOrOrdinal(r, &dialog.hasClass, &ordinal, &name);
  dialog.title = Utf16ToUtf8(r.Utf16Z());
  // The point size and face exist only with this style bit; reading them without it would shift
  // every item.
  if ((dialog.style & kDialogSetFontStyle) != 0) {
    dialog.pointSize = r.U16();
    dialog.faceName = Utf16ToUtf8(r.Utf16Z());
  }
  for (uint16_t i = 0; i < itemCount && r.ok(); ++i) {
    // Each item starts on a 4-byte boundary counted from the template's start.
    r.AlignTo4(0);
    DialogItem item;
    item.style = r.U32();
    item.exStyle = r.U32();
    item.x = r.S16();
    item.y = r.S16();
    item.cx = r.S16();
    item.cy = r.S16();
    item.id = r.U16();
    bool present = false;
    ReadNameOrOrdinal(r, &present, &item.classOrdinal, &item.className);
    uint16_t textOrdinal = 0;
    // Text given as an ordinal is read and dropped, leaving `text` empty.
    ReadNameOrOrdinal(r, &present, &textOrdinal, &item.text);
    const uint16_t extraBytes = r.U16();
    // Steps over the control's creation data, so the next item is found whatever it holds.
    r.Seek(r.pos() + extraBytes);
    dialog.items.push_back(std::move(item));
  }
  if (!r.ok()) {
    SetError(error, "dialog template ends early");
    return std::nullopt;
  }
  return dialog;
}

std::optional<VersionBlock> ParseVersionBlock(const Bytes& data, std::string* error) {
  const std::optional<VersionNode> root = ReadVersionNode(data, 0, data.size(), 0, error);
  if (!root) return std::nullopt;
  // 52 bytes are the 13 double words read below. ReadVersionNode has already checked that they lie
  // inside the block, so `fixed` needs no check of its own.
  if (root->key != "VS_VERSION_INFO" || root->valueBytes != 52) {
    SetError(error, "no VS_VERSION_INFO with a fixed part");
    return std::nullopt;
  }
  VersionBlock block;
  Reader fixed(data, root->valueOffset, root->valueOffset + root->valueBytes);
  block.signature = fixed.U32();
  fixed.U32();  // structure version
  block.fileVersionMs = fixed.U32();
  block.fileVersionLs = fixed.U32();
  block.productVersionMs = fixed.U32();
  block.productVersionLs = fixed.U32();
  block.fileFlagsMask = fixed.U32();
  block.fileFlags = fixed.U32();
  block.fileOs = fixed.U32();
  block.fileType = fixed.U32();
  block.fileSubtype = fixed.U32();
  block.fileDateMs = fixed.U32();
  block.fileDateLs = fixed.U32();
  for (const VersionNode& part : root->children) {
    if (part.key == "StringFileInfo") {
      for (const VersionNode& table : part.children) {
        // Creates the table even when it has no strings. If a key occurs twice, the later value
        // wins.
        auto& strings = block.stringTables[table.key];
        for (const VersionNode& entry : table.children) strings[entry.key] = VersionText(data, entry);
      }
    } else if (part.key == "VarFileInfo") {
      for (const VersionNode& var : part.children) {
        if (var.key != "Translation") continue;
        Reader values(data, var.valueOffset, var.valueOffset + var.valueBytes);
        // Takes whole 4-byte values only. Stored bytes 09 04 E4 04 give 0x04E40409: language
        // 0x0409, code page 0x04E4.
        for (size_t i = 0; i + 4 <= var.valueBytes; i += 4) block.translations.push_back(values.U32());
      }
    }
  }
  return block;
}

}  // namespace zerov::test
