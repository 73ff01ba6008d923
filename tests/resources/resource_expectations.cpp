/*
 * Compares resource contents already read or decoded by a caller with literal values and with the
 * tables in the shared resource header. The two raw records are cut into fields that must cover
 * them without gaps, then compared whole with the header's bytes. The dialog and version checks
 * work on parsed structures, so they don't depend on which reader filled them. Size checks come
 * before indexed access and are fatal, which ends the helper at hand but not the test that called
 * it. Checking both literals and header catches a wrong header value as well as a module that
 * differs from the header.
 */
#include "resource_expectations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "resources/zerov_resources.h"

namespace zerov::test {
namespace {

// Dialog and control styles as the template stores them.
constexpr uint32_t kPopupStyle = 0x80000000u;        // WS_POPUP
constexpr uint32_t kCaptionStyle = 0x00C00000u;      // WS_CAPTION
constexpr uint32_t kModalFrameStyle = 0x00000080u;   // DS_MODALFRAME
constexpr uint32_t kSetFontStyle = 0x00000040u;      // DS_SETFONT
constexpr uint32_t kChildStyle = 0x40000000u;        // WS_CHILD
constexpr uint32_t kVisibleStyle = 0x10000000u;      // WS_VISIBLE
constexpr uint32_t kStaticTypeMask = 0x0000001Fu;    // SS_TYPEMASK
constexpr uint32_t kStaticCentred = 0x00000001u;     // SS_CENTER
constexpr uint32_t kStaticNotify = 0x00000100u;      // SS_NOTIFY: would swallow the closing click
constexpr uint16_t kStaticClass = 0x0082;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BDu;

// Low byte first, as the records store it: 0x003E becomes 3E 00.
Bytes Word(uint16_t value) { return {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)}; }
Bytes Words(std::initializer_list<uint16_t> values) {
  Bytes out;
  for (uint16_t v : values) {
    const Bytes w = Word(v);
    out.insert(out.end(), w.begin(), w.end());
  }
  return out;
}
// The characters of `text`, then `zeros` zero bytes.
Bytes Text(const char* text, size_t zeros = 0) {
  // strlen leaves out the terminator, so a zero byte in the record has to be asked for.
  // "CompuServe GIF" with one zero is 14 + 1 = 15 bytes, while "GIFf" stays at four.
  Bytes out(text, text + std::strlen(text));
  out.insert(out.end(), zeros, 0);
  return out;
}

// One expected slice of a record. The length comes from `value`, and `meaning` is used only to
// label failures.
struct Field {
  size_t offset;
  Bytes value;
  const char* meaning;
};

// Walks the fields in order, with `next` as the end of the previous one. A gap or overlap in the
// list is therefore an error in the expectation itself: the name at 0x02 takes 15 bytes, so the
// next field must start at 0x11.
void ExpectFields(const Bytes& data, const std::vector<Field>& fields) {
  size_t next = 0;
  for (const Field& field : fields) {
    SCOPED_TRACE(field.meaning);
    EXPECT_EQ(field.offset, next) << "fields must tile the record";
    // Fatal, because the iterators built below would run past the data.
    ASSERT_LE(field.offset + field.value.size(), data.size());
    EXPECT_EQ(Bytes(data.begin() + field.offset, data.begin() + field.offset + field.value.size()),
              field.value);
    next = field.offset + field.value.size();
  }
  // Together with the tiling check this proves that each byte of the record was compared with some
  // field.
  EXPECT_EQ(next, data.size()) << "bytes beyond the last field";
}

template <size_t N>
Bytes HeaderRecord(const resources::RecordBytes<N>& record) {
  // The length comes from the record's own `size`, not from N, so bytes of the array past that
  // count are not compared.
  return Bytes(record.bytes, record.bytes + record.size);
}

}  // namespace

void ExpectPimiRecord(const Bytes& data) {
  // The last field starts at 0x57 and takes four bytes, which ends at 0x5B, or 91. The fatal check
  // keeps a wrong length from producing a run of follow-on mismatches.
  ASSERT_EQ(data.size(), 91u);
  ExpectFields(data, {
                         {0x00, Word(3), "record version"},
                         {0x02, Text("CompuServe GIF", 1), "format name"},
                         {0x11, Word(1), "0x11"},
                         {0x13, Word(0), "0x13"},
                         {0x15, Word(0), "0x15"},
                         {0x17, Word(16), "0x17"},
                         {0x19, Word(0x003E), "mode mask"},
                         {0x1B, Word(7), "save modes: bitmap, grayscale, indexed"},
                         {0x1D, Text("    "), "four spaces"},
                         {0x21, Words({0, 1, 1, 1, 0, 1, 1, 1}), "eight words"},
                         {0x31, Bytes(26, 0), "26 zero bytes"},
                         {0x4B, Word(0x7FFF), "limit 0x4B"},
                         {0x4D, Word(0x7FFF), "limit 0x4D"},
                         {0x4F, Text("GIFf"), "four-character code"},
                         {0x53, Text("ZKIM"), "host code"},
                         {0x57, Text("GIF "), "file type"},
                     });
  // The field list pins the values and this pins the source: changing the header without the list,
  // or the list without the header, fails.
  EXPECT_EQ(data, HeaderRecord(resources::kPimiRecord)) << "the header's record differs";
}

void ExpectKindRecord(const Bytes& data) {
  ASSERT_EQ(data.size(), 17u);
  // The same version word and zero-ended name that open the larger record: 2 + 15 = 17 bytes.
  ExpectFields(data, {{0x00, Word(3), "record version"}, {0x02, Text("CompuServe GIF", 1), "format name"}});
  EXPECT_EQ(data, HeaderRecord(resources::kKindRecord)) << "the header's record differs";
}

void ExpectAboutDialog(const DialogTemplate& dialog) {
  EXPECT_EQ(dialog.style & kPopupStyle, kPopupStyle);
  EXPECT_EQ(dialog.style & kModalFrameStyle, kModalFrameStyle);
  // WS_CAPTION is two bits, and a title bar needs both. A plain border, 0x00800000, has one of
  // them and still passes.
  EXPECT_NE(dialog.style & kCaptionStyle, kCaptionStyle) << "the box has no title bar";
  EXPECT_EQ(dialog.title, "");
  EXPECT_FALSE(dialog.hasMenu);
  EXPECT_FALSE(dialog.hasClass);
  EXPECT_EQ(dialog.cx, 125);
  EXPECT_EQ(dialog.cy, 112);
  EXPECT_EQ(dialog.style & kSetFontStyle, kSetFontStyle);
  EXPECT_EQ(dialog.pointSize, 8);
  EXPECT_EQ(dialog.faceName, "Helv");

  // The texts the box must show, top to bottom; the maker's line is ours to
  // word and must name this project.
  struct Line {
    int16_t y;
    const char* text;  // null: the maker's line
  };
  const Line kLines[] = {
      {10, "CompuServe\xC2\xA9 GIF file handler"},
      {25, nullptr},
      {40, "3.0.4"},
      {60, "Graphics Interchange Format"},
      {84, "GIF is a Service Mark of"},
      {96, "CompuServe, Inc."},
  };
  // Both sizes are checked fatally because the loop uses one index for the dialog items, kLines
  // and the header's kAboutLines.
  ASSERT_EQ(dialog.items.size(), std::size(kLines));
  ASSERT_EQ(std::size(resources::kAboutLines), std::size(kLines));
  for (size_t i = 0; i < dialog.items.size(); ++i) {
    const DialogItem& item = dialog.items[i];
    SCOPED_TRACE("static text " + std::to_string(i) + ": " + item.text);
    EXPECT_EQ(item.classOrdinal, kStaticClass);
    EXPECT_EQ(item.style & (kChildStyle | kVisibleStyle), kChildStyle | kVisibleStyle);
    // The low five bits hold one static type as a number, not separate flags, so the masked value
    // is compared as a whole. SS_NOTIFY lies outside the mask and needs its own check.
    EXPECT_EQ(item.style & kStaticTypeMask, kStaticCentred);
    EXPECT_EQ(item.style & kStaticNotify, 0u);
    // The id is read as an unsigned 16-bit word, so -1 appears as 0xFFFF.
    EXPECT_EQ(item.id, 0xFFFF) << "id -1";
    EXPECT_EQ(item.x, 5);
    EXPECT_EQ(item.cx, 115);
    EXPECT_EQ(item.cy, 12);
    EXPECT_EQ(item.y, kLines[i].y);
    if (kLines[i].text != nullptr) {
      EXPECT_EQ(item.text, kLines[i].text);
    } else {
      EXPECT_NE(item.text.find("ZEROV"), std::string::npos);
    }
    // What the native build shows comes from the same header.
    EXPECT_EQ(item.text, resources::kAboutLines[i].text);
    EXPECT_EQ(item.y, resources::kAboutLines[i].y);
  }
}

void ExpectVersionBlock(const VersionBlock& block) {
  EXPECT_EQ(block.signature, kFixedInfoSignature);
  // Each half packs two numbers, the first in the upper 16 bits. Here 3 and 0 give 0x00030000, and
  // 64 and 77 below give 0x0040004D.
  EXPECT_EQ(block.fileVersionMs, (3u << 16) | 0u);
  EXPECT_EQ(block.fileVersionLs, (64u << 16) | 77u);
  EXPECT_EQ(block.productVersionMs, (3u << 16) | 0u);
  EXPECT_EQ(block.productVersionLs, (144u << 16) | 4u);
  EXPECT_EQ(block.fileFlagsMask, 0x3Fu);
  EXPECT_EQ(block.fileFlags, 0x1u);
  EXPECT_EQ(block.fileOs, 0x4u);
  EXPECT_EQ(block.fileType, 0x2u);
  EXPECT_EQ(block.fileSubtype, 0u);
  EXPECT_EQ(block.fileDateMs, 0u);
  EXPECT_EQ(block.fileDateLs, 0u);

  // The language sits in the low half and the code page in the high half, giving 0x04E40409. The
  // string table's key writes the same pair the other way round, language first: "040904E4".
  ASSERT_EQ(block.translations, std::vector<uint32_t>{(0x04E4u << 16) | 0x0409u});
  ASSERT_EQ(block.stringTables.size(), 1u);
  const auto table = block.stringTables.find("040904E4");
  ASSERT_NE(table, block.stringTables.end());
  const std::map<std::string, std::string>& strings = table->second;
  const std::pair<const char*, const char*> kFixed[] = {
      {"FileVersion", "3.0.4"},
      {"ProductVersion", "3.0.4"},
      {"InternalName", "CompuServe GIF"},
      {"OriginalFilename", "ZEROV.ZKI"},
  };
  for (const auto& [key, value] : kFixed) {
    const auto found = strings.find(key);
    ASSERT_NE(found, strings.end()) << key;
    EXPECT_EQ(found->second, value) << key;
  }
  // Ours to word, naming this project only.
  for (const char* key : {"CompanyName", "LegalCopyright", "ProductName", "FileDescription"}) {
    const auto found = strings.find(key);
    ASSERT_NE(found, strings.end()) << key;
    EXPECT_NE(found->second.find("ZEROV"), std::string::npos) << key << ": " << found->second;
  }
  // The equal count, along with finding each header key below, means the table holds no key beyond
  // the header's.
  EXPECT_EQ(strings.size(), std::size(resources::kVersionStrings));
  for (const resources::VersionString& entry : resources::kVersionStrings) {
    const auto found = strings.find(entry.key);
    ASSERT_NE(found, strings.end()) << entry.key;
    EXPECT_EQ(found->second, entry.value) << entry.key;
  }
}

}  // namespace zerov::test
