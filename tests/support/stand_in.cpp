#include "support/stand_in.hpp"

#include <cstdlib>
#include <fmt/format.h>

namespace test_support {

StandInTools::StandInTools() {
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    ::setenv("PATH", (dir_.path().string() + ":" + saved_path_).c_str(), 1);
}

StandInTools::~StandInTools() { ::setenv("PATH", saved_path_.c_str(), 1); }

void StandInTools::add(std::string_view name, std::string_view body) {
    const auto log = dir_.path() / fmt::format("{}.argv", name);
    write_script(dir_.path() / name, fmt::format("#!/bin/bash\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '{}'; done\n"
                                                 "echo -- >> '{}'\n{}\n",
                                                 log.string(), log.string(), body));
}

std::vector<std::vector<std::string>> StandInTools::calls(std::string_view name) const {
    std::vector<std::vector<std::string>> out(1);
    const auto text = read_text(dir_.path() / fmt::format("{}.argv", name));
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        const auto line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (line == "--")
            out.emplace_back();
        else
            out.back().push_back(line);
    }
    out.pop_back();
    return out;
}

}  // namespace test_support
