#pragma once

#include "shared/unique_function.hpp"

namespace shared {

/// Work a request leaves for after its reply has gone out: bookkeeping the reply does not
/// depend on (such as an index a later request may use) need not keep the caller waiting.
/// Runs on the same thread, in the order given, the next time `run_after_reply_work` is
/// called; the request loop of a mode calls it after each reply it sends and when it ends.
void after_reply(UniqueFunction<void()> work);

/// Runs and forgets the work left so far. An exception from one piece is reported on the
/// diagnostics channel and the rest still runs.
void run_after_reply_work();

}  // namespace shared
