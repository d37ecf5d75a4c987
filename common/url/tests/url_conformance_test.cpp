// The URL Standard's conformance data run through the parser: each case parses `input`
// against `base` (or none) and either fails or gives `href` and the listed components.
// The data file is ARDEL_URL_TESTDATA when that is set, so that other files in the same
// format can be run; otherwise the copy beside the repository, or the one inside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "ardel/url.h"

namespace {

std::filesystem::path data_file() {
    if (const char* chosen = std::getenv("ARDEL_URL_TESTDATA"); chosen && *chosen) return chosen;
    const std::filesystem::path beside = ARDEL_SHARED_URL_TESTDATA;
    if (std::filesystem::exists(beside)) return beside;
    return ARDEL_REPO_URL_TESTDATA;
}

// The components a case may list, and how this parser answers each.
std::string component(const ardel::url::Url& url, const std::string& name) {
    if (name == "href") return url.serialize();
    if (name == "protocol") return url.protocol();
    if (name == "username") return url.username;
    if (name == "password") return url.password;
    if (name == "host") return url.host_and_port();
    if (name == "hostname") return url.hostname();
    if (name == "port") return url.port_text();
    if (name == "pathname") return url.pathname();
    if (name == "search") return url.search();
    if (name == "hash") return url.hash();
    return {};
}

TEST(UrlConformance, EveryCaseOfTheDataFile) {
    const std::filesystem::path path = data_file();
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << "cannot open " << path;
    std::stringstream text;
    text << file.rdbuf();
    const nlohmann::json data = nlohmann::json::parse(text.str());
    ASSERT_TRUE(data.is_array());

    int cases = 0, passed = 0;
    for (const nlohmann::json& entry : data) {
        if (!entry.is_object()) continue;  // comments
        ++cases;
        const std::string input = entry.at("input").get<std::string>();
        const nlohmann::json& base_text = entry.at("base");
        SCOPED_TRACE("input " + nlohmann::json(input).dump() + " base " + base_text.dump());

        std::expected<ardel::url::Url, std::string> base;
        std::expected<ardel::url::Url, std::string> parsed;
        if (base_text.is_string()) {
            base = ardel::url::parse(base_text.get<std::string>());
            ASSERT_TRUE(base) << "the base does not parse: " << base.error();
            parsed = ardel::url::parse(input, &*base);
        } else {
            parsed = ardel::url::parse(input);
        }

        bool ok = true;
        if (entry.value("failure", false)) {
            EXPECT_FALSE(parsed) << "parsed as " << parsed->serialize();
            ok = !parsed;
        } else if (!parsed) {
            ADD_FAILURE() << "failed: " << parsed.error();
            ok = false;
        } else {
            for (const char* name : {"href", "protocol", "username", "password", "host", "hostname",
                                     "port", "pathname", "search", "hash"}) {
                if (!entry.contains(name)) continue;
                const std::string expected = entry.at(name).get<std::string>();
                const std::string actual = component(*parsed, name);
                EXPECT_EQ(actual, expected) << name;
                ok = ok && actual == expected;
            }
        }
        if (ok) ++passed;
    }
    std::printf("URL conformance data %s: %d of %d cases pass\n", path.c_str(), passed, cases);
    EXPECT_GT(cases, 0);
    EXPECT_EQ(passed, cases);
}

}  // namespace
