// Giving back, when the session goes quiet, the pages it has not used since: first those only
// start-up used. The code and read-only data of the program and its libraries, pages of zeros,
// and the heap's free memory.
#pragma once

#include <link.h>

#include <cstddef>
#include <cstdint>

#include "platform/memory_release.h"

namespace wexla::posix {

/// A range of addresses, [lo, hi).
struct PageRange {
    uintptr_t lo = 0, hi = 0;
    bool operator==(const PageRange&) const = default;
};

/// Calls emit(PageRange) for the whole pages of an object's loaded segments that nothing ever
/// writes: each PT_LOAD without PF_W, from its start to the end of its file bytes (the loader
/// clears what lies past them), rounded inward to whole pages, less every page that holds a
/// byte of a PT_GNU_RELRO range (the loader writes those before it makes them read-only).
/// base is the object's load bias, page the page size (a power of two).
template <typename Emit>
void for_each_read_only_range(const ElfW(Phdr) * phdrs, size_t n, uintptr_t base, uintptr_t page,
                              Emit emit);

/// The bits of a /proc/PID/pagemap entry that tell what is behind a page.
struct PagemapEntry {
    static constexpr uint64_t kPresent = uint64_t{1} << 63;
    static constexpr uint64_t kSwapped = uint64_t{1} << 62;
    static constexpr uint64_t kFilePage = uint64_t{1} << 61;
    /// A page of a private file mapping that may be dropped without losing a byte: resident
    /// and the file's own page, or neither resident nor swapped out (nothing to drop). A page
    /// written since it was mapped (a debugger's breakpoint) is an anonymous copy: kept.
    static bool file_copy(uint64_t e) {
        return e & kPresent ? (e & kFilePage) != 0 : !(e & kSwapped);
    }
    /// A resident anonymous page (whose bytes the caller may find to be zeros).
    static bool anonymous(uint64_t e) { return (e & kPresent) && !(e & kFilePage); }
};

/// Calls emit(PageRange) for each run of consecutive pages from lo, of the n whose pagemap
/// entries are given, for which keep(i, entry) holds.
template <typename Keep, typename Emit>
void for_each_run(const uint64_t* entries, size_t n, uintptr_t lo, uintptr_t page, Keep keep,
                  Emit emit) {
    size_t start = n;
    for (size_t i = 0; i <= n; ++i) {
        bool in = i < n && keep(i, entries[i]);
        if (in && start == n) start = i;
        if (!in && start != n) {
            emit(PageRange{lo + start * page, lo + i * page});
            start = n;
        }
    }
}

/// Each time the session goes quiet: the heap's free memory goes back (malloc_trim); resident
/// pages of the heap and of other private anonymous mappings that hold only zeros are dropped
/// (they read as zeros again; skipped while a second thread could write into one); the pages of
/// code and read-only data of the program and of its shared libraries that are the files' own
/// are dropped from the mapping (they stay in the page cache, and come back on a touch). The
/// vdso, writable and RELRO pages, the stack and any page written since it was mapped are
/// never touched. Does nothing in a build with AddressSanitizer (its shadow and allocator
/// are not the C library's) or where /proc/self/pagemap cannot be read.
class PageRelease : public MemoryRelease {
  public:
    /// False in a build with AddressSanitizer: there nothing is given back.
    static const bool kActive;
    void quiet() override;
};

// ---- implementation of the template

template <typename Emit>
void for_each_read_only_range(const ElfW(Phdr) * phdrs, size_t n, uintptr_t base, uintptr_t page,
                              Emit emit) {
    const uintptr_t mask = page - 1;
    // The RELRO ranges, widened to whole pages. An object has one; more than a few is not
    // understood, and then nothing of it is given back.
    constexpr size_t kMaxRelro = 4;
    PageRange relro[kMaxRelro];
    size_t relros = 0;
    for (size_t i = 0; i < n; ++i) {
        if (phdrs[i].p_type != PT_GNU_RELRO || phdrs[i].p_memsz == 0) continue;
        if (relros == kMaxRelro) return;
        uintptr_t lo = base + phdrs[i].p_vaddr;
        relro[relros++] = {lo & ~mask, (lo + phdrs[i].p_memsz + mask) & ~mask};
    }
    for (size_t i = 0; i < n; ++i) {
        const ElfW(Phdr)& p = phdrs[i];
        if (p.p_type != PT_LOAD || (p.p_flags & PF_W)) continue;
        uintptr_t lo = (base + p.p_vaddr + mask) & ~mask;
        uintptr_t hi = (base + p.p_vaddr + p.p_filesz) & ~mask;
        // What is left of [lo, hi) after the RELRO ranges, lowest piece first.
        while (lo < hi) {
            const PageRange* next = nullptr;
            for (size_t r = 0; r < relros; ++r)
                if (relro[r].hi > lo && relro[r].lo < hi && (!next || relro[r].lo < next->lo))
                    next = &relro[r];
            if (!next) {
                emit(PageRange{lo, hi});
                break;
            }
            if (next->lo > lo) emit(PageRange{lo, next->lo});
            lo = next->hi;
        }
    }
}

}  // namespace wexla::posix
