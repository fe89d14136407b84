// transfer_server: the reference HTTP server that quorel uploads to and brannix downloads from,
// and that serves the page driving both (see README.md).

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "server/contract/Listener.h"
#include "server/reference/ReferenceEndpoints.h"
#include "server/reference/ServerSettings.h"

int main(int argc, char** argv) {
    try {
        const auto settings = refserver::ServerSettings::parse(std::vector<std::string>(argv + 1, argv + argc));
        std::filesystem::create_directories(settings.data());
        refserver::ReferenceEndpoints endpoints(settings);
        contract::Listener listener(settings.host(), settings.port(), endpoints);
        endpoints.listeningOn(listener.port());
        std::cout << "port=" << listener.port() << std::endl;
        listener.run();
    } catch (const std::exception& error) {
        std::cerr << "transfer_server: " << error.what() << std::endl;
        return 1;
    }
}
