#include "main/mcp_client_config.hpp"

#include "shared/json/json.hpp"
#include "shared/text.hpp"

namespace orvane {

std::string mcp_client_config(const std::filesystem::path& program) {
    const shared::Json config{
        {"mcpServers", {{"orvane-helper", {{"command", shared::utf8_lossy(program.native())}, {"args", shared::Json::array({"--mcp"})}}}}}};
    return shared::dump_pretty(config).value_or("");
}

}  // namespace orvane
