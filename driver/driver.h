// Our own host for the GIF module: handle and buffer services, file
// references, the module loader, and the selector sequences a host runs to
// open, save and estimate. It honours the host contract strictly and is
// strict where a careless host would hide faults: new blocks never hold
// zeros, and every block the module still holds at the end of a document is
// reported. A module that breaks the contract (frees a handle twice or one it
// never got, names an unknown buffer, writes a field it may only read or a
// reserved byte, hands over a band of negative size or one outside its
// buffer) stops the program with a message naming the fault.
//
// This is the host the tool ships. The test host (testhost/) adds what only
// tests and fuzzers want: allocations, reads, writes and seeks that fail on
// purpose, and blocks that move between calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the host shares with the module, for every user of the driver: the
// parameter block, the selectors and result codes, the info block.
#include "gif_structure.h"
#include "host/doc_info.h"
#include "host/host.h"
#include "host/results.h"

namespace zerov::driver {

using EntryPointFn = void(ZV_CDECL*)(int16_t selector, HostBlock* block, intptr_t* dataSlot,
                                     int16_t* result);

// ---------------------------------------------------------------- module
// A loaded module: dlopen / LoadLibrary with ENTRYPOINT1 resolved (by
// ordinal 1 on Windows), or the statically linked ENTRYPOINT1.
class Module {
 public:
  // Null and *error set when the file cannot be loaded or has no entry point.
  static std::unique_ptr<Module> Load(const std::string& path, std::string* error);
  // An ENTRYPOINT1 linked into this program (tests, fuzzers): pass &ENTRYPOINT1.
  static std::unique_ptr<Module> Linked(EntryPointFn entry);
  // The module's registration as the host reads it: format name, save modes.
  struct Registration {
    std::string formatName;     // "CompuServe GIF"
    int16_t saveModeMask = 0;   // 7: bitmap, grayscale, indexed
    std::vector<uint8_t> pimi;  // the raw registration record, when the module carries one
  };
  const Registration& registration() const { return registration_; }
  EntryPointFn entry() const { return entry_; }
  const std::string& path() const { return path_; }
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

 private:
  Module() = default;
  EntryPointFn entry_ = nullptr;
  void* library_ = nullptr;
  void* support_ = nullptr;  // the support library, when this module brought it (native)
  std::string path_;
  Registration registration_;
};

// The module's version block, as a host shows it: on Windows the module's
// VERSIONINFO resource, read from the file as data. A native (ELF) module
// carries none: false there, with *error saying so. False with *error set
// ("PATH: reason") when the file has no readable block either.
struct ModuleVersion {
  std::string version;       // the string table's FileVersion, as "3.0.4"
  std::string fileVersion;   // the fixed part's file version, as "3.0.64.77"
  std::string productVersion;  // the fixed part's product version
};
bool ReadModuleVersion(const std::string& path, ModuleVersion* version, std::string* error);

// ---------------------------------------------------------------- files
// A file reference over a real file, as a host hands one to the module: a
// file descriptor natively, an HFILE on Windows. The module does its file
// I/O on it with the system's own calls; the host's own reads below go
// through a descriptor of its own and never move the module's position.
class FileRef {
 public:
  enum class Mode { kRead, kWrite /* create or truncate, read and write */ };
  // Null and *error set ("PATH: reason") when the file cannot be opened. A
  // file to read must be one the module can seek in: a folder, a pipe, a FIFO
  // or a terminal is refused (without waiting for a FIFO's writer).
  static std::unique_ptr<FileRef> Open(const std::string& path, Mode mode, std::string* error);
  // A reference over the given bytes (for fuzzing, and for a host that holds
  // a GIF in memory or assembles one there): an anonymous file
  // (memfd natively, a temporary file deleted on close on Windows). Null when
  // the system refuses one.
  static std::unique_ptr<FileRef> FromBytes(const uint8_t* data, size_t size);
  ~FileRef();
  FileRef(const FileRef&) = delete;
  FileRef& operator=(const FileRef&) = delete;

  // What the module gets as HostBlock::fileRef.
  int32_t ref() const { return ref_; }
  // Everything in the file now, read without moving the module's position.
  std::vector<uint8_t> Contents() const;
  // Up to `count` bytes from `offset` into `dest`, read without moving the
  // module's position and without counting as one of its calls: the number
  // read (0 at or past the end), or -1 when the system refuses.
  int64_t ReadAt(int64_t offset, uint8_t* dest, int64_t count) const;
  // The file's length in bytes, or -1 when the system cannot say.
  int64_t Size() const;
  // Why the system lets the file take no more bytes at its end, in its own
  // words ("No space left on device"), or "" when it takes one. Asked by
  // writing a byte there and taking it back, so only after a write failed.
  std::string WhyWritesFail() const;

  // Natively: within kAbortWatchMilliseconds of *flag turning true, the
  // module's descriptor is swapped for one that refuses every read, write
  // and seek, so that a long module call that polls no cancel check (the
  // inventory of a large file) ends at its next file access; once *flag
  // turns false again the file comes back, at the module's position. On
  // Windows a handle cannot be taken from the module without rewriting its
  // imports, so there the flag changes nothing and such a call runs to its
  // end. Null, the default, turns this off. The flag must outlive the
  // reference, and the call must not run while another thread uses it.
  // False, with the system's reason in *error, when the host's own
  // descriptor the watch needs cannot be taken (none to spare): the flag
  // is then not set, and the caller should not go on as if it were.
  bool setAbortFlag(const std::atomic<bool>* flag, std::string* error = nullptr);
  // True once the module's descriptor was swapped because of the flag.
  bool aborted() const;

 private:
  FileRef() = default;
  // The reference over what the system opened (a descriptor, a HANDLE),
  // which it then owns; null (*error set, the file closed) when the host
  // cannot take it.
  static std::unique_ptr<FileRef> Adopt(intptr_t opened, std::string* error);
  int32_t ref_ = -1;
  int32_t ownRef_ = -1;  // natively: the host's own descriptor of the same open file, once watched
};

// How often the host looks at the abort flags of its file references.
constexpr int kAbortWatchMilliseconds = 10;

// ---------------------------------------------------------------- images
// Bytes per pixel of an image or canvas the host holds in `mode`: three
// interleaved samples for RGB, one for every other mode.
inline int ChannelsOf(int16_t mode) { return mode == MODE_RGB ? 3 : 1; }

// An image as the host holds it: one byte per pixel (bitmap: 0 white, 1
// black; grayscale: the level; indexed: the index), or three interleaved
// bytes per pixel for RGB.
struct Image {
  int16_t mode = MODE_INDEXED;  // ColorMode
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * ChannelsOf(mode)
  uint8_t palette[3][256] = {};  // red, green, blue planes
  int32_t horizontalDpi = 0;     // 16.16, 0 when not given
  int32_t verticalDpi = 0;
};

// ---------------------------------------------------------------- document
struct DocumentOptions {
  int16_t acceptedModes = 0x0F;  // bits of the colour modes this host takes
  // Called by the module's cancelCheck; true stops the operation.
  std::function<bool()> cancel;
  // Called by the module's progressReport.
  std::function<void(int32_t done, int32_t total)> progress;
  int32_t parentWindow = 0;  // first word of the windowInfo record
};

class MemoryPolicy;  // host_memory.h: what a test host changes about the services

// What the driver saw the module still holding.
struct HeldBlock {
  enum class Kind { kHandle, kBuffer } kind;
  int64_t size;
  int serial;  // 1-based order among the allocHandle (or allocBuffer) calls
};

// One document of the host: its data slot, its info-block handle, its
// parameter block and its services. Calls from several threads at once are
// fine as long as each thread has its own Document.
class Document {
 public:
  Document(EntryPointFn entry, DocumentOptions options = {});
  ~Document();  // frees the state and info blocks the host owns
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // One call of ENTRYPOINT1 with this document's slot; returns *result as the
  // module left it (resultBefore when the module did not write it).
  int16_t Call(int16_t selector, int16_t resultBefore = 0);

  HostBlock& block() { return *block_; }
  intptr_t dataSlot() const { return dataSlot_; }
  // Blocks the module holds other than the state and info blocks the host owns.
  std::vector<HeldBlock> Held() const;
  // Largest number of bytes of handles and buffers held at once.
  int64_t peakBytes() const;
  int allocationCount() const;  // allocHandle calls so far, failed ones included
  int bufferAllocationCount() const;  // allocBuffer calls so far, failed ones included
  // The rows done the module last reported through progressReport; -1 before any.
  int32_t progressDone() const;
  // True when [bytes, bytes + count) lies inside one live handle block or
  // buffer of this document.
  bool OwnsBytes(const void* bytes, size_t count) const;
  // Forgets the info block (a new file for the same slot).
  void DropDocInfo();
  // Makes `info` the document's info block, taking a block for it when there
  // is none, as a host hands one back so that read-begin uses it instead of
  // scanning the file. False when the handle service refuses the block.
  bool HandBackDocInfo(const DocInfo& info);

  struct Impl;

 protected:
  // A document whose handle and buffer services follow `policy` (the test
  // host's failures and moving blocks).
  Document(EntryPointFn entry, DocumentOptions options, std::unique_ptr<MemoryPolicy> policy);

 private:
  std::unique_ptr<Impl> impl_;
  HostBlock* block_ = nullptr;
  intptr_t dataSlot_ = 0;
};

// ---------------------------------------------------------------- sequences
// The canvas a read leaves in the host.
struct Canvas {
  int16_t mode = MODE_INDEXED;  // as the module reported it: indexed or RGB
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;   // width * height * ChannelsOf(mode)
  uint8_t palette[3][256] = {};  // as the module left it
  int32_t horizontalDpi = 0;     // 0 when the module did not set them
  int32_t verticalDpi = 0;
  int64_t rowsDelivered = 0;     // band rows handed over (bandBottom - bandTop), backdrop included
  int64_t pixelsDelivered = 0;   // band pixels handed over (rows x columns of each band)
};

struct ReadOptions {
  int64_t maxPixels = int64_t{1} << 28;  // the largest canvas the host will hold
  // The most pixels the bands of one read may carry in all, backdrop
  // included: a file of many large images with next to no data would
  // otherwise keep the host busy for hours. 2^34 is 64 canvases at the
  // default maxPixels; no real file comes near it.
  int64_t maxDeliveredPixels = int64_t{1} << 34;
  // Go on after -30501 and -1 from read-continue, as a host may, keeping the
  // later rows and images; those results then go to damage, not result.
  // And when read-begin refuses a file the host's walk finds damaged (cut
  // short, a byte that starts no block, an image the search refuses), read
  // again with the info block the walk gives (PlanSalvage), taking the
  // images before the damage and ending quietly where it is met.
  bool salvage = false;
  // Ends the host's own walk of a file for salvage once set (null: never).
  const std::atomic<bool>* stop = nullptr;
  // False: every band is checked and counted but none is copied, and no
  // canvas is taken (canvas.pixels stays empty), for a host that only
  // reports what a read delivers.
  bool keepPixels = true;
  // Called with the canvas's mode and size just before its pixels are
  // taken (when keepPixels); false ends the read as cancelled at read-begin.
  // A host that shares memory between documents waits here for its turn.
  std::function<bool(const Canvas& canvas)> admitCanvas;
  // Walk the file's blocks first (ReadOutcome::walk; salvage then uses the
  // same walk), and after a read that succeeded tell the images whose codes
  // may end early (ReadOutcome::unsureImages, for FindShortImages).
  bool walk = false;
};

// An image whose end code comes before all its pixels are given: the module
// shows the rest of it as index 0, silently.
struct ShortImage {
  size_t image = 0;         // in walk.images
  int64_t missing = 0;      // pixels its codes do not give
};

struct ReadOutcome {
  // First nonzero result not salvaged, or 0; -108 when tooLarge or
  // overDelivered; 1 (cancelled) when the file's abort flag stopped the read.
  int16_t result = 0;
  int16_t failedSelector = -1; // the selector that returned it
  std::vector<int16_t> damage; // salvage: the results passed over
  std::vector<int64_t> damageRows;  // salvage: canvas.rowsDelivered when each was passed over
  bool tooLarge = false;       // refused by maxPixels before the canvas was taken (then end)
  bool overDelivered = false;  // stopped once the bands passed maxDeliveredPixels (then end)
  // salvage: read-begin refused the file and the host read it again with
  // the info block of its own walk. The rows of images the walk found, and
  // of those the rows decoded (an image whose data ends early counts the
  // rows before its first lost pixel; the later ones keep the backdrop).
  bool rebuiltInfo = false;
  int16_t refusedBegin = 0;  // rebuiltInfo: what read-begin returned the first time
  int64_t backdropRows = 0;  // rows of the backdrop the read painted first (0: none)
  int64_t rowsDeclared = 0;
  int64_t rowsRecovered = 0;
  Canvas canvas;
  // The host's walk of the file, made when options.walk or salvage asked
  // for one (walked); once options.stop was set its end is kStopped.
  bool walked = false;
  GifStructure walk;
  // options.walk, after a read that succeeded without the host's info
  // block (imageEndsTracked): the images (in walk.images, in file order)
  // whose end code may have come early. The others are known whole, without
  // decoding twice: the band that ended each showed its last pixel, not
  // index 0 (which the module gives every pixel after an end code).
  bool imageEndsTracked = false;
  std::vector<size_t> unsureImages;
};

// prepare, begin, continue while bandData is non-null, end (end also after a
// failed begin). Bands are copied into the canvas, clipped to it. The
// palette is zeroed before the read.
ReadOutcome ReadGif(Document& doc, FileRef& file, const ReadOptions& options = {});

struct SaveOutcome {
  int16_t result = 0;  // 1 (cancelled) when the file's abort flag stopped the save
  int16_t failedSelector = -1;
  int32_t estimateLow = 0;
  int32_t estimateHigh = 0;
  // After a save that failed on its file (-20 or -39): why the system takes
  // no more bytes there (FileRef::WhyWritesFail), "" when it gives no reason.
  std::string systemReason;
};

// options prepare/begin/continue/end, estimate prepare/begin/continue/end,
// write prepare/begin/continue while bandData is non-null (each band filled
// from the image in the layout the module asked for), end (also after a
// failed begin).
SaveOutcome SaveGif(Document& doc, const Image& image, FileRef& file);

// options and estimate selectors only.
SaveOutcome EstimateGif(Document& doc, const Image& image);

// Of outcome.unsureImages, the images whose end code comes early, counted
// code by code from `file` (the file of the read) in one pass; a count cut
// short by a failed read or *stop (null: never) finds none. Reads only
// outcome.walk and outcome.unsureImages, so it may run beside a host's use
// of the canvas.
std::vector<ShortImage> FindShortImages(const FileRef& file, const ReadOutcome& outcome,
                                        const std::atomic<bool>* stop = nullptr);

// ---------------------------------------------------------------- expected size
// How ExpectGifSize picks the rows it encodes. What LZW spends on a row
// depends on the string table, which the rows before it filled, so a sample
// is many short runs of whole rows spread evenly over the picture: each run
// is encoded whole, but only its second half is counted, its first half
// being there to give the table the context the row has in the picture.
struct SizeSampling {
  // A picture of at most this many pixels is encoded whole: the size is
  // then exactly the one a save writes.
  int64_t wholeUpTo = int64_t{1} << 23;
  // A larger one: runs holding one pixel in `share` of the picture, ...
  int share = 8;
  // ... but never fewer pixels than this in all ...
  int64_t atLeast = int64_t{1} << 21;
  // ... in runs of at least this many pixels and two rows each.
  int64_t runPixels = 8192;
};

struct RowRun {
  int first = 0;  // the run's first row
  int rows = 0;
};

// The runs ExpectGifSize encodes for a picture of width x height: one run of
// every row when the picture is small or the runs would cover it anyway;
// otherwise disjoint runs of equal length, at least two rows each, in
// top-to-bottom order, each in the middle of its own equal share of the
// rows. Empty for an empty picture.
std::vector<RowRun> PlanSizeSample(int width, int height, const SizeSampling& sampling = {});

struct SizeExpectation {
  // The estimate selectors' bounds for the whole picture, and the first
  // failure of its estimate or of a sample's save.
  SaveOutcome outcome;
  int64_t bytes = -1;   // the size a save is expected to write; -1 when there is none
  int rowsEncoded = 0;  // rows of the picture the sample holds
  bool whole = false;   // all of them: `bytes` is exactly what a save writes
  bool noMemoryFile = false;  // the system gave no anonymous file to save a sample into
};

// The estimate selectors on `image`, then saves through the module into
// anonymous files (FileRef::FromBytes): the whole picture when
// PlanSizeSample gives one run of every row or when at least half the rows
// are the row above them again (LZW codes such stretches ever more cheaply
// the longer they run, which a sample cuts short), else the runs it plans
// and the first halves of the same runs. The difference of their image data is what
// the runs' second halves cost after their first halves; that per row,
// times the picture's rows, plus what the sample's file holds besides image
// data (head, colour table, sub-block lengths, trailer: the same for any
// picture of these colours), is the size expected. Each save polls the
// document's cancel check once per row, as SaveGif does; `abortFlag` (null:
// none) is set on each anonymous file.
SizeExpectation ExpectGifSize(Document& doc, const Image& image, const SizeSampling& sampling = {},
                              const std::atomic<bool>* abortFlag = nullptr);

// The about selector. On Windows the module shows its dialog box and the
// call returns once the user closes it; natively the support library hands
// the box's texts to the host, and they come back here one line each.
// `shown` says whether the support library showed anything at all: a dialog
// the system could not open (no display) leaves it false, and the module's
// result says nothing of that.
struct AboutBox {
  bool shown = false;
  std::vector<std::string> lines;
};
AboutBox ShowAbout(Document& doc);

// Human-readable text of a result code: one phrase for each named code,
// "unknown result code" for any other.
const char* ResultText(int16_t result);

}  // namespace zerov::driver
