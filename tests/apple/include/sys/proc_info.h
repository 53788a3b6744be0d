// Stand-in for the macOS SDK header: what the project uses of it is declared in <libproc.h>.
#pragma once

#include <libproc.h>
