// Tests of the bridge's display-free rules: addresses, command names, payloads,
// replies and event scripts.
#include "framework/bridge.h"

#include <gtest/gtest.h>

#include "context/context.h"

namespace ardel::framework {
namespace {

// An address counts only with the lower-case ardel-app scheme and a host of exactly localhost with
// no port. Query and fragment are cut from the path, and an empty path becomes "/".
TEST(Bridge, StoreAddresses) {
    struct Case {
        const char* address;
        // An empty path means the address is refused.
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
    // Each address is checked by both functions, so is_store_address holds exactly when store_path
    // finds a path.
    for (const Case& c : cases) {
        EXPECT_EQ(store_path(c.address), c.path) << c.address;
        EXPECT_EQ(is_store_address(c.address), c.path.has_value()) << c.address;
    }
}

// A name needs the leading slash and exactly one segment, so "/a/b" is refused. Percent escapes
// are decoded, and a truncated escape (%2) or one with non-hex digits (%zz) is refused, as is the
// empty name of "/".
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
        // The ternary turns whatever the function returns into an optional string, so refusals
        // compare equal to nullopt.
        auto name = command_from_ipc_path(c.path);
        EXPECT_EQ(name ? std::optional(*name) : std::nullopt, c.name) << c.path;
    }
}

// The content type picks the alternative of the payload variant, and an empty JSON body reads as
// an empty object rather than a failure.
TEST(Bridge, Payloads) {
    EXPECT_EQ(std::get<nlohmann::json>(*parse_payload("c", "application/json", "")),
              nlohmann::json::object());
    EXPECT_EQ(std::get<nlohmann::json>(*parse_payload("c", "application/json", R"({"path":"a"})")),
              (nlohmann::json{{"path", "a"}}));
    // The literal is read up to its first NUL, so the payload holds only the byte 1.
    EXPECT_EQ(std::get<Bytes>(*parse_payload("c", "application/octet-stream", "\x01\x00")),
              (Bytes{1}));
    // A body the JSON reader rejects fails with a message naming the command.
    auto bad = parse_payload("c", "application/json", "{");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid JSON arguments for command c");
}

// The value comes back untrimmed and extra keys are ignored. A JSON array counts as a missing key,
// not a wrong type. Wrong types are named in the message, and a bytes payload has its own message.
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

// The message tells the outer type ("a sequence of strings") apart from the type of one element
// ("a string"). An empty array is a valid empty list, and a top-level JSON string counts as a
// missing key.
TEST(Bridge, StringListArguments) {
    using Strings = std::vector<std::string>;
    struct Case {
        Payload payload;
        std::expected<Strings, std::string> result;
    };
    // Every type failure for images begins with this prefix.
    const std::string invalid = "invalid args `images` for command `ocr_images`: invalid type: ";
    const Case cases[] = {
        {nlohmann::json{{"images", {"iVBO", " x\n"}}}, Strings{"iVBO", " x\n"}},
        {nlohmann::json{{"images", nlohmann::json::array()}}, Strings{}},
        {nlohmann::json{{"minText", 1}},
         std::unexpected("command ocr_images missing required key images")},
        {nlohmann::json("iVBO"), std::unexpected("command ocr_images missing required key images")},
        {nlohmann::json{{"images", "iVBO"}},
         std::unexpected(invalid + "string, expected a sequence of strings")},
        {nlohmann::json{{"images", nullptr}},
         std::unexpected(invalid + "null, expected a sequence of strings")},
        {nlohmann::json{{"images", {{"a", 1}}}},
         std::unexpected(invalid + "object, expected a sequence of strings")},
        {nlohmann::json{{"images", {"iVBO", 5}}}, std::unexpected(invalid + "number, expected a string")},
        {nlohmann::json{{"images", {"iVBO", nullptr}}},
         std::unexpected(invalid + "null, expected a string")},
        {nlohmann::json{{"images", {nlohmann::json::array({"iVBO"})}}},
         std::unexpected(invalid + "array, expected a string")},
        {Bytes{1},
         std::unexpected("command ocr_images expected a value for key images but the IPC call "
                         "used a bytes payload")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(take_string_list_argument("ocr_images", c.payload, "images"), c.result)
            << std::get_if<nlohmann::json>(&c.payload)->dump();
}

// minText: absent and null are the same; otherwise only a JSON integer from 0 to 2^32 - 1.
TEST(Bridge, OptionalUnsigned32Arguments) {
    using Number = std::optional<std::uint32_t>;
    struct Case {
        const char* body;
        std::expected<Number, std::string> result;
    };
    const std::string invalid = "invalid args `minText` for command `ocr_images`: ";
    const std::string expected = ", expected an unsigned 32-bit integer";
    // 4294967295 is 2^32 - 1 and is the largest value taken, while 4294967296 is an integer out of
    // range ("invalid value"). 18446744073709551616 is 2^64 and too big for a 64-bit integer, so
    // the JSON reader holds it as a double and it is reported as a floating-point number. 1.0 and
    // 1e2 are refused even though their values are whole.
    const Case cases[] = {
        {R"({"images":[]})", Number()},
        {R"({"minText":null})", Number()},
        {R"([1])", Number()},
        {R"({"minText":0})", Number(0)},
        {R"({"minText":1})", Number(1)},
        {R"({"minText":4294967295})", Number(4294967295u)},
        {R"({"minText":4294967296})", std::unexpected(invalid + "invalid value: integer `4294967296`" + expected)},
        {R"({"minText":18446744073709551616})",
         std::unexpected(invalid + "invalid type: floating-point number `1.8446744073709552e+19`" +
                         expected)},
        {R"({"minText":-1})", std::unexpected(invalid + "invalid value: integer `-1`" + expected)},
        {R"({"minText":1.5})", std::unexpected(invalid + "invalid type: floating-point number `1.5`" + expected)},
        {R"({"minText":1.0})", std::unexpected(invalid + "invalid type: floating-point number `1.0`" + expected)},
        {R"({"minText":1e2})", std::unexpected(invalid + "invalid type: floating-point number `100.0`" + expected)},
        {R"({"minText":"1"})", std::unexpected(invalid + "invalid type: string" + expected)},
        {R"({"minText":true})", std::unexpected(invalid + "invalid type: boolean" + expected)},
        {R"({"minText":[1]})", std::unexpected(invalid + "invalid type: array" + expected)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Each body is parsed here and wrapped as a JSON payload; a non-object such as [1] reads
        // as an absent key.
        EXPECT_EQ(take_optional_u32_argument("ocr_images", Payload(nlohmann::json::parse(c.body)),
                                             "minText"),
                  c.result);
    }
    // A bytes payload fails even though the key itself is optional.
    EXPECT_EQ(take_optional_u32_argument("ocr_images", Payload(Bytes{1}), "minText"),
              std::unexpected(std::string("command ocr_images expected a value for key minText "
                                          "but the IPC call used a bytes payload")));
}

// JSON values answer 200 with application/json, bytes answer 200 with application/octet-stream,
// and a failure answers 400 with the message as a JSON string.
TEST(Bridge, Replies) {
    HttpReply json = to_http_reply(nlohmann::json{"a.pdf"});
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(json.content_type, "application/json");
    EXPECT_EQ(json.body, R"(["a.pdf"])");
    HttpReply bytes = to_http_reply(Bytes{0x25, 0x50, 0x00});
    EXPECT_EQ(bytes.status, 200);
    EXPECT_EQ(bytes.content_type, "application/octet-stream");
    // The expected body is sized to 3 so that the trailing NUL byte is compared too.
    EXPECT_EQ(bytes.body, std::string("%P\0", 3));
    HttpReply failure = to_http_reply(std::unexpected(std::string("cannot read file: \"x\"")));
    EXPECT_EQ(failure.status, 400);
    // The message is JSON-encoded, so its inner quotes come back escaped.
    EXPECT_EQ(failure.body, R"("cannot read file: \"x\"")");
    // A path that is not valid UTF-8 still gives a reply instead of an exception.
    EXPECT_EQ(to_http_reply(nlohmann::json{"\xff.pdf"}).body, "[\"\xef\xbf\xbd.pdf\"]");
}

// Name and payload are both written as JSON, which escapes the quote inside the payload. The
// script checks that the internals object exists before dispatching, and a null payload becomes
// the literal null.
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
    // The store is built from the program's prepared tables, the same ones the running app serves.
    desktop::FrontendFileStore store(desktop::prepare_file_store_tables());
    struct Case {
        const char* address;
        int status;
        const char* type_prefix;
        const char* contains;
    };
    // Any unknown path on the right host still answers index.html with 200, the query string is
    // ignored, and only a foreign host gets the 404.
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
        // The content type is matched by prefix so that a charset suffix may follow it.
        EXPECT_TRUE(reply.content_type.starts_with(c.type_prefix)) << reply.content_type;
        EXPECT_NE(reply.body.find(c.contains), std::string::npos);
    }
}

}  // namespace
}  // namespace ardel::framework
