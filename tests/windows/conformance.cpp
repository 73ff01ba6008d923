// zerov_conformance MODULE CORPUS_DIR OUTPUT
//
// Runs a fixed list of reads and saves through the module file MODULE
// (loaded with Module::Load, as a host loads it) and writes one line per case
// to OUTPUT: the case, its results, and hashes of the canvas and of the saved
// file. Built natively and for Windows; the native test compares the two
// outputs line by line, so the Windows module must read and write exactly
// what the native one does. Every corpus file (valid and invalid), fixtures
// built in code, saves of every mode (the byte-exact cases included), and
// reads and saves under injected file and memory faults.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"
#include "support/sample_gifs.h"
#include "test_host.h"

namespace {

namespace fs = std::filesystem;
using namespace zerov;
using namespace zerov::driver;

using Bytes = std::vector<uint8_t>;

// FNV-1a, 64 bits: enough to tell two canvases or files apart here.
class Fnv64 {
 public:
  void Add(const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      hash_ ^= bytes[i];
      hash_ *= 0x100000001B3ull;
    }
  }
  void Add(const Bytes& bytes) { Add(bytes.data(), bytes.size()); }
  // Feeds the value as eight bytes, low byte first, so the hash doesn't depend on the byte order
  // or integer widths of the machine. 258 goes in as 2, 1 and six zeros.
  void AddNumber(int64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    Add(bytes, 8);
  }
  // Zero-padded to 16 digits so the field has a fixed width; the buffer holds those digits and the
  // terminating NUL.
  std::string Hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash_));
    return text;
  }

 private:
  uint64_t hash_ = 0xCBF29CE484222325ull;
};

// Paths handed over on the command line are Unix paths when the Windows
// build runs under wine, whose drive Z: is the Unix root.
std::string NativePath(std::string path) {
#if defined(_WIN32)
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
#endif
  return path;
}

// Formats the part of a read's line that both outputs must agree on. Resolution and delivered rows
// appear as text only and aren't hashed, so a difference there shows up in its own field.
std::string CanvasText(const ReadOutcome& outcome) {
  const Canvas& canvas = outcome.canvas;
  Fnv64 hash;
  // The dimensions go in before the pixels: a 2x8 and a 4x4 canvas with the same 16 bytes get
  // different hashes.
  hash.AddNumber(canvas.width);
  hash.AddNumber(canvas.height);
  hash.AddNumber(canvas.mode);
  hash.Add(canvas.pixels);
  // Hashes all 256 entries of each plane, so a difference in entries that no pixel uses also
  // changes the line.
  for (const auto& plane : canvas.palette) hash.Add(plane, 256);
  std::ostringstream text;
  text << "result=" << outcome.result << " failed=" << outcome.failedSelector << " damage=";
  for (size_t i = 0; i < outcome.damage.size(); ++i) text << (i ? "," : "") << outcome.damage[i];
  text << " large=" << outcome.tooLarge << " canvas=" << canvas.width << "x" << canvas.height
       << " mode=" << canvas.mode << " dpi=" << canvas.horizontalDpi << "," << canvas.verticalDpi
       << " rows=" << canvas.rowsDelivered << " hash=" << hash.Hex();
  return text.str();
}

// One way to read a file. `name` is glued straight onto the file's name in the output, so a
// non-empty one starts with a space. Members left as {} keep the defaults.
struct ReadCase {
  std::string name;
  ReadOptions read;
  testhost::DocumentOptions document;
  testhost::FileFaults faults;
};

// Turns each case into output lines. It keeps references to the module and the stream, so both
// must outlive it.
class Runner {
 public:
  Runner(const Module& module, std::ostream& out) : module_(module), out_(out) {}

  // One read of `bytes` (through a file of those bytes) per case variant.
  void Read(const std::string& name, const Bytes& bytes, const std::vector<ReadCase>& variants) {
    for (const ReadCase& variant : variants) {
      // Document and file are created anew for each variant, so memory moved or faults injected in
      // one don't carry over to the next.
      testhost::Document doc(module_.entry(), variant.document);
      std::unique_ptr<FileRef> file = FileRef::FromBytes(bytes.data(), bytes.size());
      if (file == nullptr) {
        // A case that can't start still gets its line, which keeps the two outputs aligned for a
        // line-by-line comparison.
        out_ << "read " << name << variant.name << " no-file\n";
        continue;
      }
      // Faults must be in place before ReadGif, which does the reading.
      testhost::SetFaults(*file, variant.faults);
      const ReadOutcome outcome = ReadGif(doc, *file, variant.read);
      out_ << "read " << name << variant.name << " " << CanvasText(outcome)
           << " held=" << doc.Held().size() << "\n";
    }
  }

  // A save of `image` into a temporary file, then a read of what it wrote.
  void Save(const std::string& name, const Image& image, const testhost::DocumentOptions& options = {},
            const testhost::FileFaults& faults = {}) {
    // The file and the document live in the inner block only; what is needed later is copied out
    // to the variables declared here. Both are gone before the remove, because Windows normally
    // refuses to delete a file that is still open.
    const std::string path = TempPath(name);
    std::string error;
    Bytes bytes;
    SaveOutcome outcome;
    size_t held = 0;
    {
      std::unique_ptr<FileRef> file = FileRef::Open(path, FileRef::Mode::kWrite, &error);
      if (file == nullptr) {
        out_ << "save " << name << " cannot-create\n";
        return;
      }
      testhost::SetFaults(*file, faults);
      testhost::Document doc(module_.entry(), options);
      outcome = SaveGif(doc, image, *file);
      held = doc.Held().size();
      // Taken whatever the result, so a failed save also reports the size and hash of what it had
      // written by then.
      bytes = file->Contents();
    }
    // The error_code overload doesn't throw, so a leftover temporary file can't end the run.
    fs::remove(path, ignored_);
    Fnv64 hash;
    hash.Add(bytes);
    out_ << "save " << name << " result=" << outcome.result << " failed=" << outcome.failedSelector
         << " estimate=" << outcome.estimateLow << "," << outcome.estimateHigh << " size=" << bytes.size()
         << " file=" << hash.Hex() << " held=" << held << "\n";
    // Only a save with result 0 is read back, with default options and no faults. Such a save
    // yields two lines, a failed one yields one.
    if (outcome.result == 0) Read("saved:" + name, bytes, {ReadCase{"", {}, {}, {}}});
  }

 private:
  std::string TempPath(const std::string& name) {
    std::string safe = name;
    // Case names contain spaces, so everything but letters and digits becomes '_'. The cast is
    // needed because isalnum is undefined for negative char values.
    for (char& c : safe) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return (fs::temp_directory_path() / ("zerov-conformance-" + safe + ".gif")).string();
  }

  const Module& module_;
  std::ostream& out_;
  std::error_code ignored_;
};

// ------------------------------------------------------------------ fixtures

Image MakeImage(int16_t mode, int width, int height, const std::function<uint8_t(int, int)>& pixel) {
  Image image;
  image.mode = mode;
  image.width = width;
  image.height = height;
  const int samples = mode == MODE_RGB ? 3 : 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // RGB samples are interleaved and differ by one: a pixel value of 18 becomes 18, 19, 20.
      // `pixel` is called once per sample, so it must return the same value each time.
      for (int s = 0; s < samples; ++s) image.pixels.push_back(static_cast<uint8_t>(pixel(x, y) + s));
    }
  }
  return image;
}

// Entries 0..count-1 distinct colours, the rest `pad`.
Image WithPalette(Image image, int count, uint8_t pad) {
  for (int i = 0; i < 256; ++i) {
    for (int plane = 0; plane < 3; ++plane) {
      // The remainder is taken before 17 is added, so values run from 17 to 246 and can't equal a
      // pad of 0 or 255. Entry 100 becomes 87, 187, 57.
      image.palette[plane][i] = i < count ? static_cast<uint8_t>(17 + i * (plane + 3) % 230) : pad;
    }
  }
  return image;
}

// Noise from unsigned arithmetic, whose wraparound is defined, so every build gets the same
// pixels. The shift mixes high bits into the low ones that the remainder depends on. Noise(0, 1,
// 256): 40503 ^ 4 is 40499, which gives 51.
uint8_t Noise(int x, int y, int modulo) {
  uint32_t value = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
  value ^= value >> 13;
  return static_cast<uint8_t>(value % static_cast<uint32_t>(modulo));
}

std::vector<std::pair<std::string, Image>> SaveImages() {
  std::vector<std::pair<std::string, Image>> images;
  auto zero = [](int, int) { return 0; };
  images.push_back({"grayscale_2x2", MakeImage(MODE_GRAYSCALE, 2, 2, zero)});
  images.push_back({"grayscale_100x50", MakeImage(MODE_GRAYSCALE, 100, 50, zero)});
  images.push_back({"grayscale_256x300_noise", MakeImage(MODE_GRAYSCALE, 256, 300, [](int x, int y) { return Noise(x, y, 256); })});
  // Widths 20, 33 and 1 aren't multiples of 8, so a row packed eight pixels to the byte ends in a
  // partly filled byte.
  images.push_back({"bitmap_20x3", MakeImage(MODE_BITMAP, 20, 3, [](int x, int) { return x % 2; })});
  images.push_back({"bitmap_33x17", MakeImage(MODE_BITMAP, 33, 17, [](int x, int y) { return Noise(x, y, 2); })});
  images.push_back({"bitmap_1x1", MakeImage(MODE_BITMAP, 1, 1, zero)});
  // The pixels use indices 0 to 16 but only 16 entries are filled, so index 16 lands on the first
  // pad entry, white here. The next two images do the same with indices 1 and 4, padded black.
  images.push_back({"indexed_17_colours", WithPalette(MakeImage(MODE_INDEXED, 7, 300, [](int x, int y) { return (x + y) % 17; }), 16, 255)});
  images.push_back({"indexed_2_colours", WithPalette(MakeImage(MODE_INDEXED, 3, 2, [](int x, int) { return x & 1; }), 1, 0)});
  images.push_back({"indexed_5_entries", WithPalette(MakeImage(MODE_INDEXED, 4, 4, [](int x, int y) { return (x + y) % 5; }), 4, 0)});
  images.push_back({"indexed_256_colours", WithPalette(MakeImage(MODE_INDEXED, 256, 1, [](int x, int) { return x; }), 256, 0)});
  images.push_back({"indexed_1000x200_noise", WithPalette(MakeImage(MODE_INDEXED, 1000, 200, [](int x, int y) { return Noise(x, y, 256); }), 256, 0)});
  // Pixels range over 0 to 255 while 31 entries are filled, so most of them point into the black
  // padding.
  images.push_back({"indexed_clamped_31", WithPalette(MakeImage(MODE_INDEXED, 45, 19, [](int x, int y) { return Noise(x, y, 256); }), 31, 0)});
  images.push_back({"rgb_refused", MakeImage(MODE_RGB, 4, 4, [](int x, int y) { return x * 16 + y; })});
  return images;
}

// Binary mode matters on Windows, where text mode would alter line endings. A file that can't be
// opened gives an empty vector.
Bytes FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zerov_conformance MODULE CORPUS_DIR OUTPUT\n");
    return 2;
  }
  std::string error;
  const std::unique_ptr<Module> module = Module::Load(NativePath(argv[1]), &error);
  if (module == nullptr) {
    std::fprintf(stderr, "zerov_conformance: %s\n", error.c_str());
    return 1;
  }
  std::ofstream out(NativePath(argv[3]), std::ios::binary);
  if (!out) {
    std::fprintf(stderr, "zerov_conformance: cannot write %s\n", argv[3]);
    return 1;
  }
  Runner runner(*module, out);
  out << "module " << module->registration().formatName << " modes=" << module->registration().saveModeMask
      << " pimi=" << module->registration().pimi.size() << "\n";

  // Plain, salvaging, with every block moving between calls.
  ReadCase plain{"", {}, {}, {}};
  ReadCase salvage{" salvage", {}, {}, {}};
  salvage.read.salvage = true;
  ReadCase moving{" relocate", {}, {}, {}};
  moving.document.memory.relocate = true;

  // Corpus: names relative to its root, '/'-separated, sorted the same on
  // every platform.
  const fs::path corpus = NativePath(argv[2]);
  std::vector<std::pair<std::string, fs::path>> files;
  for (const char* part : {"valid", "invalid"}) {
    std::error_code failure;
    for (fs::recursive_directory_iterator it(corpus / part, failure), end; !failure && it != end;
         it.increment(failure)) {
      if (it->is_regular_file()) {
        files.push_back({fs::relative(it->path(), corpus).generic_string(), it->path()});
      }
    }
  }
  std::sort(files.begin(), files.end());
  out << "corpus files=" << files.size() << "\n";
  for (const auto& [name, path] : files) runner.Read(name, FileBytes(path), {plain, salvage});

  // Fixtures, and faults on one of them.
  const std::vector<test::SampleGif> fixtures = test::SampleGifs();
  for (const test::SampleGif& fixture : fixtures) {
    runner.Read("fixture:" + fixture.name, fixture.bytes, {plain, salvage, moving});
  }
  std::vector<ReadCase> faults;
  for (int n : {1, 2, 5, 9}) {
    ReadCase shortRead{" short_read_" + std::to_string(n), {}, {}, {}};
    shortRead.faults.shortReadAt = n;
    faults.push_back(shortRead);
    ReadCase seek{" failed_seek_" + std::to_string(n), {}, {}, {}};
    seek.faults.failSeekAt = n;
    faults.push_back(seek);
    ReadCase memory{" no_memory_" + std::to_string(n), {}, {}, {}};
    memory.document.memory.failAllocationAt = n;
    faults.push_back(memory);
  }
  ReadCase noBuffer{" buffer_fails", {}, {}, {}};
  noBuffer.document.memory.failBufferAt = 1;
  faults.push_back(noBuffer);
  for (const test::SampleGif& fixture : fixtures) {
    if (fixture.name == "interlaced_aspect" || fixture.name == "local_table_rgb_grows") {
      runner.Read("fixture:" + fixture.name, fixture.bytes, faults);
    }
  }

  // Saves of every mode, then the same saves under faults.
  for (const auto& [name, image] : SaveImages()) runner.Save(name, image);
  const Image faulted = WithPalette(MakeImage(MODE_INDEXED, 300, 250, [](int x, int y) { return Noise(x, y, 200); }), 200, 0);
  for (int n : {1, 2, 4}) {
    testhost::FileFaults shortWrite;
    shortWrite.shortWriteAt = n;
    runner.Save("indexed_300x250 short_write_" + std::to_string(n), faulted, {}, shortWrite);
    testhost::FileFaults seek;
    seek.failSeekAt = n;
    runner.Save("indexed_300x250 failed_seek_" + std::to_string(n), faulted, {}, seek);
    testhost::DocumentOptions memory;
    memory.memory.failAllocationAt = n;
    runner.Save("indexed_300x250 no_memory_" + std::to_string(n), faulted, memory);
  }
  testhost::DocumentOptions moves;
  moves.memory.relocate = true;
  runner.Save("indexed_300x250 relocate", faulted, moves);

  out << "end\n";
  out.close();
  return out ? 0 : 1;
}
