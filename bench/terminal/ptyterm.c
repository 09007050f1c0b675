/* One run of the terminal benchmark: a pty stands for the serial device, another for the
 * keyboard, and a pipe for the screen. The terminal program given runs with the keyboard pty
 * on its standard input and the pipe on its standard output; "@DEV@" in its command is the
 * device's path. Once the terminal passes a first line through (it has opened the device),
 * the file is written to the device in 64 KB writes and the pipe read until every byte of the
 * file and the closing marker came through. Then the terminal is ended (SIGTERM).
 * usage: ptyterm FILE COMMAND */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static const char kSync[] = "SYNC\n";
static const char kEnd[] = "DONE.";

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* Reads what the pipe has (waiting up to ms) and looks for text in the last bytes read. */
static int look(int fd, int ms, const char* text, long* total, char* tail) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return 0;
    static char buf[1 << 16];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
        fprintf(stderr, "ptyterm: the terminal's output ended\n");
        exit(1);
    }
    *total += n;
    size_t keep = strlen(text) - 1, t = strlen(tail);
    char joined[64 + sizeof buf];
    memcpy(joined, tail, t);
    memcpy(joined + t, buf, (size_t)n);
    size_t have = t + (size_t)n;
    int found = memmem(joined, have, text, strlen(text)) != NULL;
    size_t k = have < keep ? have : keep;
    memcpy(tail, joined + have - k, k);
    tail[k] = 0;
    return found;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: ptyterm FILE COMMAND\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    int dev_m, dev_s, key_m, key_s, screen[2];
    if (openpty(&dev_m, &dev_s, NULL, NULL, NULL) != 0 ||
        openpty(&key_m, &key_s, NULL, NULL, NULL) != 0 || pipe(screen) != 0) {
        perror("ptyterm");
        return 1;
    }
    struct termios t;
    tcgetattr(dev_s, &t);
    cfmakeraw(&t);
    tcsetattr(dev_s, TCSANOW, &t);
    char dev[64];
    snprintf(dev, sizeof dev, "%s", ttyname(dev_s));

    char cmd[4096];
    const char* at = strstr(argv[2], "@DEV@");
    if (at)
        snprintf(cmd, sizeof cmd, "%.*s%s%s", (int)(at - argv[2]), argv[2], dev, at + 5);
    else
        snprintf(cmd, sizeof cmd, "%s", argv[2]);

    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(key_s, TIOCSCTTY, 0);
        dup2(key_s, 0);
        dup2(screen[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        for (int fd = 3; fd < 64; ++fd) close(fd);
        execl("/bin/sh", "sh", "-c", cmd, (char*)NULL);
        _exit(127);
    }
    close(screen[1]);
    close(key_s);
    close(dev_s);  /* the terminal holds the device open from now on */

    long total = 0;
    char tail[64] = "";
    /* A line written before the terminal opened the device may be lost: repeat it. */
    int synced = 0;
    for (int i = 0; i < 200 && !synced; ++i) {
        if (write(dev_m, kSync, sizeof kSync - 1) < 0) usleep(10000);
        synced = look(screen[0], 50, "SYNC", &total, tail);
    }
    if (!synced) {
        fprintf(stderr, "ptyterm: the terminal shows nothing\n");
        kill(pid, SIGKILL);
        return 1;
    }
    /* Drain any repeated sync lines still on their way. */
    while (look(screen[0], 100, "\x01", &total, tail)) {
    }

    int file = open(argv[1], O_RDONLY);
    struct stat st;
    if (file < 0 || fstat(file, &st) != 0) {
        perror(argv[1]);
        kill(pid, SIGKILL);
        return 1;
    }
    static char out[1 << 16];
    long want = st.st_size + (long)strlen(kEnd);
    total = 0;
    tail[0] = 0;
    fcntl(dev_m, F_SETFL, fcntl(dev_m, F_GETFL) | O_NONBLOCK);
    double t0 = now_ms();
    ssize_t have = 0, off = 0;
    int file_done = 0, end_sent = 0, found = 0;
    while (!found || total < want) {
        if (off == have && !file_done) {
            have = read(file, out, sizeof out);
            off = 0;
            if (have <= 0) {
                file_done = 1;
                have = 0;
            }
        }
        if (file_done && !end_sent && off == have) {
            memcpy(out, kEnd, strlen(kEnd));
            have = (ssize_t)strlen(kEnd);
            off = 0;
            end_sent = 1;
        }
        struct pollfd p[2] = {{screen[0], POLLIN, 0}, {dev_m, off < have ? POLLOUT : 0, 0}};
        if (poll(p, 2, 10000) <= 0) {
            fprintf(stderr, "ptyterm: stuck after %ld of %ld bytes\n", total, want);
            kill(pid, SIGKILL);
            return 1;
        }
        if (p[1].revents & POLLOUT) {
            ssize_t w = write(dev_m, out + off, (size_t)(have - off));
            if (w > 0) off += w;
        }
        if (p[0].revents) found |= look(screen[0], 0, kEnd, &total, tail);
    }
    double ms = now_ms() - t0;
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
    if (total != want) {
        fprintf(stderr, "ptyterm: %ld bytes came through, %ld were sent\n", total, want);
        return 1;
    }
    fprintf(stderr, "%.2f ms\n", ms);
    return 0;
}
