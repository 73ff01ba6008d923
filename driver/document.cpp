// One document of our host: its parameter block, its data slot and the host
// services the module calls back. The service pointers carry no context, so
// they find their document through tCurrent, set for the length of a call.
#include <array>
#include <cstddef>
#include <cstring>

#include "contract.h"
#include "driver.h"
#include "host_memory.h"
#include "support/support.h"

namespace zerov::driver {

// Holds what one document needs for its whole life. Call hands the block and the data slot to the
// entry point, the module calls back through the Service functions, and these reach the HostMemory
// and the caller's callbacks here. When the entry point returns, Call compares the block with what
// the host put there and checks the handles left in it. The block points into this same object, at
// window and services, so it must not outlive it.
struct Document::Impl {
  Impl(EntryPointFn entryPoint, const DocumentOptions& documentOptions,
       std::unique_ptr<MemoryPolicy> memoryPolicy)
      : entry(entryPoint),
        options(documentOptions),
        policy(std::move(memoryPolicy)),
        memory(policy.get()) {}
  EntryPointFn entry;
  DocumentOptions options;
  std::unique_ptr<MemoryPolicy> policy;  // null in the shipped host
  // Built from policy.get(), so it has to stay declared after policy: members are built in this
  // order and destroyed in reverse, which keeps the policy alive longer than the memory that
  // points to it.
  HostMemory memory;
  HostBlock block{};
  WindowInfo window{};
  BufferServices services{};
  // Stays -1 until the first report, which sets it apart from a report of 0.
  int32_t progressDone = -1;  // the last progress the module reported
};

namespace {

// Each thread has its own, so documents can run on different threads at once, but a service called
// from a thread that the module started itself finds null here.
thread_local Document::Impl* tCurrent = nullptr;

Document::Impl& Current(const char* service) {
  if (tCurrent == nullptr) ContractViolation("%s called outside a call of ENTRYPOINT1", service);
  return *tCurrent;
}

Handle ZV_CDECL ServiceAllocHandle(int32_t size) {
  // Passed on after a success as well, not only after a failure.
  int16_t memError = RESULT_OK;
  Handle handle = Current("allocHandle").memory.AllocHandle(size, &memError);
  SupportSetMemError(memError);
  return handle;
}

void ZV_CDECL ServiceFreeHandle(Handle handle) {
  Current("freeHandle").memory.FreeHandle(handle);
}

int16_t ZV_CDECL ServiceAllocBuffer(int32_t size, int32_t* id) {
  return Current("allocBuffer").memory.AllocBuffer(size, id);
}

void* ZV_CDECL ServiceLockBuffer(int32_t id, int32_t /*moveHigh*/) {
  return Current("lockBuffer").memory.LockBuffer(id);
}

void ZV_CDECL ServiceReleaseBuffer(int32_t id) {
  Current("releaseBuffer").memory.ReleaseBuffer(id);
}

uint8_t ZV_CDECL ServiceCancelCheck() {
  Document::Impl& doc = Current("cancelCheck");
  // Without a cancel callback the answer is always 0, so the module goes on.
  return doc.options.cancel && doc.options.cancel() ? 1 : 0;
}

void ZV_CDECL ServiceProgressReport(int32_t done, int32_t total) {
  Document::Impl& doc = Current("progressReport");
  // Recorded before the callback and also without one, so progressDone() works for a host that
  // shows no progress.
  doc.progressDone = done;
  if (doc.options.progress) doc.options.progress(done, total);
}

// The gaps of the parameter block hold this byte; the module may not touch
// them, and a write there is caught after the call.
constexpr uint8_t kReservedByte = 0xA5;

struct Span {
  size_t offset;
  size_t size;
};

#define ZV_RESERVED(field)                               \
  Span {                                                 \
    offsetof(HostBlock, field), sizeof(HostBlock::field) \
  }
// A new gap in HostBlock has to be added here: the constructor fills, and CheckReserved compares,
// only the gaps in this list.
constexpr Span kReservedSpans[] = {ZV_RESERVED(reserved018), ZV_RESERVED(reserved024),
                                   ZV_RESERVED(reserved036), ZV_RESERVED(reserved352),
                                   ZV_RESERVED(reserved362), ZV_RESERVED(reserved38A),
                                   ZV_RESERVED(reserved398)};
#undef ZV_RESERVED

// The fields the module only reads.
struct InFields {
  WindowInfo* windowInfo;
  CancelCheckFn cancelCheck;
  ProgressReportFn progressReport;
  int32_t fileRef;
  int16_t acceptedModes;
  AllocHandleFn allocHandle;
  FreeHandleFn freeHandle;
  BufferServices* bufferServices;
};

// Call takes this copy just before the entry point runs, so the host may change these fields
// between calls but the module may not during one.
InFields InFieldsOf(const HostBlock& block) {
  return {block.windowInfo,    block.cancelCheck, block.progressReport, block.fileRef,
          block.acceptedModes, block.allocHandle, block.freeHandle,     block.bufferServices};
}

void CheckInFields(const InFields& before, const HostBlock& block) {
  const InFields after = InFieldsOf(block);
// Comparing bytes lets one macro serve pointers and integers alike, and #field puts the name of
// the changed field in the message.
#define ZV_CHECK(field)                                                   \
  if (std::memcmp(&before.field, &after.field, sizeof before.field) != 0) \
    ContractViolation("the module wrote the host's field " #field);
  ZV_CHECK(windowInfo)
  ZV_CHECK(cancelCheck)
  ZV_CHECK(progressReport)
  ZV_CHECK(fileRef)
  ZV_CHECK(acceptedModes)
  ZV_CHECK(allocHandle)
  ZV_CHECK(freeHandle)
  ZV_CHECK(bufferServices)
#undef ZV_CHECK
}

// A gap as the host fills it, to compare each gap with in one go.
constexpr size_t kLongestReservedSpan = 64;
constexpr auto kReservedFill = [] {
  std::array<uint8_t, kLongestReservedSpan> fill{};
  for (uint8_t& byte : fill) byte = kReservedByte;
  return fill;
}();
// Checked at compile time because the memcmp in CheckReserved would read past the end of
// kReservedFill for a gap of more than 64 bytes.
constexpr bool SpansFitTheFill() {
  for (const Span& span : kReservedSpans) {
    if (span.size > kLongestReservedSpan) return false;
  }
  return true;
}
static_assert(SpansFitTheFill(), "every reserved gap compares with kReservedFill");

// Compares each gap whole first and goes through its bytes only on a difference, to name the first
// changed one: in a gap at offset 36 whose third byte changed, i is 2 and the message says 0x026.
// A write of 0xA5 itself goes unnoticed.
void CheckReserved(const HostBlock& block) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
  for (const Span& span : kReservedSpans) {
    if (std::memcmp(bytes + span.offset, kReservedFill.data(), span.size) == 0) continue;
    for (size_t i = 0; i < span.size; ++i) {
      if (bytes[span.offset + i] != kReservedByte) {
        ContractViolation("the module wrote the reserved byte 0x%03lx of the parameter block",
                          static_cast<unsigned long>(span.offset + i));
      }
    }
  }
}

}  // namespace

Document::Document(EntryPointFn entry, DocumentOptions options)
    : Document(entry, std::move(options), nullptr) {}

// Impl copies the options, so the parameter can still be read below, while the policy is moved and
// is null from here on. The block starts zeroed, so docInfoHandle is null until something sets it.
Document::Document(EntryPointFn entry, DocumentOptions options,
                   std::unique_ptr<MemoryPolicy> policy)
    : impl_(std::make_unique<Impl>(entry, options, std::move(policy))) {
  if (entry == nullptr) ContractViolation("a document needs an entry point");
  Impl& doc = *impl_;
  block_ = &doc.block;
  auto* bytes = reinterpret_cast<uint8_t*>(block_);
  for (const Span& span : kReservedSpans)
    std::memset(bytes + span.offset, kReservedByte, span.size);
  doc.window.parentWindow = options.parentWindow;
  doc.services.allocBuffer = &ServiceAllocBuffer;
  doc.services.lockBuffer = &ServiceLockBuffer;
  doc.services.releaseBuffer = &ServiceReleaseBuffer;
  block_->windowInfo = &doc.window;
  block_->cancelCheck = &ServiceCancelCheck;
  block_->progressReport = &ServiceProgressReport;
  block_->acceptedModes = options.acceptedModes;
  block_->allocHandle = &ServiceAllocHandle;
  block_->freeHandle = &ServiceFreeHandle;
  block_->bufferServices = &doc.services;
}

Document::~Document() = default;

// The module finds resultBefore in its result, and the same value comes back if it never writes
// there.
int16_t Document::Call(int16_t selector, int16_t resultBefore) {
  Impl& doc = *impl_;
  if (tCurrent != nullptr)
    ContractViolation("ENTRYPOINT1 called while another call runs on this thread");
  doc.memory.BeforeCall();
  const InFields before = InFieldsOf(*block_);
  int16_t result = resultBefore;
  tCurrent = &doc;
  doc.entry(selector, block_, &dataSlot_, &result);
  // Cleared before the checks, so that a service pointer the module kept and calls later on this
  // thread is reported.
  tCurrent = nullptr;
  CheckInFields(before, *block_);
  CheckReserved(*block_);
  // Zero means an empty slot; anything else has to be a handle this document's memory still knows.
  if (dataSlot_ != 0 && !doc.memory.IsLiveHandle(reinterpret_cast<Handle>(dataSlot_))) {
    ContractViolation("after selector %d the data slot holds %p, not a live handle", selector,
                      reinterpret_cast<void*>(dataSlot_));
  }
  if (block_->docInfoHandle != nullptr && !doc.memory.IsLiveHandle(block_->docInfoHandle)) {
    ContractViolation("after selector %d docInfoHandle holds %p, not a live handle", selector,
                      static_cast<void*>(block_->docInfoHandle));
  }
  return result;
}

std::vector<HeldBlock> Document::Held() const {
  return impl_->memory.Held(reinterpret_cast<Handle>(dataSlot_), block_->docInfoHandle);
}

int64_t Document::peakBytes() const {
  return impl_->memory.peakBytes();
}
int Document::allocationCount() const {
  return impl_->memory.handleCalls();
}
int Document::bufferAllocationCount() const {
  return impl_->memory.bufferCalls();
}

int32_t Document::progressDone() const { return impl_->progressDone; }

bool Document::OwnsBytes(const void* bytes, size_t count) const {
  return impl_->memory.Owns(bytes, count);
}

// Frees through the memory directly, as no call is running and the service would find no document.
// Clearing the field makes a second drop harmless and keeps the next Call from finding a dead
// handle.
void Document::DropDocInfo() {
  if (block_->docInfoHandle == nullptr) return;
  impl_->memory.FreeHandle(block_->docInfoHandle);
  block_->docInfoHandle = nullptr;
}

// Writes into the handle already there, without resizing it, or allocates one first. Returns false
// only when that allocation fails, and the field is then still null.
bool Document::HandBackDocInfo(const DocInfo& info) {
  if (block_->docInfoHandle == nullptr) {
    int16_t memError = RESULT_OK;
    block_->docInfoHandle = impl_->memory.AllocHandle(sizeof(DocInfo), &memError);
    if (block_->docInfoHandle == nullptr) return false;
  }
  // A handle points to the pointer to its block, so one dereference gives the bytes.
  std::memcpy(*block_->docInfoHandle, &info, sizeof info);
  return true;
}

}  // namespace zerov::driver
