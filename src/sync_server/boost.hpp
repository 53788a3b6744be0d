#pragma once

// Included before any Boost header of this module. Asio in Boost 1.74 uses std::exchange
// without including <utility> itself; the work-around lives here once, not in every file.
#include <utility>
