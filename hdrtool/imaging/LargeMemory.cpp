#include "LargeMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace lumenforge {

namespace {

// A buffer smaller than this holds no whole huge page.
constexpr size_t kHugePageBytes = size_t{2} << 20;

} // namespace

void adviseHugePages(void* data, size_t bytes) {
    if (!data || bytes < kHugePageBytes)
        return;
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (start + page - 1) / page * page;
    const uintptr_t end = (start + bytes) / page * page;
#ifdef MADV_HUGEPAGE
    // Failure leaves ordinary pages, which work the same.
    if (end > first)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

} // namespace lumenforge
