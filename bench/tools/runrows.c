/* Runs benchmark rows interleaved and prints min / median / max wall time of each row, its
 * CPU time and its ratio to the baseline row.
 *
 * usage: runrows [-n RUNS] [-w WARMUP] [-b BASELINE] [-i ITERATIONS] [-m MARKDOWN] SPECFILE
 *
 * SPECFILE has one row per line: the row's name, a tab, then the program and its arguments
 * separated by tabs (no shell is involved, so its start-up is not measured; an argument may
 * be empty). Leading fields "@cwd=DIR" (run the row in DIR) and "@bytes=N" (the row moves
 * N bytes: its throughput is shown) may come before the program. Lines starting with '#' are
 * skipped. A row that does not exit with status 0 stops the run. Each row runs with standard input and standard output on /dev/null;
 * standard error is kept so that failures show. The rows run in a new order every round (a
 * shuffle from a fixed seed): a row that only rotated would always follow the same neighbour,
 * and one that runs after a large program starts with colder caches than one after /bin/true. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { kMaxRows = 64, kMaxArgs = 64 };

struct Row {
    char* name;
    char* cwd;
    double bytes;
    char* argv[kMaxArgs + 1];
    double* wall;  /* ms, one per run */
    double* cpu;   /* ms user + system */
};

static int cmp_double(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* Runs one row once; returns 0 and fills wall/cpu, or -1 when it failed. */
static int run_once(struct Row* r, double* wall, double* cpu) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (r->cwd) posix_spawn_file_actions_addchdir_np(&fa, r->cwd);
    pid_t pid;
    double t0 = now_ms();
    int e = posix_spawnp(&pid, r->argv[0], &fa, NULL, r->argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (e != 0) {
        fprintf(stderr, "runrows: %s: %s\n", r->argv[0], strerror(e));
        return -1;
    }
    int status;
    struct rusage ru;
    while (wait4(pid, &status, 0, &ru) < 0) {
        if (errno != EINTR) return -1;
    }
    *wall = now_ms() - t0;
    *cpu = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "runrows: %s: did not exit with 0 (status %d)\n", r->name, status);
        return -1;
    }
    return 0;
}

static double median(double* v, int n) {
    qsort(v, (size_t)n, sizeof *v, cmp_double);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char** argv) {
    int runs = 10, warmup = 1;
    const char* baseline = NULL;
    const char* markdown = NULL;
    double iterations = 0;
    int opt;
    while ((opt = getopt(argc, argv, "n:w:b:i:m:")) != -1) {
        switch (opt) {
            case 'n': runs = atoi(optarg); break;
            case 'w': warmup = atoi(optarg); break;
            case 'b': baseline = optarg; break;
            case 'i': iterations = atof(optarg); break;
            case 'm': markdown = optarg; break;
            default: return 2;
        }
    }
    if (optind != argc - 1 || runs < 1) {
        fprintf(stderr,
                "usage: runrows [-n RUNS] [-w WARMUP] [-b BASELINE] [-i ITERATIONS] [-m MD] "
                "SPECFILE\n");
        return 2;
    }
    FILE* f = fopen(argv[optind], "r");
    if (!f) {
        perror(argv[optind]);
        return 2;
    }
    static struct Row rows[kMaxRows];
    int nrows = 0, any_bytes = 0;
    char* line = NULL;
    size_t cap = 0;
    while (getline(&line, &cap, f) > 0) {
        line[strcspn(line, "\n")] = 0;
        if (line[0] == 0 || line[0] == '#') continue;
        if (nrows == kMaxRows) break;
        struct Row* r = &rows[nrows];
        char* rest = strdup(line);
        r->name = strsep(&rest, "\t");
        r->cwd = NULL;
        r->bytes = 0;
        int k = 0;
        while (k < kMaxArgs && rest) {
            char* a = strsep(&rest, "\t");
            if (k == 0 && strncmp(a, "@cwd=", 5) == 0) {
                r->cwd = a + 5;
                continue;
            }
            if (k == 0 && strncmp(a, "@bytes=", 7) == 0) {
                r->bytes = atof(a + 7);
                any_bytes = 1;
                continue;
            }
            r->argv[k++] = a;
        }
        r->argv[k] = NULL;
        if (k == 0) continue;
        r->wall = calloc((size_t)runs, sizeof(double));
        r->cpu = calloc((size_t)runs, sizeof(double));
        ++nrows;
    }
    fclose(f);
    if (nrows == 0) return 2;

    double w, c;
    for (int i = 0; i < warmup; ++i)
        for (int j = 0; j < nrows; ++j)
            if (run_once(&rows[j], &w, &c) < 0) return 1;
    int order[kMaxRows];
    for (int j = 0; j < nrows; ++j) order[j] = j;
    unsigned long long seed = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < runs; ++i) {
        for (int j = nrows - 1; j > 0; --j) {  // Fisher-Yates, xorshift64
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            int k = (int)(seed % (unsigned long long)(j + 1));
            int t = order[j];
            order[j] = order[k];
            order[k] = t;
        }
        for (int k = 0; k < nrows; ++k) {
            struct Row* r = &rows[order[k]];
            if (run_once(r, &r->wall[i], &r->cpu[i]) < 0) return 1;
        }
    }

    double base = 0;
    double med[kMaxRows], cmed[kMaxRows];
    for (int j = 0; j < nrows; ++j) {
        med[j] = median(rows[j].wall, runs);
        cmed[j] = median(rows[j].cpu, runs);
        if (baseline && strcmp(rows[j].name, baseline) == 0) base = med[j];
    }
    FILE* md = markdown ? fopen(markdown, "w") : NULL;
    printf("%-34s %9s %9s %9s %9s %8s", "row", "min ms", "median", "max", "cpu med", "ratio");
    if (iterations > 0) printf(" %10s", "ns/iter");
    if (any_bytes) printf(" %10s", "MB/s");
    printf("\n");
    if (md) {
        fprintf(md, "| row | min ms | median ms | max ms | CPU ms (median) | ratio |%s%s\n",
                iterations > 0 ? " ns/iteration |" : "", any_bytes ? " MB/s (median) |" : "");
        fprintf(md, "|---|---:|---:|---:|---:|---:|%s%s\n", iterations > 0 ? "---:|" : "",
                any_bytes ? "---:|" : "");
    }
    for (int j = 0; j < nrows; ++j) {
        struct Row* r = &rows[j];
        double ratio = base > 0 ? med[j] / base : 0;
        printf("%-34s %9.2f %9.2f %9.2f %9.2f %8.2f", r->name, r->wall[0], med[j],
               r->wall[runs - 1], cmed[j], ratio);
        if (iterations > 0) printf(" %10.2f", med[j] * 1e6 / iterations);
        if (any_bytes) printf(" %10.1f", r->bytes > 0 ? r->bytes / 1e3 / med[j] : 0);
        printf("\n");
        if (md) {
            fprintf(md, "| %s | %.2f | %.2f | %.2f | %.2f | %.2f |", r->name, r->wall[0], med[j],
                    r->wall[runs - 1], cmed[j], ratio);
            if (iterations > 0) fprintf(md, " %.2f |", med[j] * 1e6 / iterations);
            if (any_bytes) fprintf(md, " %.1f |", r->bytes > 0 ? r->bytes / 1e3 / med[j] : 0);
            fprintf(md, "\n");
        }
    }
    if (md) fclose(md);
    return 0;
}
