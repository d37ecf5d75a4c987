// The fast JSON reader of call arguments: simdjson finds the structure and the long strings,
// nlohmann reads every scalar whose form could differ between the two.
#include "framework/json_arguments.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "framework/shared_memory.h"

namespace ardel::framework {
namespace {

namespace od = simdjson::ondemand;

static_assert(kJsonReadPadding >= simdjson::SIMDJSON_PADDING);

// Thrown inside the reader only, to leave the fast path for nlohmann's reader.
struct NotFast {};

template <class T>
T take(simdjson::simdjson_result<T>&& result) {
    T value;
    if (std::move(result).get(value) != simdjson::SUCCESS) throw NotFast{};
    return value;
}

// The characters between the quotes of a string token when they need no unescaping and hold
// no control character (which JSON forbids there); else the fast path gives up.
std::string_view plain_string(std::string_view token) {
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' ||
                              token.back() == '\n' || token.back() == '\r'))
        token.remove_suffix(1);
    if (token.size() < 2 || token.front() != '"' || token.back() != '"') throw NotFast{};
    std::string_view inner = token.substr(1, token.size() - 2);
    bool plain = std::all_of(inner.begin(), inner.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && c != '\\';
    });
    if (!plain) throw NotFast{};
    return inner;
}

// A string of `text`, its storage laid out in one go: faulting in hundreds of megabytes one
// page at a time costs more than copying them.
std::string copy_string(std::string_view text) {
    std::string out;
    // The size handed to the operation may be the capacity (libstdc++ 12), so it is not used.
    out.resize_and_overwrite(text.size(), [&](char* data, std::size_t) {
        lay_out_pages(data, text.size());
        std::memcpy(data, text.data(), text.size());
        return text.size();
    });
    return out;
}

// A long string member of the root object whose characters stay where they are in the text,
// which then becomes that member's string instead of being copied: where they are, and the
// member's key.
struct Adoption {
    std::size_t from = kAdoptFrom;  // the shortest string taken
    std::string key;
    std::size_t offset = 0;
    std::size_t length = 0;
    bool taken = false;
};

// What a reading notes as it goes: where the text starts, and where its long strings' plain
// characters are. simdjson's on-demand reader does not check every rule of the form between
// the values it hands out, so once the values are read, nlohmann's reader checks the text with
// those characters cut out: what is left is small, and cutting plain characters out of a
// string changes nothing about the text's being JSON (simdjson has checked their UTF-8).
struct Reading {
    static constexpr std::size_t kCutFrom = 64;
    const char* text = nullptr;
    std::vector<std::pair<std::size_t, std::size_t>> cuts;  // offset and length, in order

    std::string_view plain(od::value& value) {
        std::string_view inner = plain_string(value.raw_json_token());
        if (inner.size() >= kCutFrom)
            cuts.emplace_back(static_cast<std::size_t>(inner.data() - text), inner.size());
        return inner;
    }

    // The text without the cut characters, checked by nlohmann's reader.
    bool form_is_valid(std::string_view whole) const {
        std::string rest;
        std::size_t at = 0;
        for (auto [offset, length] : cuts) {
            rest.append(whole.substr(at, offset - at));
            at = offset + length;
        }
        rest.append(whole.substr(at));
        return nlohmann::json::accept(rest);
    }
};

nlohmann::json convert(od::value value, Reading& reading);

nlohmann::json convert_object(od::object object, Reading& reading, Adoption* adoption = nullptr) {
    nlohmann::json out = nlohmann::json::object();
    for (auto field_result : object) {
        od::field field = take(std::move(field_result));
        // The key's raw text: its end is the first quote when it has no escape.
        const char* raw = field.key().raw();
        const char* end = raw;
        while (*end != '"') {
            if (*end == '\\' || static_cast<unsigned char>(*end) < 0x20) throw NotFast{};
            ++end;
        }
        std::string key(raw, end);
        od::value value = field.value();
        if (adoption && adoption->taken && key == adoption->key) adoption->taken = false;
        if (adoption && !adoption->taken && take(value.type()) == od::json_type::string) {
            std::string_view inner = reading.plain(value);
            if (inner.size() >= adoption->from) {
                adoption->taken = true;
                adoption->key = key;
                adoption->offset = static_cast<std::size_t>(inner.data() - reading.text);
                adoption->length = inner.size();
                out[std::move(key)] = std::string();  // filled in once the reading is done
                continue;
            }
            out[std::move(key)] = copy_string(inner);
            continue;
        }
        // A repeated key keeps its last value, as nlohmann's reader does.
        out[std::move(key)] = convert(value, reading);
    }
    return out;
}

nlohmann::json convert(od::value value, Reading& reading) {
    switch (take(value.type())) {
        case od::json_type::object:
            return convert_object(take(value.get_object()), reading);
        case od::json_type::array: {
            nlohmann::json out = nlohmann::json::array();
            for (auto element : take(value.get_array()))
                out.push_back(convert(take(std::move(element)), reading));
            return out;
        }
        case od::json_type::string:
            return copy_string(reading.plain(value));
        case od::json_type::number:
        case od::json_type::boolean:
        case od::json_type::null: {
            // Small tokens: nlohmann decides their form (integer, unsigned, float). A token
            // that reads as JSON only up to a NUL character is caught by the check of the
            // whole text's form.
            auto parsed = nlohmann::json::parse(value.raw_json_token(), nullptr, false);
            if (parsed.is_discarded()) throw NotFast{};
            return parsed;
        }
    }
    throw NotFast{};
}

std::optional<nlohmann::json> read_with_nlohmann(std::string_view text) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// Reads `text` with simdjson; nothing when it leaves the fast path. With `adoption`, the root
// object's first long string member is left for the caller to fill in.
std::optional<nlohmann::json> read_fast(std::string_view text, Adoption* adoption) {
    try {
        od::parser parser;
        od::document document =
            take(parser.iterate(text.data(), text.size(), text.size() + kJsonReadPadding));
        od::json_type root = take(document.type());
        Reading reading;
        reading.text = text.data();
        nlohmann::json out;
        if (root == od::json_type::object) {
            out = convert_object(take(document.get_object()), reading, adoption);
        } else if (root == od::json_type::array) {
            out = nlohmann::json::array();
            for (auto element : take(document.get_array()))
                out.push_back(convert(take(std::move(element)), reading));
        } else {
            throw NotFast{};
        }
        // Only white space may follow the root: the iterator must stand at the end.
        if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) throw NotFast{};
        if (!reading.form_is_valid(text)) throw NotFast{};
        return out;
    } catch (const NotFast&) {
        return std::nullopt;
    }
}

// Short texts gain nothing from the fast path.
constexpr std::size_t kFastFrom = 4096;

}  // namespace

std::optional<nlohmann::json> read_json_text(std::string_view text) {
    if (text.size() >= kFastFrom)
        if (auto value = read_fast(text, nullptr)) return value;
    return read_with_nlohmann(text);
}

std::optional<nlohmann::json> read_json_buffer(std::string text, std::size_t adopt_from) {
    if (text.size() < kFastFrom || text.capacity() < text.size() + kJsonReadPadding)
        return read_with_nlohmann(text);
    Adoption adoption;
    adoption.from = adopt_from;
    auto value = read_fast(text, &adoption);
    if (!value) return read_with_nlohmann(text);
    if (adoption.taken) {
        // The member's characters move to the front of the text, which becomes its string:
        // hundreds of megabytes are not copied into new memory.
        std::memmove(text.data(), text.data() + adoption.offset, adoption.length);
        text.resize(adoption.length);
        (*value)[adoption.key] = std::move(text);
    }
    return value;
}

}  // namespace ardel::framework
