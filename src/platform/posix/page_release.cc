// Giving back the pages only start-up used, once the session first waits (Linux: madvise and
// /proc/self/pagemap).
#include "platform/posix/page_release.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define WEXLA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WEXLA_ASAN 1
#endif
#endif

namespace wexla::posix {

#ifdef WEXLA_ASAN
const bool PageRelease::kActive = false;
#else
const bool PageRelease::kActive = true;
#endif

namespace {

// Nothing here allocates: the pass over zero pages must not write into the heap between
// looking at a page and dropping it, so buffers are on the stack (which is never dropped).
constexpr size_t kEntries = 512;  // pagemap entries read at a time

/// Calls emit(PageRange) for each run of pages of [r.lo, r.hi) that keep(address, entry)
/// accepts, by their pagemap entries.
template <typename Keep, typename Emit>
void for_each_page_run(int pagemap, PageRange r, uintptr_t page, Keep keep, Emit emit) {
    uint64_t entries[kEntries];
    for (uintptr_t lo = r.lo; lo < r.hi;) {
        size_t n = (r.hi - lo) / page;
        if (n > kEntries) n = kEntries;
        off_t at = static_cast<off_t>(lo / page * sizeof(uint64_t));
        ssize_t got = pread(pagemap, entries, n * sizeof(uint64_t), at);
        if (got <= 0) return;
        n = static_cast<size_t>(got) / sizeof(uint64_t);
        for_each_run(
            entries, n, lo, page, [&](size_t i, uint64_t e) { return keep(lo + i * page, e); },
            emit);
        lo += n * page;
    }
}

void drop(PageRange r) { madvise(reinterpret_cast<void*>(r.lo), r.hi - r.lo, MADV_DONTNEED); }

bool all_zero(uintptr_t addr, uintptr_t page) {
    const auto* p = reinterpret_cast<const uint64_t*>(addr);
    for (size_t i = 0; i < page / sizeof(uint64_t); ++i)
        if (p[i]) return false;
    return true;
}

/// Calls line(text, length) for each line of a file under /proc, read without stdio (whose
/// buffer would come from the heap). A line longer than the buffer is cut.
template <typename Line>
void for_each_proc_line(const char* path, Line line) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buf[4096];
    size_t have = 0;
    for (;;) {
        ssize_t got = read(fd, buf + have, sizeof buf - have);
        if (got <= 0) break;
        have += static_cast<size_t>(got);
        size_t start = 0;
        for (size_t i = 0; i < have; ++i)
            if (buf[i] == '\n') {
                line(buf + start, i - start);
                start = i + 1;
            }
        if (start == 0 && have == sizeof buf) {  // a line longer than the buffer
            line(buf, have);
            start = have;
        }
        std::memmove(buf, buf + start, have - start);
        have -= start;
    }
    if (have > 0) line(buf, have);
    close(fd);
}

/// The number of the process's threads, 0 when unknown.
[[maybe_unused]] long thread_count() {
    long threads = 0;
    for_each_proc_line("/proc/self/status", [&](const char* s, size_t n) {
        constexpr char kKey[] = "Threads:";
        if (n > sizeof kKey - 1 && std::memcmp(s, kKey, sizeof kKey - 1) == 0)
            threads = std::strtol(s + sizeof kKey - 1, nullptr, 10);
    });
    return threads;
}

/// The private anonymous mappings that may hold pages of zeros: the heap and unnamed (or
/// named anonymous) read-write private mappings. Never the stack.
bool zero_page_candidate(const char* s, size_t n, PageRange* r) {
    // "lo-hi perms offset dev inode   path"
    char line[256];
    if (n >= sizeof line) n = sizeof line - 1;
    std::memcpy(line, s, n);
    line[n] = '\0';
    char* end = nullptr;
    r->lo = std::strtoul(line, &end, 16);
    if (*end != '-') return false;
    r->hi = std::strtoul(end + 1, &end, 16);
    if (std::strncmp(end, " rw-p ", 6) != 0) return false;
    char* f = end + 6;
    std::strtoul(f, &f, 16);  // offset
    while (*f == ' ') ++f;
    while (*f && *f != ' ') ++f;  // device
    unsigned long inode = std::strtoul(f, &f, 10);
    if (inode != 0) return false;
    while (*f == ' ') ++f;
    return *f == '\0' || std::strcmp(f, "[heap]") == 0 || std::strncmp(f, "[anon:", 6) == 0;
}

[[maybe_unused]] void drop_zero_pages(int pagemap, uintptr_t page) {
    constexpr size_t kMaxMappings = 64;
    PageRange maps[kMaxMappings];
    size_t count = 0;
    for_each_proc_line("/proc/self/maps", [&](const char* s, size_t n) {
        PageRange r;
        if (count < kMaxMappings && zero_page_candidate(s, n, &r) && r.lo < r.hi) maps[count++] = r;
    });
    // The thread's control block and its static TLS are left alone: the kernel writes into
    // them on its own (the rseq area, at a preemption), signals blocked or not.
    constexpr uintptr_t kThreadArea = 32 * 1024;
    auto self = static_cast<uintptr_t>(pthread_self());
    PageRange thread{(self - kThreadArea) & ~(page - 1), (self + kThreadArea) & ~(page - 1)};
    for (size_t i = 0; i < count; ++i)
        for_each_page_run(
            pagemap, maps[i], page,
            [page, thread](uintptr_t addr, uint64_t e) {
                return PagemapEntry::anonymous(e) && (addr < thread.lo || addr >= thread.hi) &&
                       all_zero(addr, page);
            },
            drop);
}

/// Pages to drop, gathered before any is dropped; past kMax runs the rest stays.
struct Runs {
    static constexpr size_t kMax = 256;
    PageRange run[kMax];
    size_t count = 0;
    void add(PageRange r) {
        if (count > 0 && run[count - 1].hi == r.lo)
            run[count - 1].hi = r.hi;
        else if (count < kMax)
            run[count++] = r;
    }
};

struct SegmentPass {
    int pagemap;
    uintptr_t page;
    uintptr_t vdso;
    Runs* runs;
};

/// Gathers the pages of an object's read-only segments that are the file's own.
[[maybe_unused]] int gather_object_segments(dl_phdr_info* info, size_t, void* data) {
    const auto* pass = static_cast<const SegmentPass*>(data);
    if (info->dlpi_name && std::strncmp(info->dlpi_name, "linux-vdso", 10) == 0) return 0;
    for (size_t i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        if (p.p_type == PT_LOAD && pass->vdso != 0 &&
            info->dlpi_addr + (p.p_vaddr & ~(pass->page - 1)) == pass->vdso)
            return 0;  // the vdso, known by its address
    }
    for_each_read_only_range(
        info->dlpi_phdr, info->dlpi_phnum, info->dlpi_addr, pass->page, [pass](PageRange r) {
            for_each_page_run(
                pass->pagemap, r, pass->page,
                [](uintptr_t, uint64_t e) { return PagemapEntry::file_copy(e); },
                [pass](PageRange run) { pass->runs->add(run); });
        });
    return 0;
}

}  // namespace

void PageRelease::quiet() {
    // Under the sanitizers the pages are theirs to manage.
    if (!kActive) return;
    long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return;
    auto page = static_cast<uintptr_t>(page_size);
    int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) return;
    // No signal handler writes into a page between the look at it and its drop.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    // What runs after the drop is called once before it: a function's first call is bound
    // by the loader, whose search would read back pages just dropped.
    madvise(reinterpret_cast<void*>(page), 0, MADV_NORMAL);
    poll(nullptr, 0, 0);

    malloc_trim(0);
    if (thread_count() == 1) drop_zero_pages(pagemap, page);

    // The code and read-only data last, with nothing but the drops between the look at the
    // pages and the return to the wait: every page touched after it comes back with its
    // neighbours.
    Runs runs;
    SegmentPass pass{pagemap, page, static_cast<uintptr_t>(getauxval(AT_SYSINFO_EHDR)), &runs};
    dl_iterate_phdr(gather_object_segments, &pass);
    close(pagemap);
    for (size_t i = 0; i < runs.count; ++i)
        madvise(reinterpret_cast<void*>(runs.run[i].lo), runs.run[i].hi - runs.run[i].lo,
                MADV_DONTNEED);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace wexla::posix
