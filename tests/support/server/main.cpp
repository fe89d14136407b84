// transfer_test_server: the HTTP peer of the transfer tests and benchmarks (see README.md).

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "server/contract/Listener.h"
#include "tests/support/server/Endpoints.h"
#include "tests/support/server/ServerOptions.h"

// Returns 0 when run comes back, since main falls off its end; any exception on the way ends with
// status 1.
int main(int argc, char** argv) {
    try {
        // The program name is skipped and the rest goes to the option parser.
        const auto options = testserver::ServerOptions::parse(std::vector<std::string>(argv + 1, argv + argc));
        std::filesystem::create_directories(options.root());
        testserver::Endpoints endpoints(options);
        contract::Listener listener(options.host(), options.port(), endpoints);
        // std::endl flushes, so the line is on stdout before run blocks.
        std::cout << "port=" << listener.port() << std::endl;
        listener.run();
    } catch (const std::exception& error) {
        std::cerr << "transfer_test_server: " << error.what() << std::endl;
        return 1;
    }
}
