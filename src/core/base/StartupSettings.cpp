#include "StartupSettings.h"

#include <cstdlib> // __GLIBC__

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kelvandrum {

void applyStartupSettings()
{
    // glibc's malloc maps blocks of 128 KiB and more for themselves at first, but raises that
    // threshold to the size of each mapped block freed (up to 32 MB): after one closed window the
    // next windows' pictures were carved from its heaps and the space stayed with the process.
    // Fixing the threshold turns the raising off. 512 KiB keeps the pictures (a few MB each) mapped,
    // so they go back to the system when freed, and stays above the blocks the TLS socket makes and
    // frees for every piece it writes (260 KiB), which would otherwise each be a fresh mapping. The
    // trim threshold is what glibc would pair with it (twice as much): a fixed mmap threshold also
    // freezes it at 128 KiB, and then every such block freed at the top of a heap gave its pages
    // back, only for the next piece to fault them in again. See "Memory" in docs/decisions.md.
    // Under AddressSanitizer malloc is the sanitizer's.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

} // namespace kelvandrum
