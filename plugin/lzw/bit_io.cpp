#include "lzw/bit_io.h"

#include "io/byte_stream.h"
#include "lzw/lzw.h"

namespace zerov {
namespace {

// Refills until a `width`-bit code is whole and takes it (true), or until a
// zero length ends the data (false). A code may cross any number of data
// sub-blocks, since GIF allows them 1 to 255 bytes long, not just one per
// refill. The unread bits of a code never exceed 11, so the two kept bytes
// hold them and each sub-block fits behind them.
bool RefillAndTake(CodeReader* reader, Handle stream, int width, int16_t* code) {
  for (;;) {
    const uint32_t avail = static_cast<uint16_t>(reader->fill * 8 - reader->bitPos);
    reader->bytes[0] = reader->bytes[reader->fill - 2];
    reader->bytes[1] = reader->bytes[reader->fill - 1];
    reader->fill = kKeptBytes;
    reader->bitPos = static_cast<int16_t>(kKeptBytes * 8 - avail);
    // Untested reads (kImageDataEnded): a failed length read ends the data
    // with the 0 the stream returns, a short block still counts `length`.
    const uint8_t length = StreamReadSubBlock(stream, reader->bytes + kKeptBytes);
    if (length == 0) return false;
    reader->fill = static_cast<int16_t>(reader->fill + length);
    if (TakeBufferedCode(reader, width, code)) return true;
  }
}

void WriteSubBlock(const CodeWriter* writer, Handle stream, int length) {
  StreamWriteByte(stream, length);
  StreamWriteBlock(stream, writer->bytes, length);
}

}  // namespace

int16_t ReadPackedCode(LzwCodec* codec, int width) {
  CodeReader* reader = &codec->reader;
  int16_t code;
  if (TakeBufferedCode(reader, width, &code)) return code;
  if (RefillAndTake(reader, codec->userData, width, &code)) return code;
  // The data ended inside a code. The end code is handed back as if the
  // stream had ended there, which stops the decoder: the one place where the
  // end of the data travels as a code value. The status says what happened.
  codec->status = LZW_DATA_ENDED;
  return static_cast<int16_t>(codec->endCode);
}

void WriteFullSubBlock(CodeWriter* writer, Handle stream) {
  WriteSubBlock(writer, stream, kSubBlockBytes);
  writer->bytes[0] = writer->bytes[kSubBlockBytes];
  writer->bytes[1] = writer->bytes[kSubBlockBytes + 1];
  writer->bytes[2] = 0;
  writer->bitPos = static_cast<int16_t>(writer->bitPos - kSubBlockBits);
}

void WritePackedCode(LzwCodec* codec, int code, int width) {
  CodeWriter* writer = &codec->writer;
  writer->bitPos = static_cast<int16_t>(
      StoreBits(writer->bytes, writer->bitPos, static_cast<uint32_t>(code) & LowBits(width), width));
  if (writer->bitPos >= kSubBlockBits) WriteFullSubBlock(writer, codec->userData);
}

void FlushPackedCodes(LzwCodec* codec) {
  const int count = (codec->writer.bitPos + 7) / 8;
  if (count > 0) WriteSubBlock(&codec->writer, codec->userData, count);
}

}  // namespace zerov
