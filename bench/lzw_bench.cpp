// LZW throughput against giflib on the same pixels, measured side by side in
// one run, in two settings:
//  - files: both sides read and write real files in the page cache; ours
//    through the plug-in's byte I/O with the file buffer that the module's
//    read and write take, settled after every band of rows as at the end of
//    each host call; giflib through its stdio FILE;
//  - memory: both sides read and write memory; ours through the same byte
//    I/O without the file buffer, one platform call per read or write, which
//    this program replaces with copies from and to a buffer; giflib through
//    DGifOpen / EGifOpen with memory functions.
//
// Usage: zerov_bench_lzw [INPUT_DIR] [REPEATS]
#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "io/byte_io.h"
#include "lzw/lzw.h"
#include "platform/platform.h"

using namespace zerov;

namespace {

// The one in-memory file, reached through this file reference.
constexpr int32_t kMemoryFile = 0x40000000;
// One instance serves every in-memory run. Reads advance the position, writes append to the bytes
// and leave the position alone, and OpenFor resets it before each run.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  size_t position = 0;
} g_memory;

}  // namespace

// The plug-in's platform calls, replacing those of its POSIX build: memory
// for kMemoryFile, the system otherwise.
namespace zerov {

int32_t PlatformRead(int32_t file, void* dest, int32_t count) {
  if (file != kMemoryFile) return static_cast<int32_t>(::read(file, dest, static_cast<size_t>(count)));
  // Cuts the count to what is left, as a system read does at the end of a file: with 10 bytes and
  // position 8, a request for 4 returns 2 and the next returns 0. The position must not lie past
  // the end, since the subtraction is unsigned.
  const size_t n = std::min(static_cast<size_t>(count), g_memory.bytes.size() - g_memory.position);
  std::memcpy(dest, g_memory.bytes.data() + g_memory.position, n);
  g_memory.position += n;
  return static_cast<int32_t>(n);
}

int32_t PlatformWrite(int32_t file, const void* src, int32_t count) {
  if (file != kMemoryFile) return static_cast<int32_t>(::write(file, src, static_cast<size_t>(count)));
  const auto* bytes = static_cast<const uint8_t*>(src);
  // Appends whatever the position is, so the in-memory file supports sequential output only.
  g_memory.bytes.insert(g_memory.bytes.end(), bytes, bytes + count);
  return count;
}

int32_t PlatformSeek(int32_t file, int32_t offset, SeekOrigin origin) {
  if (file != kMemoryFile) {
    const off_t at = ::lseek(file, offset, origin == SEEK_FROM_START ? SEEK_SET : SEEK_CUR);
    return at < 0 ? -1 : static_cast<int32_t>(at);
  }
  // A negative offset turns into a huge unsigned number, and the sum wraps back to the right
  // place: position 10 with offset -4 from the current position gives 6.
  g_memory.position = (origin == SEEK_FROM_START ? 0 : g_memory.position) + static_cast<size_t>(offset);
  return static_cast<int32_t>(g_memory.position);
}

}  // namespace zerov

namespace {

// Pixels hold one colour index per byte, row after row without padding, so row y starts at y *
// width. The bit count must be large enough for the highest index, because the colour tables get 1
// << bits entries.
struct Image {
  std::string name;
  int width = 0, height = 0, bits = 8;
  std::vector<uint8_t> pixels;
  std::string origin;
};

// Handles over malloc, as a host would lend them.
Handle ZV_CDECL AllocHandle(int32_t size) {
  // A handle is the address of a cell that holds the block's address, so each one takes two
  // allocations, and FreeHandle must release both.
  auto* h = static_cast<void**>(std::malloc(sizeof(void*)));
  *h = std::malloc(static_cast<size_t>(size));
  return h;
}
void ZV_CDECL FreeHandle(Handle h) {
  // The block goes first, because its address can only be read from the cell.
  std::free(*h);
  std::free(h);
}

// The state handle points at this object's own stateBlock member. A copied or moved host would
// keep pointing into the old object, so build it in place and leave it there.
struct BenchHost {
  HostBlock host{};
  void* stateBlock = nullptr;
  Handle stateHandle = &stateBlock;
  PluginState* state() { return static_cast<PluginState*>(stateBlock); }
  explicit BenchHost(int fd) {
    // Zeroed memory matters: the destructor takes a null codec to mean that none was created, and
    // the encode and decode checks take a result of 0 to mean success.
    stateBlock = std::calloc(1, sizeof(PluginState));
    host.allocHandle = AllocHandle;
    host.freeHandle = FreeHandle;
    host.fileRef = fd;
    state()->host = &host;
    state()->selfHandle = stateHandle;
    state()->file = fd;
  }
  ~BenchHost() {
    // The codec must go before the state block is freed, since both its handle and the host
    // pointer are read from that block.
    if (state()->codec != nullptr) CodecDestroy(state()->host, state()->codec);
    std::free(stateBlock);
  }
};

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes the pixels of the first image only. On false the image is not to be used, and main puts a
// generated picture in its place.
bool LoadGif(const std::string& path, Image* image) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) return false;
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
    DGifCloseFile(gif, &error);
    return false;
  }
  const SavedImage& s = gif->SavedImages[0];
  image->width = s.ImageDesc.Width;
  image->height = s.ImageDesc.Height;
  const ColorMapObject* map = s.ImageDesc.ColorMap ? s.ImageDesc.ColorMap : gif->SColorMap;
  image->bits = map ? map->BitsPerPixel : 8;
  // Copied here because the raster belongs to giflib and goes away with DGifCloseFile.
  image->pixels.assign(s.RasterBits, s.RasterBits + static_cast<size_t>(image->width) * image->height);
  const int maxIndex = *std::max_element(image->pixels.begin(), image->pixels.end());
  // Finds the smallest width that holds the highest index in use, whatever the size of the colour
  // table: a highest index of 5 stops at 3, as 1 << 3 is 8. A picture of index 0 alone gets 1.
  image->bits = 1;
  while ((1 << image->bits) <= maxIndex) ++image->bits;
  DGifCloseFile(gif, &error);
  return true;
}

// A smooth ramp with noise and soft edges, for when no pictures are installed.
Image GeneratedPhoto(const std::string& name, int width, int height, int bits, uint32_t seed) {
  Image image{name, width, height, bits, {}, "generated (no picture installed)"};
  std::mt19937 rng(seed);
  image.pixels.resize(static_cast<size_t>(width) * height);
  const int levels = 1 << bits;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Stays between 0.25 and 0.95 before the noise, so at 8 bits the indices run from about 64
      // to 243, while at 1 bit the 0.5 level divides 0 from 1.
      double v = 0.5 + 0.25 * std::sin(x * 0.003) * std::cos(y * 0.004) + 0.2 * x / width;
      // Adds a step from -3 to 3 times 0.004, about three levels either way at 8 bits, which
      // breaks up long runs of equal pixels. The cast comes before the subtraction because the
      // generator's numbers are unsigned and 0 - 3 would wrap.
      v += (static_cast<int>(rng() % 7) - 3) * 0.004;
      image.pixels[static_cast<size_t>(y) * width + x] =
          static_cast<uint8_t>(std::clamp(static_cast<int>(v * levels), 0, levels - 1));
    }
  }
  return image;
}

Image Noise(const std::string& name, int width, int height) {
  Image image{name, width, height, 8, {}, "uniform noise"};
  // The fixed seed gives the same pixels in every run, so results can be compared between runs.
  std::mt19937 rng(99);
  image.pixels.resize(static_cast<size_t>(width) * height);
  for (auto& p : image.pixels) p = static_cast<uint8_t>(rng());
  return image;
}

// GIF allows no minimum code size below 2, so a 1-bit picture is coded with 2. OurEncode and
// GiflibAgrees must both use this value, or the size byte would not match the stream.
int RootBits(const Image& image) { return std::max(2, image.bits); }

// Where one side's bytes go and come from: a file in the page cache, or memory.
struct Store {
  bool inMemory = false;
  std::string path;              // file mode
  std::vector<uint8_t> bytes;    // memory mode
  // Used by giflib's read callback alone; our side keeps its place in g_memory.
  size_t readAt = 0;
};

int GiflibReadMemory(GifFileType* gif, GifByteType* dest, int count) {
  // UserData is the Store pointer that was handed to DGifOpen, so the store must outlive the
  // giflib handle.
  auto* store = static_cast<Store*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(count), store->bytes.size() - store->readAt);
  std::memcpy(dest, store->bytes.data() + store->readAt, n);
  store->readAt += n;
  return static_cast<int>(n);
}

int GiflibWriteMemory(GifFileType* gif, const GifByteType* src, int count) {
  auto* store = static_cast<Store*>(gif->UserData);
  store->bytes.insert(store->bytes.end(), src, src + count);
  return count;
}

// --- giflib ---

void GiflibEncode(const Image& image, Store* out) {
  int error = 0;
  GifFileType* gif;
  if (out->inMemory) {
    // Each repeat encodes into the same store and the callback only appends, so the old output has
    // to go first.
    out->bytes.clear();
    gif = EGifOpen(out, GiflibWriteMemory, &error);
  } else {
    gif = EGifOpenFileName(out->path.c_str(), false, &error);
  }
  ColorMapObject* map = GifMakeMapObject(1 << image.bits, nullptr);
  EGifPutScreenDesc(gif, image.width, image.height, image.bits, 0, map);
  EGifPutImageDesc(gif, 0, 0, image.width, image.height, false, nullptr);
  for (int y = 0; y < image.height; ++y) {
    EGifPutLine(gif, const_cast<GifPixelType*>(image.pixels.data()) + static_cast<size_t>(y) * image.width,
                image.width);
  }
  // Closing also writes the trailer byte, which Measure later takes off giflib's size.
  if (EGifCloseFile(gif, &error) != GIF_OK) std::fprintf(stderr, "giflib encode failed\n");
  // giflib made its own copy for the screen descriptor, so this map is still ours to free.
  GifFreeMapObject(map);
}

// The output must already hold width * height bytes. Rows are stored in file order, which is
// picture order here because neither encoding side interlaces.
void GiflibDecode(Store* in, std::vector<uint8_t>* out) {
  int error = 0;
  GifFileType* gif;
  if (in->inMemory) {
    in->readAt = 0;
    gif = DGifOpen(in, GiflibReadMemory, &error);
  } else {
    gif = DGifOpenFileName(in->path.c_str(), &error);
  }
  GifRecordType type;
  // In the GIFs made here the image follows the colour table directly, so the first record is
  // already its descriptor.
  while (DGifGetRecordType(gif, &type) == GIF_OK && type != IMAGE_DESC_RECORD_TYPE) {
    if (type == TERMINATE_RECORD_TYPE) break;
  }
  DGifGetImageDesc(gif);
  const int width = gif->Image.Width;
  for (int y = 0; y < gif->Image.Height; ++y) {
    if (DGifGetLine(gif, out->data() + static_cast<size_t>(y) * width, width) != GIF_OK) {
      std::fprintf(stderr, "giflib decode failed\n");
      break;
    }
  }
  DGifCloseFile(gif, &error);
}

std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  uint8_t chunk[1 << 16];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return bytes;
}

// Where the code stream of a giflib-written GIF starts, and its code size.
size_t DataStart(const std::vector<uint8_t>& gif, int* codeSize) {
  // The signature and screen descriptor take 13 bytes. In byte 10 the top bit announces a global
  // table, and the low three bits n give it 2^(n+1) entries of 3 bytes. For an 8-bit picture that
  // is 768 bytes, so the image descriptor starts at 781, the code size is at 791 and the codes
  // start at 792.
  const size_t at = 13 + ((gif[10] & 0x80) ? 3 * (size_t{1} << ((gif[10] & 7) + 1)) : 0);
  if (gif.size() < at + 11 || gif[at] != 0x2C) {
    std::fprintf(stderr, "unexpected layout in giflib's output\n");
    std::exit(1);
  }
  *codeSize = gif[at + 10];
  return at + 11;
}

// --- ours ---

// The rows one host call carries: as many as fit in 64 KiB, at least one.
int BandRows(int width) { return std::max(1, 65536 / width); }

int32_t OpenFor(Store* store, bool writing) {
  if (store->inMemory) {
    // Only writing empties the buffer: for reading, OurDecode has already swapped its input in.
    if (writing) g_memory.bytes.clear();
    g_memory.position = 0;
    return kMemoryFile;
  }
  return writing ? open(store->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                 : open(store->path.c_str(), O_RDONLY);
}

void OurEncode(const Image& image, Store* out) {
  // Keeps buffer growth out of the timing. At worst each pixel costs one code of at most 12 bits,
  // or 1.5 bytes, plus the sub-block lengths, so twice the pixel count is enough.
  if (out->inMemory) g_memory.bytes.reserve(image.pixels.size() * 2);
  const int32_t file = OpenFor(out, true);
  {
    // The inner block ends the host, and the codec with it, before the file is closed or the bytes
    // are handed over.
    BenchHost b(file);
    PluginState* st = b.state();
    st->codec = CodecCreate(st->host, false);
    LzwCodec* codec = Deref<LzwCodec>(st->codec);
    // Settling and releasing below run in both modes, so they must also work when no buffer was
    // taken.
    if (!out->inMemory) TakeFileBuffer(st);
    EncoderStart(codec, RootBits(image), b.stateHandle);
    const int rowsPerCall = BandRows(image.width);
    for (int y = 0; y < image.height; ++y) {
      EncoderPutPixels(codec, image.pixels.data() + static_cast<size_t>(y) * image.width, image.width);
      // At width 4000 a band is 16 rows, so 3000 rows settle 187 times, and the last 8 rows are
      // left to the release after the loop.
      if ((y + 1) % rowsPerCall == 0) SettleFileBuffer(st);  // as every host call ends
    }
    // The order is fixed: finish the code stream, flush the codes still packed, then write the
    // zero length that ends the sub-blocks.
    EncoderFinish(codec);
    FlushPackedCodes(codec);
    WriteByte(st, 0);
    ReleaseFileBuffer(st);
    if (st->result != 0) std::fprintf(stderr, "our encode failed: %d\n", st->result);
  }
  if (out->inMemory) {
    // Swapping hands the output over without a copy inside the timed work. The store's former
    // buffer lands in g_memory and is cleared when the next write opens.
    out->bytes.swap(g_memory.bytes);
  } else {
    close(file);
  }
}

void OurDecode(Store* in, size_t dataStart, int codeSize, int width, int height, std::vector<uint8_t>* out) {
  // The bytes are only lent and are swapped back at the end, because giflib's decoder reads the
  // same store in the next repeat.
  if (in->inMemory) g_memory.bytes.swap(in->bytes);
  const int32_t file = OpenFor(in, false);
  {
    BenchHost b(file);
    PluginState* st = b.state();
    // Starts at the first sub-block. The code size byte lies just before it, so the caller passes
    // that value in.
    SeekTo(st, static_cast<int32_t>(dataStart));
    st->codec = CodecCreate(st->host, true);
    LzwCodec* codec = Deref<LzwCodec>(st->codec);
    if (!in->inMemory) TakeFileBuffer(st);
    DecoderStart(codec, codeSize, b.stateHandle);
    const int rowsPerCall = BandRows(width);
    for (int y = 0; y < height; ++y) {
      DecoderReadPixels(codec, out->data() + static_cast<size_t>(y) * width, width);
      if ((y + 1) % rowsPerCall == 0) SettleFileBuffer(st);  // as every host call ends
    }
    ReleaseFileBuffer(st);
    if (st->result != 0 || DecoderStatus(codec) != 0) std::fprintf(stderr, "our decode failed\n");
  }
  if (in->inMemory) {
    g_memory.bytes.swap(in->bytes);
  } else {
    close(file);
  }
}

// Our encoder's output holds only the sub-blocks and terminator: giflib
// checks them inside a GIF built around them.
bool GiflibAgrees(const Image& image, const std::vector<uint8_t>& stream) {
  Store gif;
  gif.inMemory = true;
  auto& g = gif.bytes;
  auto word = [&g](int v) {
    // GIF stores words low byte first: 4000, or 0x0FA0, becomes A0 0F.
    g.push_back(static_cast<uint8_t>(v));
    g.push_back(static_cast<uint8_t>(v >> 8));
  };
  g = {'G', 'I', 'F', '8', '7', 'a'};
  word(image.width);
  word(image.height);
  // Announces a global table of 2^bits entries: 0xF7 for 8 bits, 0x80 for 1 bit. The table size
  // must agree with the padding added below.
  g.push_back(static_cast<uint8_t>(0x80 | ((image.bits - 1) << 4) | (image.bits - 1)));
  g.push_back(0);
  g.push_back(0);
  // The colours can all be zero, since only the decoded indices are compared.
  g.resize(g.size() + 3 * (size_t{1} << image.bits), 0);
  g.push_back(0x2C);
  word(0);
  word(0);
  word(image.width);
  word(image.height);
  g.push_back(0);
  g.push_back(static_cast<uint8_t>(RootBits(image)));
  g.insert(g.end(), stream.begin(), stream.end());
  g.push_back(0x3B);
  std::vector<uint8_t> decoded(image.pixels.size());
  GiflibDecode(&gif, &decoded);
  return decoded == image.pixels;
}

struct Row {
  // Each time is the best of the repeats; the huge start value makes the first measurement win.
  double decOurs = 1e30, decGiflib = 1e30, encOurs = 1e30, encGiflib = 1e30;
  long oursSize = 0, giflibSize = 0;
  bool decodeSame = false, encodeSame = false;
};

Row Measure(const Image& image, bool inMemory, const std::string& work, int repeats) {
  Store giflibStore, oursStore;
  giflibStore.inMemory = oursStore.inMemory = inMemory;
  giflibStore.path = work + "giflib.gif";
  oursStore.path = work + "ours.lzw";
  Row row;
  // Encoding comes first because both decoders need giflib's output. The sides take turns within a
  // repeat, so slow drift of the machine reaches both.
  for (int r = 0; r < repeats; ++r) {
    row.encGiflib = std::min(row.encGiflib, Seconds([&] { GiflibEncode(image, &giflibStore); }));
    row.encOurs = std::min(row.encOurs, Seconds([&] { OurEncode(image, &oursStore); }));
  }
  const std::vector<uint8_t> giflibBytes = inMemory ? giflibStore.bytes : ReadWhole(giflibStore.path);
  const std::vector<uint8_t> ourBytes = inMemory ? oursStore.bytes : ReadWhole(oursStore.path);
  int codeSize = 0;
  const size_t dataStart = DataStart(giflibBytes, &codeSize);
  std::vector<uint8_t> giflibPixels(image.pixels.size()), ourPixels(image.pixels.size());
  for (int r = 0; r < repeats; ++r) {
    row.decGiflib = std::min(row.decGiflib, Seconds([&] { GiflibDecode(&giflibStore, &giflibPixels); }));
    // Both decode giflib's stream.
    row.decOurs = std::min(row.decOurs, Seconds([&] {
                             OurDecode(&giflibStore, dataStart, codeSize, image.width, image.height, &ourPixels);
                           }));
  }
  // Comparing with the source as well catches the case where both decoders give the same wrong
  // pixels.
  row.decodeSame = ourPixels == giflibPixels && ourPixels == image.pixels;
  row.encodeSame = GiflibAgrees(image, ourBytes);
  row.oursSize = static_cast<long>(ourBytes.size());
  // Removes everything before the codes and the one-byte trailer. What remains ends with the zero
  // terminator, as our stream does, so the two sizes compare like with like.
  row.giflibSize = static_cast<long>(giflibBytes.size() - dataStart - 1);  // its code stream and terminator
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ZEROV_BENCH_INPUT_DIR;
  // Text that is not a number reads as 0 and is raised to one repeat, so every time gets measured.
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  std::vector<Image> images;
  struct Wanted {
    const char* file;
    const char* name;
    int width, height, bits;
  };
  for (const Wanted& w : {Wanted{"photo8.gif", "photo 8-bit 4000x3000", 4000, 3000, 8},
                          Wanted{"photo1.gif", "photo 1-bit 4000x3000", 4000, 3000, 1},
                          Wanted{"frame8.gif", "frame 8-bit 640x480", 640, 480, 8}}) {
    Image image;
    if (LoadGif(dir + "/" + w.file, &image)) {
      image.name = w.name;
      image.origin = dir + "/" + w.file;
    } else {
      image = GeneratedPhoto(w.name, w.width, w.height, w.bits, 5);
    }
    images.push_back(std::move(image));
    // Depends on the file name alone, so the noise picture is added whether the photo was loaded
    // or generated.
    if (std::string(w.file) == "photo1.gif") images.push_back(Noise("noise 8-bit 4000x3000", 4000, 3000));
  }

  // A name prefix, not a directory: the files become work-giflib.gif and work-ours.lzw inside the
  // input directory, which must therefore be writable.
  const std::string work = dir + "/work-";
  bool allGood = true;
  for (bool inMemory : {false, true}) {
    std::printf("\n%s\n", inMemory ? "In memory (both sides read and write buffers)"
                                   : "Files in the page cache (ours: byte I/O with the module's file "
                                     "buffer; giflib: stdio)");
    std::printf("%-24s %10s %10s %7s   %10s %10s %7s  %s\n", "input", "dec ours", "dec giflib", "ratio",
                "enc ours", "enc giflib", "ratio", "code stream bytes ours / giflib; checks");
    for (const Image& image : images) {
      const Row r = Measure(image, inMemory, work, repeats);
      // Only wrong pixels make the program return 1; speed never affects the status.
      allGood = allGood && r.decodeSame && r.encodeSame;
      // Millions of pixels, so dividing by seconds gives Mp/s. The ratios divide giflib's time by
      // ours: 10 ms against 5 ms prints 2.00x, and above 1 ours is faster.
      const double mpx = static_cast<double>(image.pixels.size()) / 1e6;
      std::printf("%-24s %6.1f Mp/s %6.1f Mp/s %6.2fx   %6.1f Mp/s %6.1f Mp/s %6.2fx  %ld / %ld; %s, %s\n",
                  image.name.c_str(), mpx / r.decOurs, mpx / r.decGiflib, r.decGiflib / r.decOurs,
                  mpx / r.encOurs, mpx / r.encGiflib, r.encGiflib / r.encOurs, r.oursSize, r.giflibSize,
                  r.decodeSame ? "decoded pixels same" : "DECODED PIXELS DIFFER",
                  r.encodeSame ? "giflib decodes ours" : "GIFLIB DISAGREES");
    }
  }
  std::printf("\nInputs:\n");
  for (const Image& image : images) std::printf("  %s: %s\n", image.name.c_str(), image.origin.c_str());
  std::remove((work + "giflib.gif").c_str());
  std::remove((work + "ours.lzw").c_str());
  return allGood ? 0 : 1;
}
