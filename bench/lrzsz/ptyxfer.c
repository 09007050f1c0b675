/* One file transfer over a pty pair: FAR runs (through sh, in FARDIR) on a socket this tool
 * copies to and from the master (so the far program cannot change the slave's modes through
 * the master, as a program given a pty master as its terminal would), NEAR runs
 * (through sh, in the current directory) with each "@DEV@" in it replaced by the slave's path; the
 * slave starts in raw mode. Prints the seconds from the start until NEAR has ended, and fails
 * when NEAR ends with a non-zero status. FAR gets 5 s more to end and is killed after that:
 * lrzsz on a pty sometimes flushes its own last answer as it ends, and then the other side
 * waits out a time-out although the file is complete (the caller compares the file).
 * usage: ptyxfer FARDIR FAR NEAR */
#define _GNU_SOURCE
#include <pty.h>
#include <signal.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: ptyxfer FARDIR FAR NEAR\n");
        return 2;
    }
    int master, slave;
    char name[128];
    if (openpty(&master, &slave, name, NULL, NULL) != 0) return perror("openpty"), 1;
    struct termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);

    char near[4096] = "";
    size_t len = 0;
    for (const char* c = argv[3]; *c && len + sizeof name < sizeof near;) {
        if (strncmp(c, "@DEV@", 5) == 0) {
            len += (size_t)snprintf(near + len, sizeof near - len, "%s", name);
            c += 5;
        } else {
            near[len++] = *c++;
            near[len] = 0;
        }
    }

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return perror("socketpair"), 1;
    double start = now();
    pid_t far = fork();
    if (far == 0) {
        if (chdir(argv[1]) != 0) _exit(127);
        dup2(sv[1], 0);
        dup2(sv[1], 1);
        close(sv[0]);
        close(sv[1]);
        close(master);
        close(slave);
        execl("/bin/sh", "sh", "-c", argv[2], (char*)NULL);
        _exit(127);
    }
    close(sv[1]);
    pid_t pid = fork();
    if (pid == 0) {
        close(sv[0]);
        close(master);
        close(slave);
        execl("/bin/sh", "sh", "-c", near, (char*)NULL);
        _exit(127);
    }
    /* Copies both ways until the far program closes its socket (it has ended), or until
     * 5 s after NEAR ended. */
    static char buf[1 << 16];
    int st1 = 0, st2 = 0;
    double near_end = 0;
    for (;;) {
        if (near_end == 0 && waitpid(pid, &st1, WNOHANG) == pid) near_end = now();
        if (near_end != 0 && now() - near_end > 5) {
            kill(far, SIGKILL);
            break;
        }
        struct pollfd p[2] = {{master, POLLIN, 0}, {sv[0], POLLIN, 0}};
        int r = poll(p, 2, 20);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        int from = p[1].revents ? 1 : 0;
        int in = from ? sv[0] : master, out = from ? master : sv[0];
        ssize_t n = read(in, buf, sizeof buf);
        if (n <= 0) {
            if (from) break;
            continue;
        }
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(out, buf + off, (size_t)(n - off));
            if (w <= 0) break;
            off += w;
        }
    }
    close(master);
    close(sv[0]);
    if (near_end == 0) {
        waitpid(pid, &st1, 0);
        near_end = now();
    }
    waitpid(far, &st2, 0);
    double elapsed = near_end - start;
    printf("%.3f\n", elapsed);
    close(slave);
    return WIFEXITED(st1) && WEXITSTATUS(st1) == 0 ? 0 : 1;
}
