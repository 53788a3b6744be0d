/*
 * Frames each request body, feeds them all as the input of one bridge run and reads the replies
 * back, both as raw bodies and as JSON. The JSON overload only writes its requests compactly and
 * passes them to the string overload.
 */
#include "support/bridge_exchange.hpp"

namespace test_support {

BridgeExchange exchange_with_bridge(const std::vector<std::string>& bodies, shared::ChildProcess::Options options,
                                    std::vector<std::string> launcher) {
    std::string input;
    for (const auto& body : bodies) input += frame(body);
    auto run = run_helper({bridge_origin}, input, std::move(options), std::move(launcher));
    BridgeExchange exchange{.status = run.status, .out = std::move(run.out), .err = std::move(run.err)};
    exchange.frames = split_frames(exchange.out);
    std::size_t framed = 0;
    for (const auto& body : exchange.frames) {
        // Each frame used four length bytes plus its body; a sum short of the output size means a
        // partial frame or other bytes were written too.
        framed += 4 + body.size();
        exchange.replies.push_back(shared::parse_json(body).value_or(shared::Json()));
    }
    exchange.only_frames = framed == exchange.out.size();
    return exchange;
}

BridgeExchange exchange_with_bridge(const std::vector<shared::Json>& requests, shared::ChildProcess::Options options,
                                    std::vector<std::string> launcher) {
    std::vector<std::string> bodies;
    for (const auto& request : requests) bodies.push_back(shared::dump_compact(request).value());
    return exchange_with_bridge(bodies, std::move(options), std::move(launcher));
}

}  // namespace test_support
