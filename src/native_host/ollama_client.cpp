#include "native_host/ollama_client.hpp"

#include "shared/env.hpp"
#include "shared/loopback.hpp"
#include "shared/process.hpp"
#include "shared/text.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace native_host {
namespace {

constexpr std::uint16_t engine_port = 11434;
constexpr std::chrono::milliseconds connect_timeout{400};

}  // namespace

bool engine_reachable() {
    // Nothing is sent: the connection closes as soon as it stands.
    return shared::connect_loopback(engine_port, std::chrono::steady_clock::now() + connect_timeout).has_value();
}

bool valid_model_name(std::string_view name) noexcept {
    if (name.empty() || name.size() > 100) return false;
    for (const char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && std::string_view("-./:_").find(c) == std::string_view::npos) return false;
    }
    return true;
}

OllamaPresence ollama_installed(std::span<const std::string_view> locations) {
    if (auto program = shared::find_program("ollama")) {
        if (const auto run = shared::run_process({program->string(), "--version"}); run && run->succeeded()) {
            return {true, std::string(shared::trim(shared::utf8_lossy(run->out))), std::move(*program)};
        }
    }
    for (const auto location : locations) {
        std::error_code ec;
        if (std::filesystem::exists(location, ec)) return {true, std::nullopt, std::filesystem::path(location)};
    }
    return {false, std::nullopt, std::nullopt};
}

EngineDeadlines effective_deadlines(EngineDeadlines deadlines) {
    const auto text = shared::env_text("ORVANE_ENGINE_DEADLINE_SECONDS");
    const auto limit = text ? shared::parse_u64(*text) : std::nullopt;
    if (!limit || *limit == 0) return deadlines;
    const auto cap = std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(*limit, 1'000'000)));
    return {std::min(deadlines.connect, cap), std::min(deadlines.overall, cap)};
}

std::string reply_too_large(std::size_t limit) { return fmt::format("engine reply larger than {} MiB", limit >> 20); }

bool engine_misbehaved(std::string_view error) noexcept {
    return error.find("timed out") != std::string_view::npos || error.starts_with("engine reply larger than");
}

std::expected<std::string, std::string> call_curl(std::vector<std::string> arguments, std::string_view input, const EngineCall& call) {
    const auto deadlines = effective_deadlines(call.deadlines);
    std::vector<std::string> argv{"curl",
                                  "-s",
                                  "--connect-timeout",
                                  std::to_string(deadlines.connect.count()),
                                  "--max-time",
                                  std::to_string(deadlines.overall.count())};
    argv.insert(argv.end(), std::make_move_iterator(arguments.begin()), std::make_move_iterator(arguments.end()));
    const auto started = std::chrono::steady_clock::now();
    auto run = shared::run_process(argv, {.input = input, .output_limit = call.reply_limit});
    if (!run) return std::unexpected(run.error());
    if (run->output_over_limit) return std::unexpected(reply_too_large(call.reply_limit));
    if (run->input_error) return std::unexpected(*run->input_error);
    constexpr int curl_timed_out = 28;
    if (run->exit_code == curl_timed_out) {
        // curl says only "timed out"; a call that ended before the overall deadline was still connecting.
        if (std::chrono::steady_clock::now() - started < deadlines.overall) {
            return std::unexpected(fmt::format("engine did not accept the connection: timed out after {} s", deadlines.connect.count()));
        }
        return std::unexpected(fmt::format("engine did not answer: timed out after {} s", deadlines.overall.count()));
    }
    if (!run->succeeded()) return std::unexpected(std::string("curl request failed"));
    // The engine's text is decoded like any tool output: a stray Latin-1 byte becomes U+FFFD.
    return shared::utf8_lossy(run->out);
}

std::expected<shared::Json, std::string> post_to_engine(const std::string& url, std::string_view body, const EngineCall& call) {
    const auto out = call_curl({"-X", "POST", url, "-H", "Content-Type: application/json", "--data-binary", "@-"}, body, call);
    if (!out) return std::unexpected(out.error());
    auto answer = shared::parse_json(*out);
    if (!answer) return std::unexpected(fmt::format("unexpected response: {}", answer.error()));
    if (answer->is_object()) {
        if (const auto error = answer->find("error"); error != answer->end() && error->is_string()) {
            return std::unexpected(error->get<std::string>());
        }
    }
    return std::move(*answer);
}

}  // namespace native_host
