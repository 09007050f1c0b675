/* The pty read limit: runs a command on a pty and reads the master in 64 KB chunks until the
 * text "LOGIN:" has arrived, doing nothing else with the bytes.
 * usage: ptyread COMMAND */
#define _GNU_SOURCE
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: ptyread COMMAND\n");
        return 2;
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
        execl("/bin/sh", "sh", "-c", argv[1], (char*)NULL);
        _exit(127);
    }
    close(slave);
    static char buf[65536 + 8];
    const char* pattern = "LOGIN:";
    size_t plen = strlen(pattern), keep = 0;
    int found = 0;
    while (!found) {
        ssize_t n = read(master, buf + keep, 65536);
        if (n <= 0) break;
        size_t have = keep + (size_t)n;
        found = memmem(buf, have, pattern, plen) != NULL;
        keep = have < plen - 1 ? have : plen - 1;  /* a pattern split across two reads */
        memmove(buf, buf + have - keep, keep);
    }
    kill(-pid, SIGHUP);
    kill(pid, SIGHUP);
    waitpid(pid, NULL, 0);
    return found ? 0 : 1;
}
