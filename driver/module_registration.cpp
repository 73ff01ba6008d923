/*
 * Checks the raw bytes of a module's PIMI and _ZKIF records against the expected format name and
 * save modes, and copies a named section out of an ELF image held in memory. The two jobs share no
 * state: CheckRegistration works on record bytes the caller already has, while FindElfSection
 * picks a 32-bit or 64-bit field layout and runs an ElfReader, whose Open must succeed before
 * Find. Offsets and sizes taken from the image are compared with its length before the bytes they
 * point at are read. A refusal returns false with the reason in *error, which is written without a
 * null test, so callers must pass a string.
 */
#include "module_registration.h"

#include <cstring>

#include "host/registration.h"

namespace zerov::driver {
namespace {

// Both records start with a version word followed by the zero-terminated
// format name.
constexpr size_t kRecordNameOffset = 0x02;
constexpr size_t kRecordNameField = sizeof ZEROV_FORMAT_NAME;  // with its zero
constexpr size_t kPimiSaveModesOffset = 0x1B;
// Bitmap, grayscale, indexed: the modes the module's save takes.
constexpr int16_t kExpectedSaveModes =
    (1 << MODE_BITMAP) | (1 << MODE_GRAYSCALE) | (1 << MODE_INDEXED);

// Joins the two bytes low byte first, so 34 12 gives 0x1234 whatever the host's byte order, and an
// odd offset such as 0x1B needs no aligned load. It does no bounds check: the caller must know
// that offset + 1 lies inside the record.
uint16_t WordAt(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// The zero-terminated name at offset 2, or false when the field holds no
// terminator.
bool RecordName(const std::vector<uint8_t>& record, std::string* name) {
  const uint8_t* start = record.data() + kRecordNameOffset;
  // The search covers just the expected name's length plus its zero. A longer name is therefore
  // refused as unterminated, while a shorter one passes here and fails CheckName's comparison.
  const void* end = std::memchr(start, 0, kRecordNameField);
  if (end == nullptr) return false;
  name->assign(reinterpret_cast<const char*>(start), static_cast<const uint8_t*>(end) - start);
  return true;
}

bool CheckName(const char* what, const std::vector<uint8_t>& record, size_t minimumSize,
               std::string* name, std::string* error) {
  // This must come before RecordName, which reads the whole name field unchecked; minimumSize
  // therefore has to reach past that field.
  if (record.size() < minimumSize) {
    *error = std::string(what) + " record has " + std::to_string(record.size()) +
             " bytes, fewer than " + std::to_string(minimumSize);
    return false;
  }
  if (!RecordName(record, name)) {
    *error = std::string(what) + " record's format name is not terminated";
    return false;
  }
  if (*name != ZEROV_FORMAT_NAME) {
    *error = std::string(what) + " record names the format \"" + *name + "\", not \"" +
             ZEROV_FORMAT_NAME "\"";
    return false;
  }
  return true;
}

// --------------------------------------------------------------- ELF reading
constexpr uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr size_t kElfClassOffset = 4;
constexpr size_t kElfDataOffset = 5;
constexpr uint8_t kElfClass32 = 1, kElfClass64 = 2;
constexpr uint8_t kElfLittleEndian = 1;
constexpr uint32_t kSectionNoBits = 8;      // SHT_NOBITS: occupies no file bytes
constexpr uint16_t kSectionIndexEscape = 0xFFFF;  // SHN_XINDEX: real index in section 0

// Field offsets of the file header and of a section header, by class.
struct ElfLayout {
  // These offsets count from the start of the file, those on the next line from the start of a
  // section header.
  size_t headerSize, shoff, shentsize, shnum, shstrndx;
  size_t sectionHeaderSize, shName, shType, shOffset, shSize, shLink;
  bool wide;  // 64-bit addresses and sizes
};
constexpr ElfLayout kElf32 = {52, 0x20, 0x2E, 0x30, 0x32, 40, 0x00, 0x04, 0x10, 0x14, 0x18, false};
constexpr ElfLayout kElf64 = {64, 0x28, 0x3A, 0x3C, 0x3E, 64, 0x00, 0x04, 0x18, 0x20, 0x28, true};

// The ELF image, wherever its bytes are (a vector, a mapped file).
struct ImageBytes {
  // Borrowed, not owned: the bytes must stay in place for as long as a reader uses them.
  const uint8_t* data;
  size_t size;
};

uint64_t Little(const ImageBytes& bytes, size_t offset, int size) {
  uint64_t value = 0;
  // Runs from the last byte down, so the byte at the lowest address ends up least significant. The
  // caller guarantees that all the bytes are there.
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes.data[offset + i];
  return value;
}

struct SectionHeader {
  uint32_t name = 0;
  uint32_t type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t link = 0;
};

class ElfReader {
 public:
  ElfReader(const ImageBytes& file, const ElfLayout& layout)
      : file_(file), layout_(layout) {}

  bool Open(std::string* error) {
    sectionTable_ = Little(file_, layout_.shoff, layout_.wide ? 8 : 4);
    entrySize_ = Little(file_, layout_.shentsize, 2);
    count_ = Little(file_, layout_.shnum, 2);
    uint64_t namesIndex = Little(file_, layout_.shstrndx, 2);
    if (sectionTable_ == 0) {
      *error = "no section headers";
      return false;
    }
    // Larger entries are accepted, since Header steps by entrySize_. Refusing smaller ones also
    // rules out zero, by which Header would otherwise divide.
    if (entrySize_ < layout_.sectionHeaderSize) {
      *error = "section headers of " + std::to_string(entrySize_) + " bytes";
      return false;
    }
    // Counts that do not fit the header's 16-bit fields sit in section 0.
    SectionHeader first;
    // Read without the count check because count_ may still be 0 here. With 70000 sections, for
    // example, the 16-bit field holds 0 and section 0's size field holds 70000.
    if (!Header(0, &first, error, /*checkCount=*/false)) return false;
    if (count_ == 0) count_ = first.size;
    if (namesIndex == kSectionIndexEscape) namesIndex = first.link;
    if (!Header(namesIndex, &names_, error, true)) return false;
    // With no destination this only checks that the name table lies inside the file, which NameAt
    // relies on.
    return Contents(names_, nullptr, error);
  }

  bool Find(const std::string& name, std::vector<uint8_t>* contents, std::string* error) {
    // Index 0 is the reserved null section. The first section with a matching name decides the
    // result, and an unreadable header met before it ends the search with an error.
    for (uint64_t index = 1; index < count_; ++index) {
      SectionHeader header;
      if (!Header(index, &header, error, true)) return false;
      // The range test comes first because NameAt subtracts the offset from the table size, which
      // would wrap for an offset past the end.
      if (header.name >= names_.size || NameAt(header.name) != name) continue;
      if (header.type == kSectionNoBits) {
        *error = "section " + name + " holds no bytes in the file";
        return false;
      }
      return Contents(header, contents, error);
    }
    *error = "no section " + name;
    return false;
  }

 private:
  bool Header(uint64_t index, SectionHeader* header, std::string* error, bool checkCount) {
    if (checkCount && index >= count_) {
      *error = "section index " + std::to_string(index) + " beyond the " +
               std::to_string(count_) + " sections";
      return false;
    }
    const uint64_t at = sectionTable_ + index * entrySize_;
    // Dividing avoids trusting index * entrySize_, which could wrap; `at` is used only once the
    // first two tests pass. With a table at 1000, 64-byte entries and a 1128-byte file, index 1
    // fits exactly, while index 2 passes the division but has 0 bytes left and is refused.
    if (sectionTable_ > file_.size || index > (file_.size - sectionTable_) / entrySize_ ||
        file_.size - at < layout_.sectionHeaderSize) {
      *error = "section header " + std::to_string(index) + " lies beyond the end of the file";
      return false;
    }
    const int width = layout_.wide ? 8 : 4;
    header->name = static_cast<uint32_t>(Little(file_, at + layout_.shName, 4));
    header->type = static_cast<uint32_t>(Little(file_, at + layout_.shType, 4));
    header->offset = Little(file_, at + layout_.shOffset, width);
    header->size = Little(file_, at + layout_.shSize, width);
    header->link = static_cast<uint32_t>(Little(file_, at + layout_.shLink, 4));
    return true;
  }

  bool Contents(const SectionHeader& header, std::vector<uint8_t>* contents, std::string* error) {
    // Subtracting after the offset test avoids the overflow that offset + size could cause. In a
    // 100-byte file, offset 90 with size 10 passes and size 11 is refused.
    if (header.offset > file_.size || header.size > file_.size - header.offset) {
      *error = "a section runs beyond the end of the file";
      return false;
    }
    if (contents != nullptr) {
      contents->assign(file_.data + header.offset, file_.data + header.offset + header.size);
    }
    return true;
  }

  // The name at `offset` in the section-name table, cut at its terminator or
  // at the table's end.
  std::string NameAt(uint32_t offset) const {
    const auto* start = reinterpret_cast<const char*>(file_.data + names_.offset + offset);
    const size_t room = static_cast<size_t>(names_.size - offset);
    const void* end = std::memchr(start, 0, room);
    return std::string(start, end == nullptr ? room : static_cast<const char*>(end) - start);
  }

  const ImageBytes file_;
  const ElfLayout& layout_;
  uint64_t sectionTable_ = 0;
  uint64_t entrySize_ = 0;
  uint64_t count_ = 0;
  SectionHeader names_;
};

}  // namespace

bool CheckRegistration(const std::vector<uint8_t>& pimi, const std::vector<uint8_t>& kind,
                       Module::Registration* registration, std::string* error) {
  std::string pimiName, kindName;
  if (!CheckName("PIMI", pimi, ZEROV_PIMI_SIZE, &pimiName, error)) return false;
  if (!CheckName("_ZKIF", kind, ZEROV_KIND_SIZE, &kindName, error)) return false;
  const auto saveModes = static_cast<int16_t>(WordAt(pimi, kPimiSaveModesOffset));
  if (saveModes != kExpectedSaveModes) {
    *error = "PIMI record gives the save modes " + std::to_string(saveModes) + ", not " +
             std::to_string(kExpectedSaveModes) + " (bitmap, grayscale, indexed)";
    return false;
  }
  // Reached only when every check has passed, so a refusal leaves *registration unchanged. The
  // _ZKIF record is checked but not stored.
  registration->formatName = pimiName;
  registration->saveModeMask = saveModes;
  registration->pimi = pimi;
  return true;
}

bool FindElfSection(const std::vector<uint8_t>& file, const std::string& name,
                    std::vector<uint8_t>* contents, std::string* error) {
  return FindElfSection(file.data(), file.size(), name, contents, error);
}

bool FindElfSection(const uint8_t* data, size_t size, const std::string& name,
                    std::vector<uint8_t>* contents, std::string* error) {
  const ImageBytes file = {data, size};
  // The 32-bit header is the smaller one, so this length makes the magic, class and byte-order
  // reads valid for both classes. A 60-byte 64-bit image passes here and is refused below, once
  // its class asks for 64.
  if (file.size < kElf32.headerSize || std::memcmp(file.data, kElfMagic, 4) != 0) {
    *error = "not an ELF file";
    return false;
  }
  if (file.data[kElfDataOffset] != kElfLittleEndian) {
    *error = "not a little-endian ELF file";
    return false;
  }
  const uint8_t elfClass = file.data[kElfClassOffset];
  if (elfClass != kElfClass32 && elfClass != kElfClass64) {
    *error = "unknown ELF class " + std::to_string(elfClass);
    return false;
  }
  const ElfLayout& layout = elfClass == kElfClass64 ? kElf64 : kElf32;
  if (file.size < layout.headerSize) {
    *error = "ELF header cut short";
    return false;
  }
  ElfReader reader(file, layout);
  return reader.Open(error) && reader.Find(name, contents, error);
}

}  // namespace zerov::driver
