// A test build of `ardel` whose update channel points at a test's own server: the endpoint,
// the public key and the certificate authority come from the JSON file named by
// ARDEL_TEST_UPDATE_CHANNEL. Built for the tests only; never packaged.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "main/startup.h"

int main(int argc, char** argv) {
    using namespace ardel::desktop;
    return run_ardel(argc, argv, [](FileStoreTables tables) -> std::expected<AppContext, std::string> {
        auto context = build_context(std::move(tables));
        const char* file = std::getenv("ARDEL_TEST_UPDATE_CHANNEL");
        if (!context || !file) return context;
        std::ifstream in(file);
        auto channel = nlohmann::json::parse(in, nullptr, false);
        if (channel.is_discarded() || !channel.is_object())
            return std::unexpected(std::string("the test update channel cannot be read: ") + file);
        auto& updater = context->config.updater;
        updater.endpoints = {channel.value("endpoint", "")};
        updater.pubkey = channel.value("pubkey", "");
        updater.ca_file = channel.value("ca_file", "");
        return context;
    });
}
