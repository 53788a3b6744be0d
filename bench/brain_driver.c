/* Times whole processes the way their peers run them, and the floors they are held to.
 *   frame N BODY PROGRAM ARGS...   start, send one native messaging frame (body read from the
 *                                  file BODY), read the reply frame, close input, wait
 *   line  N BODY PROGRAM ARGS...   the same with one line in and one line out (MCP)
 *   run   N PROGRAM ARGS...        run to completion, output to /dev/null
 *   write N FILE                   write FILE's bytes to a temporary sibling, flush it to
 *                                  stable storage, rename it over FILE.floor, flush the folder
 * With BRAIN_DRIVER_BEFORE set, that shell command runs (untimed) before each run, for instance
 * to change the store file as another program would.
 * Prints "<median ms> <largest peak RSS in KiB> <median CPU ms (user + system) of the process>
 * <median ms until the reply arrived>": the first figure runs to the process's end, the last to
 * the moment its peer has the answer (work a process does after replying counts only in the
 * first). A reply that does not begin with
 * {"ok":true (frame) or that carries an "error" member (line) fails the run. */
#include <fcntl.h>
#include "driver_common.h"

#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static char* slurp(const char* path, size_t* size) {
    int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        perror(path);
        exit(2);
    }
    char* data = malloc((size_t)st.st_size + 1);
    size_t got = 0;
    while (got < (size_t)st.st_size) {
        ssize_t r = read(fd, data + got, (size_t)st.st_size - got);
        if (r <= 0) {
            perror("read");
            exit(2);
        }
        got += (size_t)r;
    }
    close(fd);
    *size = got;
    return data;
}

static void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) {
            perror("write");
            exit(3);
        }
        p += w;
        n -= (size_t)w;
    }
}

static void read_exact(int fd, char* p, size_t n) {
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r <= 0) {
            fprintf(stderr, "reply ended early\n");
            exit(4);
        }
        p += r;
        n -= (size_t)r;
    }
}

static double cpu_ms(const struct rusage* usage) {
    return (double)(usage->ru_utime.tv_sec + usage->ru_stime.tv_sec) * 1e3 +
           (double)(usage->ru_utime.tv_usec + usage->ru_stime.tv_usec) / 1e3;
}

/* One conversation with a fresh process; returns its peak RSS in KiB and its CPU time. */
static double reply_at; /* when the last conversation's reply had arrived */

static long converse(char** argv, const char* body, size_t size, int framed, double* cpu) {
    int to, from;
    pid_t pid = start(argv, &to, &from);
    if (framed) {
        uint32_t len = (uint32_t)size;
        write_all(to, (const char*)&len, 4);
        write_all(to, body, size);
        uint32_t n = 0;
        read_exact(from, (char*)&n, 4);
        char* reply = malloc(n + 1);
        read_exact(from, reply, n);
        if (n < 10 || memcmp(reply, "{\"ok\":true", 10) != 0) {
            fprintf(stderr, "failed: %.*s\n", (int)(n < 300 ? n : 300), reply);
            exit(5);
        }
        free(reply);
        reply_at = now();
    } else {
        write_all(to, body, size);
        write_all(to, "\n", 1);
        char buf[1 << 16];
        size_t got = 0;
        for (;;) {
            ssize_t r = read(from, buf + got, sizeof buf - 1 - got);
            if (r <= 0) {
                fprintf(stderr, "no reply line\n");
                exit(4);
            }
            got += (size_t)r;
            buf[got] = 0;
            if (memchr(buf, '\n', got) || got == sizeof buf - 1) break;
        }
        if (strstr(buf, "\"isError\"") || strstr(buf, "\"error\"")) {
            fprintf(stderr, "failed: %s\n", buf);
            exit(5);
        }
        reply_at = now();
    }
    close(to);
    int status;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    close(from);
    *cpu = cpu_ms(&usage);
    return usage.ru_maxrss;
}

static long run_quiet(char** argv, double* cpu) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &fa, NULL, argv, environ) != 0) {
        perror(argv[0]);
        exit(3);
    }
    posix_spawn_file_actions_destroy(&fa);
    int status;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s failed\n", argv[0]);
        exit(5);
    }
    *cpu = cpu_ms(&usage);
    return usage.ru_maxrss;
}

static void write_floor(const char* path, const char* data, size_t size) {
    char temp[4096], target[4096], dir[4096];
    snprintf(temp, sizeof temp, "%s.floor-tmp", path);
    snprintf(target, sizeof target, "%s.floor", path);
    snprintf(dir, sizeof dir, "%s", path);
    char* slash = strrchr(dir, '/');
    if (slash)
        *slash = 0;
    else
        strcpy(dir, ".");
    int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        perror(temp);
        exit(3);
    }
    write_all(fd, data, size);
    if (fsync(fd) != 0 || close(fd) != 0 || rename(temp, target) != 0) {
        perror("write floor");
        exit(3);
    }
    int d = open(dir, O_RDONLY | O_DIRECTORY);
    fsync(d);
    close(d);
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s frame|line N BODY PROGRAM...  |  run N PROGRAM...  |  write N FILE\n", argv[0]);
        return 1;
    }
    const char* mode = argv[1];
    int n = atoi(argv[2]);
    double *t = calloc((size_t)n, sizeof *t), *c = calloc((size_t)n, sizeof *c), *r = calloc((size_t)n, sizeof *r);
    long peak = 0;
    size_t size = 0;
    char* data = NULL;
    if (strcmp(mode, "frame") == 0 || strcmp(mode, "line") == 0 || strcmp(mode, "write") == 0) data = slurp(argv[3], &size);
    if (strcmp(mode, "line") == 0 && size > 0 && data[size - 1] == '\n') --size;
    const char* before = getenv("BRAIN_DRIVER_BEFORE");
    for (int i = 0; i < n; ++i) {
        if (before && system(before) != 0) {
            fprintf(stderr, "%s failed\n", before);
            return 6;
        }
        double t0 = now();
        reply_at = 0;
        long rss = 0;
        if (strcmp(mode, "frame") == 0)
            rss = converse(argv + 4, data, size, 1, &c[i]);
        else if (strcmp(mode, "line") == 0)
            rss = converse(argv + 4, data, size, 0, &c[i]);
        else if (strcmp(mode, "run") == 0)
            rss = run_quiet(argv + 3, &c[i]);
        else if (strcmp(mode, "write") == 0)
            write_floor(argv[3], data, size);
        else {
            fprintf(stderr, "unknown mode %s\n", mode);
            return 1;
        }
        t[i] = now() - t0;
        r[i] = reply_at > 0 ? reply_at - t0 : t[i];
        if (rss > peak) peak = rss;
    }
    qsort(t, (size_t)n, sizeof *t, cmp);
    qsort(c, (size_t)n, sizeof *c, cmp);
    qsort(r, (size_t)n, sizeof *r, cmp);
    printf("%.1f %ld %.1f %.1f\n", t[n / 2] * 1e3, peak, c[n / 2], r[n / 2] * 1e3);
    return 0;
}
