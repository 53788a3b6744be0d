// Stand-in for the macOS SDK header of the same name, for the Apple compile check: only what
// the project calls, declared as Apple's documentation gives it.
#pragma once

#include <stdint.h>

extern "C" {
// Copies the path of the main executable into `buf`; 0 on success, -1 (with *bufsize set to
// the size needed) when the buffer is too small.
int _NSGetExecutablePath(char* buf, uint32_t* bufsize);
}
