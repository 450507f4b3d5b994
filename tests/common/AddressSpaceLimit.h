#pragma once
// A limit on a child's address space, so that a runaway allocation ends that process instead of
// the machine's memory, and whether peak sizes mean anything in this build.
//
// A build with AddressSanitizer reserves terabytes of address space for its shadow memory as it
// starts, which no such limit admits, and its red zones and quarantine lift every peak. There the
// limit is not set, the sanitizer's own bound on one allocation (max_allocation_size_mb, set by
// the sanitized run) takes its place, and peak sizes are not judged.
#include <sys/resource.h>

namespace testing_support {

#ifdef FENWRIGHT_SANITIZED
constexpr bool kPeakMemoryIsMeaningful = false;
#else
constexpr bool kPeakMemoryIsMeaningful = true;
#endif

inline void LimitAddressSpace(rlim_t bytes) {
    if constexpr (kPeakMemoryIsMeaningful) {
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_AS, &limit);
    }
}

} // namespace testing_support
