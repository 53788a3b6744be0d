#pragma once

#include "shared/json/json.hpp"
#include "support/helper_process.hpp"

#include <string>
#include <vector>

namespace test_support {

/// What the real bridge answered to a batch of requests.
struct BridgeExchange {
    int status = -1;
    std::string out;                    ///< standard output as it came
    std::string err;                    ///< standard error
    std::vector<std::string> frames;    ///< the reply bodies, in order
    std::vector<shared::Json> replies;  ///< each body read as JSON (null for one that is no JSON)
    bool only_frames = false;           ///< standard output held whole frames and nothing else
};

/// The argument a browser starts the bridge with.
inline const std::string bridge_origin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";

/// Frames each request body, runs the real binary once as the bridge with them as its input
/// (through `launcher`, when given) and splits and reads its replies.
[[nodiscard]] BridgeExchange exchange_with_bridge(const std::vector<std::string>& bodies, shared::ChildProcess::Options options = {},
                                                  std::vector<std::string> launcher = {});

/// The same for requests given as JSON (written compact).
[[nodiscard]] BridgeExchange exchange_with_bridge(const std::vector<shared::Json>& requests, shared::ChildProcess::Options options = {},
                                                  std::vector<std::string> launcher = {});

}  // namespace test_support
