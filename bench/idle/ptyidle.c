/* Idle cost of a terminal program: runs COMMAND on a pty of its own, lets it settle for a
 * second, then counts over SECONDS the CPU time it uses and its context switches (each a
 * wake-up), from /proc/PID/stat and /proc/PID/status. "@DEV@" in COMMAND becomes the slave
 * of a second pty whose master is held open and silent: a serial line that never speaks.
 * The resident size (VmRSS) is read at the end of the SECONDS, with the proportional size (Pss:
 * shared pages divided among the processes that map them) and the private part (pages no
 * other process maps) from /proc/PID/smaps_rollup.
 * usage: ptyidle SECONDS COMMAND
 * prints: cpu_ms voluntary_switches involuntary_switches rss_kb pss_kb private_kb */
#define _GNU_SOURCE
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static void sample(pid_t pid, double* cpu_ms, long* vol, long* invol, long* rss_kb) {
    char path[64], line[512];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE* f = fopen(path, "r");
    *cpu_ms = -1;
    if (f && fgets(line, sizeof line, f)) {
        char* p = strrchr(line, ')');
        unsigned long ut = 0, st = 0;
        /* fields after the command: state(3) ... utime(14) stime(15) */
        if (p && sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ut, &st) == 2)
            *cpu_ms = (ut + st) * 1000.0 / sysconf(_SC_CLK_TCK);
    }
    if (f) fclose(f);
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    f = fopen(path, "r");
    *vol = *invol = *rss_kb = -1;
    while (f && fgets(line, sizeof line, f)) {
        sscanf(line, "voluntary_ctxt_switches: %ld", vol);
        sscanf(line, "nonvoluntary_ctxt_switches: %ld", invol);
        sscanf(line, "VmRSS: %ld", rss_kb);
    }
    if (f) fclose(f);
}

/* The proportional and the private resident KB (-1 when unknown). */
static void rollup(pid_t pid, long* pss_kb, long* private_kb) {
    char path[64], line[512];
    snprintf(path, sizeof path, "/proc/%d/smaps_rollup", (int)pid);
    FILE* f = fopen(path, "r");
    long clean = -1, dirty = -1;
    *pss_kb = -1;
    while (f && fgets(line, sizeof line, f)) {
        sscanf(line, "Pss: %ld", pss_kb);
        sscanf(line, "Private_Clean: %ld", &clean);
        sscanf(line, "Private_Dirty: %ld", &dirty);
    }
    if (f) fclose(f);
    *private_kb = clean >= 0 && dirty >= 0 ? clean + dirty : -1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: ptyidle SECONDS COMMAND\n");
        return 2;
    }
    int seconds = atoi(argv[1]);
    int line_master, line_slave;
    if (openpty(&line_master, &line_slave, NULL, NULL, NULL) != 0) return 1;
    char dev[64];
    if (ttyname_r(line_slave, dev, sizeof dev) != 0) return 1;
    close(line_slave);  /* the program opens it by name; the master stays open here */
    char cmd[4096];
    const char* at = strstr(argv[2], "@DEV@");
    if (at)
        snprintf(cmd, sizeof cmd, "%.*s%s%s", (int)(at - argv[2]), argv[2], dev, at + 5);
    else
        snprintf(cmd, sizeof cmd, "%s", argv[2]);

    int master, slave;
    struct winsize ws = {24, 80, 0, 0};
    if (openpty(&master, &slave, NULL, NULL, &ws) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        for (int i = 0; i < 3; ++i) dup2(slave, i);
        close(master);
        close(line_master);
        if (slave > 2) close(slave);
        execl("/bin/sh", "sh", "-c", cmd, (char*)NULL);
        _exit(127);
    }
    close(slave);
    sleep(1);
    /* sh -c "exec ..." replaces the shell; a command with more in it is measured as the
     * shell, so every row is written as a single program. */
    double c0, c1;
    long v0, v1, i0, i1, r0, r1;
    sample(pid, &c0, &v0, &i0, &r0);
    struct timespec ts = {seconds, 0};
    while (nanosleep(&ts, &ts) != 0) {
    }
    sample(pid, &c1, &v1, &i1, &r1);
    long pss, private_kb;
    rollup(pid, &pss, &private_kb);
    kill(pid, SIGHUP);
    kill(pid, SIGTERM);
    usleep(100000);
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
    if (c0 < 0 || c1 < 0) {
        fprintf(stderr, "ptyidle: %s: not running after a second\n", cmd);
        return 1;
    }
    printf("%.0f %ld %ld %ld %ld %ld\n", c1 - c0, v1 - v0, i1 - i0, r1, pss, private_kb);
    return 0;
}
