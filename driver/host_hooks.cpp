/*
 * Holds one process-wide hooks pointer without owning it.
 */
#include "host_hooks.h"

#include <atomic>

namespace zerov::driver {
namespace {

std::atomic<HostHooks*> gHooks{nullptr};

}  // namespace

// Release pairs with the acquire below, so readers see hooks fully built.
void InstallHostHooks(HostHooks* hooks) { gHooks.store(hooks, std::memory_order_release); }

HostHooks* InstalledHostHooks() { return gHooks.load(std::memory_order_acquire); }

}  // namespace zerov::driver
