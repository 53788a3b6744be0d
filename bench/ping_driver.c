/* Measures a native messaging host the way the browser uses it:
 *   cold  N HOST...  start the host, send one ping, read the reply, close input, wait; median
 *   rate  N HOST...  N sequential pings over one connection; round trips per second          */
#include "driver_common.h"

#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static const char request[] = "{\"id\":1,\"method\":\"ping\"}";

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
        ssize_t r = read(from, (char*)&n + got, 4 - got);
        if (r <= 0) exit(5);
        got += (size_t)r;
    }
    for (got = 0; got < n;) {
        ssize_t r = read(from, buf, n - got < sizeof buf ? n - got : sizeof buf);
        if (r <= 0) exit(6);
        got += (size_t)r;
    }
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s cold|rate N HOST [ARGS...]\n", argv[0]);
        return 1;
    }
    int n = atoi(argv[2]);
    char** host = argv + 3;
    if (strcmp(argv[1], "cold") == 0) {
        double* t = calloc((size_t)n, sizeof *t);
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
