// The deep-link facility's new-links event: what GApplication's open path hands over becomes
// a JSON array of the URLs, exactly as they were sent.
#include "framework/deep_link.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "framework/gobject_ptr.h"

namespace ardel::framework {
namespace {

using namespace std::string_literals;

TEST(DeepLinkFacility, OpenPathSortsLocalFilesFromLinksThatKeepTheirText) {
    // What GApplication makes of each URI of a D-Bus Open call.
    const std::vector<std::string> sent = {"ardel://open?url=https://x.example/s/a b",
                                           "file:///d/Plan%20A.pdf", "ardel://open?url=%41",
                                           "relative/link", "https://y.example/p?q#f",
                                           "file:///d/notes.txt"};
    std::vector<GObjectPtr<GFile>> files;
    std::vector<GFile*> raw;
    for (const std::string& uri : sent) {
        files.emplace_back(g_file_new_for_uri(uri.c_str()));
        raw.push_back(files.back().get());
    }
    OpenedFiles opened = sort_opened_files(raw.data(), static_cast<gint>(raw.size()));
    EXPECT_EQ(opened.paths, (std::vector<std::string>{"/d/Plan A.pdf", "/d/notes.txt"}));
    const std::vector<std::string> links = {"ardel://open?url=https://x.example/s/a b",
                                            "ardel://open?url=%41", "relative/link",
                                            "https://y.example/p?q#f"};
    EXPECT_EQ(opened.links, links);
    EXPECT_EQ(nlohmann::json::parse(new_links_payload(links)), nlohmann::json(links));
}

TEST(DeepLinkFacility, PayloadIsJsonEvenForBytesThatAreNotUtf8) {
    EXPECT_EQ(new_links_payload({"ardel://\xFFx"s}), "[\"ardel://\xEF\xBF\xBDx\"]");
    EXPECT_EQ(new_links_payload({}), "[]");
}

TEST(DeepLinkFacility, AnnouncesToEverySubscriberInOrder) {
    DeepLinkListeners listeners;
    listeners.announce("[\"ardel://before\"]");  // nobody listens yet: not kept
    std::vector<std::string> heard;
    listeners.subscribe([&](std::string_view payload) {
        heard.push_back("first " + std::string(payload));
        // Subscribing from inside a delivery does not deadlock.
        listeners.subscribe(
            [&](std::string_view again) { heard.push_back("late " + std::string(again)); });
    });
    listeners.announce("[1]");
    listeners.announce("[2]");
    EXPECT_EQ(heard, (std::vector<std::string>{"first [1]", "first [2]", "late [2]"}));
}

}  // namespace
}  // namespace ardel::framework
