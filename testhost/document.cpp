/*
 * Builds a test document by handing the driver's document a fault-injecting memory policy.
 */
#include "hostile_memory.h"
#include "test_host.h"

namespace zerov::testhost {

Document::Document(driver::EntryPointFn entry, const DocumentOptions& options)
    : driver::Document(entry, options, std::make_unique<HostileMemory>(options.memory)) {}

}  // namespace zerov::testhost
