#pragma once

#include "shared/process.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

/// One request as the stand-in engine received it.
struct EngineRequest {
    std::string method;        ///< "GET", "POST"
    std::string path;          ///< "/api/generate"
    std::string content_type;  ///< empty when the request had none
    std::string body;          ///< the body's bytes, exactly
};

/// The stand-in Ollama engine (ollama_engine.py beside this file) listening on the engine's
/// fixed address 127.0.0.1:11434, steered through a folder of its own. The constructor
/// returns once it listens (or throws); the destructor stops it.
class StandInEngine {
public:
    StandInEngine();

    /// The body (and HTTP status) of every later answer to /api/<endpoint>; "!close" makes
    /// the engine close the connection without answering.
    void reply(std::string_view endpoint, std::string_view body, int status = 200);
    /// The lines streamed for /api/pull; "#wait NAME" holds the stream until `open_gate(NAME)`.
    void pull_script(std::string_view lines);
    void open_gate(std::string_view name);

    /// Bytes of the pull answer sent so far (0 before the first).
    [[nodiscard]] std::size_t pull_bytes_sent() const;

    /// Every complete request received so far, in arrival order.
    [[nodiscard]] std::vector<EngineRequest> requests() const;

    /// A shell command line that runs a further engine steered by `state` (for a stand-in
    /// `ollama serve`): the interpreter, the script and the folder, each single-quoted.
    [[nodiscard]] static std::string command_line(const std::filesystem::path& state);

private:
    TempDir state_;
    shared::ChildProcess child_;
};

/// Every complete request recorded in a stand-in engine's folder.
[[nodiscard]] std::vector<EngineRequest> recorded_requests(const std::filesystem::path& state);

}  // namespace test_support
