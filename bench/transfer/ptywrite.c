/* The pty write limit: runs a command on a pty, waits for its READY, writes the file to the
 * master in 64 KB writes, then reads until the command says DONE.
 * usage: ptywrite FILE COMMAND */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

/* Reads the master until text has come (a text split across two reads included). */
static int read_until(int fd, const char* text) {
    char buf[4096 + 16];
    size_t keep = 0, len = strlen(text);
    for (;;) {
        ssize_t n = read(fd, buf + keep, 4096);
        if (n <= 0) return -1;
        size_t have = keep + (size_t)n;
        if (memmem(buf, have, text, len)) return 0;
        keep = have < len - 1 ? have : len - 1;
        memmove(buf, buf + have - keep, keep);
    }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: ptywrite FILE COMMAND\n");
        return 2;
    }
    int file = open(argv[1], O_RDONLY);
    if (file < 0) {
        perror(argv[1]);
        return 1;
    }
    int master, slave;
    if (openpty(&master, &slave, NULL, NULL, NULL) != 0) {
        perror("openpty");
        return 1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        for (int i = 0; i < 3; ++i) dup2(slave, i);
        close(master);
        if (slave > 2) close(slave);
        execl("/bin/sh", "sh", "-c", argv[2], (char*)NULL);
        _exit(127);
    }
    close(slave);
    int ok = read_until(master, "READY") == 0;
    static char buf[65536];
    ssize_t n;
    while (ok && (n = read(file, buf, sizeof buf)) > 0) {
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(master, buf + off, (size_t)(n - off));
            if (w <= 0) {
                ok = 0;
                break;
            }
            off += w;
        }
    }
    ok = ok && read_until(master, "DONE") == 0;
    kill(-pid, SIGHUP);
    kill(pid, SIGHUP);
    waitpid(pid, NULL, 0);
    return ok ? 0 : 1;
}
