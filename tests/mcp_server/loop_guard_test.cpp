// The tool server's loop survives an exception thrown while one request is handled.
#include "mcp_server/server.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>

using shared::Json;

namespace {

mcp_server::Answer handler_that_throws(const Json& request) {
    if (request.value("method", "") == "fail") throw std::runtime_error("handler failed");
    return mcp_server::handle(request);
}

}  // namespace

TEST(McpLoop, AnExceptionIsAnInternalErrorAndTheNextRequestIsServed) {
    test_support::TempDir temp;
    test_support::write_text(temp / "in", R"({"id":1,"method":"fail"})"
                                          "\n"
                                          R"({"method":"fail"})"
                                          "\n"
                                          R"({"id":2,"method":"ping"})"
                                          "\n");
    const int in = ::open((temp / "in").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open((temp / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    mcp_server::serve(in, out, handler_that_throws);
    ::close(in);
    ::close(out);
    EXPECT_EQ(test_support::read_text(temp / "out"), R"({"error":{"code":-32603,"message":"internal error"},"id":1,"jsonrpc":"2.0"})"
                                                     "\n"
                                                     R"({"id":2,"jsonrpc":"2.0","result":{}})"
                                                     "\n");
}
