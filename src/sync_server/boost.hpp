#pragma once

// Included before any Boost header of this module. Asio in Boost 1.74 uses std::exchange
// without including <utility> itself, and std::exception_ptr without <exception> (libstdc++
// brings that along with other headers, libc++ does not); the work-around lives here once,
// not in every file.
#include <exception>
#include <utility>
