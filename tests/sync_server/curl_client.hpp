#pragma once

// Requests made by curl run as a given user: the test process itself can be only one user,
// and the server tells users apart by the owner of the connecting socket.
#include "shared/process.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sync_test {

/// What runs a program as a user: nothing (this test's user, root) or setpriv.
using Wrapper = std::vector<std::string>;

inline const Wrapper as_root{};
inline const Wrapper as_nobody{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};

struct Reply {
    unsigned status = 0;  ///< 0 when curl failed
    std::string content_type;
    std::string body;
};

/// One request by curl, run as the user `wrapper` makes it: a POST of `body` as JSON when
/// there is one, else a GET.
inline Reply curl(const Wrapper& wrapper, std::uint16_t port, const std::string& target, const std::optional<std::string>& body = {}) {
    auto argv = wrapper;
    argv.insert(argv.end(), {"curl", "-sS", "--max-time", "60", "-o", "-", "-w", "\n%{content_type}\n%{http_code}"});
    if (body) argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary", *body});
    argv.push_back(fmt::format("http://127.0.0.1:{}{}", port, target));
    const auto run = shared::run_process(argv);
    if (!run || !run->succeeded()) return {};
    const auto status_at = run->out.rfind('\n');
    const auto type_at = status_at == std::string::npos || status_at == 0 ? std::string::npos : run->out.rfind('\n', status_at - 1);
    if (type_at == std::string::npos) return {};
    return {static_cast<unsigned>(std::stoul(run->out.substr(status_at + 1))), run->out.substr(type_at + 1, status_at - type_at - 1),
            run->out.substr(0, type_at)};
}

}  // namespace sync_test
