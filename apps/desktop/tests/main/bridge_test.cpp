// Tests of the bridge's display-free rules: addresses, command names, payloads,
// replies and event scripts.
#include "framework/bridge.h"

#include <gtest/gtest.h>

#include "context/context.h"

namespace ardel::framework {
namespace {

TEST(Bridge, StoreAddresses) {
    struct Case {
        const char* address;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"ardel-app://localhost/index.html", "/index.html"},
        {"ardel-app://localhost", "/"},
        {"ardel-app://localhost/a/b.js?x=1#top", "/a/b.js"},
        {"ardel-app://localhost.evil/index.html", std::nullopt},
        {"ardel-app://localhost:8080/index.html", std::nullopt},
        {"ardel-app://other/index.html", std::nullopt},
        {"https://localhost/index.html", std::nullopt},
        {"ARDEL-APP://localhost/", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store_path(c.address), c.path) << c.address;
        EXPECT_EQ(is_store_address(c.address), c.path.has_value()) << c.address;
    }
}

TEST(Bridge, CommandNamesFromIpcPaths) {
    struct Case {
        const char* path;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"/get_launch_files", "get_launch_files"},
        {"/window.set_title", "window.set_title"},
        {"/plugin%3Awindow%7Cset_title", "plugin:window|set_title"},
        {"/a%20b", "a b"},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"get_launch_files", std::nullopt},
        {"/a/b", std::nullopt},
        {"/bad%2", std::nullopt},
        {"/bad%zz", std::nullopt},
    };
    for (const Case& c : cases) {
        auto name = command_from_ipc_path(c.path);
        EXPECT_EQ(name ? std::optional(*name) : std::nullopt, c.name) << c.path;
    }
}

TEST(Bridge, Payloads) {
    EXPECT_EQ(std::get<nlohmann::json>(*parse_payload("c", "application/json", "")),
              nlohmann::json::object());
    EXPECT_EQ(std::get<nlohmann::json>(*parse_payload("c", "application/json", R"({"path":"a"})")),
              (nlohmann::json{{"path", "a"}}));
    EXPECT_EQ(std::get<Bytes>(*parse_payload("c", "application/octet-stream", "\x01\x00")),
              (Bytes{1}));
    auto bad = parse_payload("c", "application/json", "{");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid JSON arguments for command c");
}

TEST(Bridge, StringArguments) {
    struct Case {
        Payload payload;
        std::expected<std::string, std::string> result;
    };
    const Case cases[] = {
        {nlohmann::json{{"path", " a.pdf "}, {"extra", 1}}, " a.pdf "},
        {nlohmann::json::object(),
         std::unexpected("command read_pdf_file missing required key path")},
        {nlohmann::json::array(),
         std::unexpected("command read_pdf_file missing required key path")},
        {nlohmann::json{{"path", 7}},
         std::unexpected(
             "invalid args `path` for command `read_pdf_file`: invalid type: number, expected a "
             "string")},
        {nlohmann::json{{"path", nullptr}},
         std::unexpected(
             "invalid args `path` for command `read_pdf_file`: invalid type: null, expected a "
             "string")},
        {Bytes{1, 2},
         std::unexpected("command read_pdf_file expected a value for key path but the IPC call "
                         "used a bytes payload")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(take_string_argument("read_pdf_file", c.payload, "path"), c.result);
}

TEST(Bridge, Replies) {
    HttpReply json = to_http_reply(nlohmann::json{"a.pdf"});
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(json.content_type, "application/json");
    EXPECT_EQ(json.body, R"(["a.pdf"])");
    HttpReply bytes = to_http_reply(Bytes{0x25, 0x50, 0x00});
    EXPECT_EQ(bytes.status, 200);
    EXPECT_EQ(bytes.content_type, "application/octet-stream");
    EXPECT_EQ(bytes.body, std::string("%P\0", 3));
    HttpReply failure = to_http_reply(std::unexpected(std::string("cannot read file: \"x\"")));
    EXPECT_EQ(failure.status, 400);
    EXPECT_EQ(failure.body, R"("cannot read file: \"x\"")");
    // A path that is not valid UTF-8 still gives a reply instead of an exception.
    EXPECT_EQ(to_http_reply(nlohmann::json{"\xff.pdf"}).body, "[\"\xef\xbf\xbd.pdf\"]");
}

TEST(Bridge, EventScriptQuotesNameAndPayload) {
    EXPECT_EQ(event_script("open-pdf", nlohmann::json{"</script>\"x.pdf"}),
              "window.__ARDEL_INTERNALS__&&window.__ARDEL_INTERNALS__.dispatchEvent("
              "\"open-pdf\",[\"</script>\\\"x.pdf\"]);");
    EXPECT_EQ(event_script("window:close-requested", nullptr),
              "window.__ARDEL_INTERNALS__&&window.__ARDEL_INTERNALS__.dispatchEvent("
              "\"window:close-requested\",null);");
}

}  // namespace
}  // namespace ardel::framework

namespace ardel::framework {
namespace {

// The store scheme answers from the program's own compiled store.
TEST(Bridge, StoreResponses) {
    desktop::FrontendFileStore store(desktop::prepare_file_store_tables());
    struct Case {
        const char* address;
        int status;
        const char* type_prefix;
        const char* contains;
    };
    const Case cases[] = {
        {"ardel-app://localhost/index.html", 200, "text/html", "id=\"ardel-check\""},
        {"ardel-app://localhost/", 200, "text/html", "id=\"ardel-check\""},
        {"ardel-app://localhost/check.js?fresh=1", 200, "text/javascript", "get_launch_files"},
        {"ardel-app://localhost/ardel.svg", 200, "image/svg+xml", "<svg"},
        {"ardel-app://localhost/no/such/page", 200, "text/html", "id=\"ardel-check\""},
        {"ardel-app://elsewhere/index.html", 404, "text/plain", "not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        HttpReply reply = store_response(store, c.address);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_TRUE(reply.content_type.starts_with(c.type_prefix)) << reply.content_type;
        EXPECT_NE(reply.body.find(c.contains), std::string::npos);
    }
}

}  // namespace
}  // namespace ardel::framework
