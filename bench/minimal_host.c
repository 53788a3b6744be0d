/* The floor for the bridge benchmarks: a native messaging host that only frames. It answers
 * every request with a fixed ping reply, naming the version the build gives it (HELPER_VERSION,
 * the helper's own), so that both send replies of the same length. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef HELPER_VERSION
#error "define HELPER_VERSION as the helper's version, a C string (see orvane-helper --version)"
#endif

static int read_exact(char* p, size_t n) {
    while (n > 0) {
        ssize_t r = read(0, p, n);
        if (r <= 0) return -1;
        p += r;
        n -= (size_t)r;
    }
    return 0;
}

int main(void) {
    static char body[4 * 1024 * 1024];
    const char reply[] =
        "{\"ok\":true,\"result\":{\"platform\":\"linux\",\"token\":\"0000000000000000\",\"version\":\"" HELPER_VERSION "\"},\"id\":1}";
    char out[4 + sizeof reply];
    uint32_t len = (uint32_t)(sizeof reply - 1);
    memcpy(out, &len, 4);
    memcpy(out + 4, reply, len);
    for (;;) {
        uint32_t n;
        if (read_exact((char*)&n, 4) != 0) return 0;
        if (n > sizeof body || read_exact(body, n) != 0) return 1;
        if (write(1, out, 4 + len) != (ssize_t)(4 + len)) return 1;
    }
}
