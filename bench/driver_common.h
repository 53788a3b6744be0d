/* What the bench drivers share: a monotonic clock, sorting times, and starting a program with
 * pipes to its standard input and output. */
#ifndef ORVANE_BENCH_DRIVER_COMMON_H
#define ORVANE_BENCH_DRIVER_COMMON_H

#include <spawn.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int cmp(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

/* Starts argv (looked up on PATH) with pipes: *to writes its input, *from reads its output. */
static pid_t start(char** argv, int* to, int* from) {
    int in[2], out[2];
    if (pipe(in) || pipe(out)) exit(2);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &fa, NULL, argv, environ) != 0) exit(3);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    *to = in[1];
    *from = out[0];
    return pid;
}

#endif
