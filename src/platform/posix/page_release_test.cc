// Tests of giving back the pages only start-up used: which pages of a program's segments may
// go, and, on this process, that what goes comes back unchanged and what was written stays.
#include "platform/posix/page_release.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace wexla::posix {
namespace {

// The made-up program headers use this fixed page size, so the expected addresses hold on machines
// with larger pages too; the test on the live process asks sysconf instead.
constexpr uintptr_t kPage = 0x1000;

ElfW(Phdr)
    segment(ElfW(Word) type, ElfW(Word) flags, uintptr_t vaddr, size_t filesz, size_t memsz = 0) {
    ElfW(Phdr) p{};
    p.p_type = type;
    p.p_flags = flags;
    p.p_vaddr = vaddr;
    // The file offset equals the address, so the two agree modulo the page size, as ELF requires
    // of a loadable segment.
    p.p_offset = vaddr;
    p.p_filesz = filesz;
    // Leaving out memsz means the segment has no bytes beyond those in the file; only the case
    // about the cleared tail passes a larger one.
    p.p_memsz = memsz ? memsz : filesz;
    p.p_align = kPage;
    return p;
}

// Ranges are kept in the order the callback receives them, so comparing with a wanted list also
// checks order and that neighbouring ranges are not split.
std::vector<PageRange> ranges(const std::vector<ElfW(Phdr)>& phdrs, uintptr_t base) {
    std::vector<PageRange> out;
    for_each_read_only_range(phdrs.data(), phdrs.size(), base, kPage,
                             [&](PageRange r) { out.push_back(r); });
    return out;
}

TEST(PageRelease, ReadOnlySegmentsOfAProgramRoundedInwardWithoutRelro) {
    const uintptr_t base = 0x555500000000;
    // Ends are computed before rounding: text at 0x10000 with 0x10a219 bytes ends at 0x11a219,
    // which rounds down to 0x11a000. RELRO rounds the other way: 0x3100 plus 0x1e00 ends at
    // 0x4f00, so the pages from 0x3000 to 0x5000 are taken out and the segment splits in two. In
    // the last case none of the five RELRO ranges touches the segment, so the empty result comes
    // from their number alone.
    struct Case {
        const char* what;
        std::vector<ElfW(Phdr)> phdrs;
        std::vector<PageRange> want;  // offsets from base
    } cases[] = {
        {"a linked program: headers, text, rodata; the writable segment and its RELRO stay",
         {segment(PT_PHDR, PF_R, 0x40, 0x310), segment(PT_LOAD, PF_R, 0, 0xf0e8),
          segment(PT_LOAD, PF_R | PF_X, 0x10000, 0x10a219),
          segment(PT_LOAD, PF_R, 0x11b000, 0x4c709),
          segment(PT_LOAD, PF_R | PF_W, 0x168758, 0x5fd8, 0x6dc8),
          segment(PT_GNU_RELRO, PF_R, 0x168758, 0x58a8),
          segment(PT_GNU_EH_FRAME, PF_R, 0x146bdc, 0x4264)},
         {{0, 0xf000}, {0x10000, 0x11a000}, {0x11b000, 0x167000}}},
        {"unaligned ends are rounded inward; a segment inside one page gives nothing",
         {segment(PT_LOAD, PF_R, 0x1234, 0x3000), segment(PT_LOAD, PF_R | PF_X, 0x8010, 0xf00)},
         {{0x2000, 0x4000}}},
        {"the part past the file's bytes is the loader's (it clears the tail of the last page)",
         {segment(PT_LOAD, PF_R, 0x1000, 0x2800, 0x6000)},
         {{0x1000, 0x3000}}},
        {"a RELRO range inside a read-only segment takes every page it touches out",
         {segment(PT_LOAD, PF_R, 0x1000, 0x8000), segment(PT_GNU_RELRO, PF_R, 0x3100, 0x1e00)},
         {{0x1000, 0x3000}, {0x5000, 0x9000}}},
        {"RELRO over the head or the tail of a segment",
         {segment(PT_LOAD, PF_R, 0x1000, 0x4000), segment(PT_GNU_RELRO, PF_R, 0x800, 0x1900),
          segment(PT_LOAD, PF_R, 0x10000, 0x4000), segment(PT_GNU_RELRO, PF_R, 0x13fff, 0x10)},
         {{0x3000, 0x5000}, {0x10000, 0x13000}}},
        {"RELRO over a whole segment leaves nothing of it",
         {segment(PT_LOAD, PF_R, 0x1000, 0x2000), segment(PT_GNU_RELRO, PF_R, 0x1000, 0x2000)},
         {}},
        {"writable segments and other kinds are never given back",
         {segment(PT_LOAD, PF_R | PF_W, 0x1000, 0x4000),
          segment(PT_LOAD, PF_R | PF_W | PF_X, 0x6000, 0x4000),
          segment(PT_DYNAMIC, PF_R, 0x10000, 0x4000), segment(PT_NOTE, PF_R, 0x20000, 0x4000)},
         {}},
        {"more RELRO ranges than understood: nothing of the object",
         {segment(PT_LOAD, PF_R, 0x1000, 0x8000), segment(PT_GNU_RELRO, PF_R, 0x20000, 0x10),
          segment(PT_GNU_RELRO, PF_R, 0x21000, 0x10), segment(PT_GNU_RELRO, PF_R, 0x22000, 0x10),
          segment(PT_GNU_RELRO, PF_R, 0x23000, 0x10), segment(PT_GNU_RELRO, PF_R, 0x24000, 0x10)},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PageRange> want;
        // The table holds offsets, while the function must return run-time addresses; the non-zero
        // base makes a forgotten addition fail.
        for (PageRange r : c.want) want.push_back({base + r.lo, base + r.hi});
        EXPECT_EQ(ranges(c.phdrs, base), want);
    }
}

TEST(PageRelease, RunsOfPagesByTheirPagemapEntries) {
    using E = PagemapEntry;
    const uint64_t file = E::kPresent | E::kFilePage | 0x1234, copied = E::kPresent | 0x99,
                   swapped = E::kSwapped, absent = 0;
    // A file page, or one never brought in, may go; a copy written since (resident or
    // swapped out) stays.
    EXPECT_TRUE(E::file_copy(file));
    EXPECT_TRUE(E::file_copy(absent));
    EXPECT_FALSE(E::file_copy(copied));
    EXPECT_FALSE(E::file_copy(swapped));
    EXPECT_TRUE(E::anonymous(copied));
    EXPECT_FALSE(E::anonymous(file));
    EXPECT_FALSE(E::anonymous(absent));
    // A swapped page is neither a file copy nor anonymous here, because anonymous also needs the
    // page to be present. The two predicates are therefore not opposites, and one cannot replace
    // the negation of the other.
    EXPECT_FALSE(E::anonymous(swapped));

    // Entries 0 and 1 form the first run, 3 and 4 the second (an absent page joins a file page),
    // and 7 the last, which has to be closed by the end of the array rather than by a refused
    // entry.
    const uint64_t entries[] = {file, file, copied, absent, file, swapped, swapped, file};
    std::vector<PageRange> runs;
    for_each_run(
        entries, std::size(entries), 0x10000, kPage,
        [](size_t, uint64_t e) { return E::file_copy(e); },
        [&](PageRange r) { runs.push_back(r); });
    std::vector<PageRange> want = {{0x10000, 0x12000}, {0x13000, 0x15000}, {0x17000, 0x18000}};
    EXPECT_EQ(runs, want);
    runs.clear();
    // The predicate accepts everything, so looking at even one entry despite the count of 0 would
    // produce a run.
    for_each_run(
        entries, 0, 0x10000, kPage, [](size_t, uint64_t) { return true; },
        [&](PageRange r) { runs.push_back(r); });
    EXPECT_TRUE(runs.empty());
}

// ---- on this process

uint64_t pagemap_entry(const void* addr) {
    int fd = open("/proc/self/pagemap", O_RDONLY);
    uint64_t e = 0;
    if (fd >= 0) {
        auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        // The pagemap holds one 8-byte entry per virtual page: with 4096-byte pages, address
        // 0x5000 is page 5 and its entry starts at byte 40.
        off_t at = static_cast<off_t>(reinterpret_cast<uintptr_t>(addr) / page * 8);
        // A failed or short read gives 0, the same value as a page never brought in, so callers
        // cannot tell the two apart without a page known to be present.
        if (pread(fd, &e, sizeof e, at) != sizeof e) e = 0;
        close(fd);
    }
    return e;
}

bool resident(const void* addr) { return pagemap_entry(addr) & PagemapEntry::kPresent; }

/// The resident file pages of this program's read-only segments.
size_t resident_program_pages() {
    size_t count = 0;
    // dl_iterate_phdr takes a plain function pointer, so the lambda captures nothing and reaches
    // the counter through data.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* n = static_cast<size_t*>(data);
            auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
            for_each_read_only_range(
                info->dlpi_phdr, info->dlpi_phnum, info->dlpi_addr, page, [&](PageRange r) {
                    for (uintptr_t a = r.lo; a < r.hi; a += page)
                        if (pagemap_entry(reinterpret_cast<void*>(a)) & PagemapEntry::kFilePage)
                            ++*n;
                });
            // Any non-zero result ends the iteration, which keeps shared libraries out of the
            // count.
            return 1;  // the program comes first
        },
        &count);
    return count;
}

const char* const kRelocated[] = {"one", "two", "three"};  // in RELRO: the loader wrote it

// Kept out of line so that the call at the end of the test fetches instructions from the page that
// was written to.
[[gnu::noinline]] int a_function_in_the_text(int x) { return x * 3 + 1; }

TEST(PageRelease, GivesBackCodeAndZerosAndKeepsEveryWrittenByte) {
    if (!PageRelease::kActive) GTEST_SKIP() << "nothing is given back under AddressSanitizer";
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // The code of pagemap_entry has just run, so its page must be present; an entry that says
    // otherwise means the pagemap gave no usable answer.
    if (!(pagemap_entry(reinterpret_cast<void*>(&pagemap_entry)) & PagemapEntry::kPresent))
        GTEST_SKIP() << "no /proc/self/pagemap to read";

    // A page of the heap with bytes in it, pages of zeros around it.
    const size_t pages = 8;
    auto* block = static_cast<unsigned char*>(std::malloc((pages + 2) * page));
    ASSERT_NE(block, nullptr);
    // Rounding up skips less than one page, so the eight whole pages still end inside the block,
    // which has two to spare.
    unsigned char* first = reinterpret_cast<unsigned char*>(
        (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1));
    // Allocation alone need not bring pages in; writing the zeros does, and the loop below
    // confirms it before anything is measured.
    std::memset(first, 0, pages * page);
    unsigned char* kept = first + 3 * page;
    kept[100] = 0x5A;
    for (size_t i = 0; i < pages; ++i) ASSERT_TRUE(resident(first + i * page));

    // A page of the text written since it was mapped (as a debugger's breakpoint is), though
    // with its own bytes again.
    auto text = reinterpret_cast<uintptr_t>(&a_function_in_the_text) & ~(page - 1);
    auto* code = reinterpret_cast<volatile unsigned char*>(text);
    // Execution stays allowed while the page is writable, since code running now may share it.
    ASSERT_EQ(mprotect(reinterpret_cast<void*>(text), page, PROT_READ | PROT_WRITE | PROT_EXEC), 0);
    // Storing the same byte is enough to make the kernel give this process its own copy of the
    // page. Without volatile the compiler could drop the assignment.
    code[0] = code[0];
    ASSERT_EQ(mprotect(reinterpret_cast<void*>(text), page, PROT_READ | PROT_EXEC), 0);
    // Unless the write really made a private copy, the matching check after quiet() would prove
    // nothing.
    ASSERT_TRUE(PagemapEntry::anonymous(pagemap_entry(reinterpret_cast<void*>(text))));

    size_t before = resident_program_pages();
    PageRelease release;
    release.quiet();
    size_t after = resident_program_pages();

    // The zeros went and read as zeros; the page with a byte in it stayed.
    for (size_t i = 0; i < pages; ++i) {
        SCOPED_TRACE(i);
        // Residency is checked before the bytes are read, because the loop below brings the
        // released pages back in.
        EXPECT_EQ(resident(first + i * page), i == 3);
    }
    for (size_t i = 0; i < pages * page; ++i)
        if (first[i] != (first + i == kept + 100 ? 0x5A : 0)) {
            ADD_FAILURE() << "byte " << i << " changed";
            // One report is enough; a lost page would otherwise add thousands of failures.
            break;
        }
    // Most of the program's code and read-only data went; the written page stayed, and
    // what the loader wrote is still there.
    EXPECT_LT(after, before / 2) << before << " pages resident before";
    EXPECT_TRUE(PagemapEntry::anonymous(pagemap_entry(reinterpret_cast<void*>(text))));
    // A volatile index makes the compiler load the pointer from kRelocated at run time instead of
    // folding in the string. The call below then computes 2 * 3 + 1 = 7.
    volatile int which = 1;
    EXPECT_STREQ(kRelocated[which], "two");
    EXPECT_EQ(a_function_in_the_text(which + 1), 7);
    // Again, for what came back since.
    std::memset(first, 0, page);
    EXPECT_TRUE(resident(first));
    // The same object must work repeatedly: the first page, resident again after the memset, has
    // to go a second time.
    release.quiet();
    EXPECT_FALSE(resident(first));
    // This read comes after the residency check because it faults the page back in.
    EXPECT_EQ(first[0], 0);
    std::free(block);
}

}  // namespace
}  // namespace wexla::posix
