#pragma once

namespace native_host {

/// The browser bridge: answers framed requests on `in_fd` with framed responses on `out_fd`
/// until input ends, a frame is malformed or a write fails. Diagnostics go to standard error.
void serve(int in_fd, int out_fd);

/// `serve` on standard input and output.
void run();

}  // namespace native_host
