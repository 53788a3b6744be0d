/* Measures a native messaging host the way the browser uses it:
 *   cold  N HOST...  start the host, send one ping, read the reply, close input, wait; median
 *   rate  N HOST...  N sequential pings over one connection; round trips per second          */
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;
static const char request[] = "{\"id\":1,\"method\":\"ping\"}";

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static pid_t start(char **argv, int *to, int *from) {
    int in[2], out[2];
    if (pipe(in) || pipe(out)) exit(2);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &fa, NULL, argv, environ) != 0) exit(3);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    *to = in[1];
    *from = out[0];
    return pid;
}

static void ping(int to, int from) {
    static char frame[4 + sizeof request];
    static char buf[1 << 16];
    uint32_t len = (uint32_t)(sizeof request - 1);
    memcpy(frame, &len, 4);
    memcpy(frame + 4, request, len);
    if (write(to, frame, 4 + len) != (ssize_t)(4 + len)) exit(4);
    uint32_t n = 0;
    size_t got = 0;
    while (got < 4) {
        ssize_t r = read(from, (char *)&n + got, 4 - got);
        if (r <= 0) exit(5);
        got += (size_t)r;
    }
    for (got = 0; got < n;) {
        ssize_t r = read(from, buf, n - got < sizeof buf ? n - got : sizeof buf);
        if (r <= 0) exit(6);
        got += (size_t)r;
    }
}

static int cmp(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s cold|rate N HOST [ARGS...]\n", argv[0]);
        return 1;
    }
    int n = atoi(argv[2]);
    char **host = argv + 3;
    if (strcmp(argv[1], "cold") == 0) {
        double *t = calloc((size_t)n, sizeof *t);
        for (int i = 0; i < n; ++i) {
            double t0 = now();
            int to, from, status;
            pid_t pid = start(host, &to, &from);
            ping(to, from);
            close(to);
            waitpid(pid, &status, 0);
            close(from);
            t[i] = now() - t0;
        }
        qsort(t, (size_t)n, sizeof *t, cmp);
        printf("%.3f\n", t[n / 2] * 1e3);
    } else {
        int to, from, status;
        pid_t pid = start(host, &to, &from);
        ping(to, from);
        double t0 = now();
        for (int i = 0; i < n; ++i) ping(to, from);
        double elapsed = now() - t0;
        close(to);
        waitpid(pid, &status, 0);
        printf("%.0f\n", n / elapsed);
    }
    return 0;
}
