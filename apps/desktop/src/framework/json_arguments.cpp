// The fast JSON reader of call arguments: simdjson finds the structure and the long strings,
// nlohmann reads every scalar whose form could differ between the two.
#include "framework/json_arguments.h"

#include <simdjson.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <string>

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
#ifdef MADV_POPULATE_WRITE
        constexpr std::size_t kLarge = std::size_t{1} << 20;
        if (text.size() >= kLarge) {
            auto begin = (reinterpret_cast<std::uintptr_t>(data) + 4095) & ~std::uintptr_t{4095};
            auto end = (reinterpret_cast<std::uintptr_t>(data) + text.size()) & ~std::uintptr_t{4095};
            if (end > begin)  // a hint: when refused, the copy faults the pages in itself
                ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
        }
#endif
        std::memcpy(data, text.data(), text.size());
        return text.size();
    });
    return out;
}

nlohmann::json convert(od::value value);

nlohmann::json convert_object(od::object object) {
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
        // A repeated key keeps its last value, as nlohmann's reader does.
        out[std::string(raw, end)] = convert(field.value());
    }
    return out;
}

nlohmann::json convert(od::value value) {
    switch (take(value.type())) {
        case od::json_type::object:
            return convert_object(take(value.get_object()));
        case od::json_type::array: {
            nlohmann::json out = nlohmann::json::array();
            for (auto element : take(value.get_array())) out.push_back(convert(take(std::move(element))));
            return out;
        }
        case od::json_type::string:
            return copy_string(plain_string(value.raw_json_token()));
        case od::json_type::number:
        case od::json_type::boolean:
        case od::json_type::null: {
            // Small tokens: nlohmann decides their form (integer, unsigned, float).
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

}  // namespace

std::optional<nlohmann::json> read_json_text(std::string_view text) {
    // Short texts gain nothing from the fast path.
    constexpr std::size_t kFastFrom = 4096;
    if (text.size() < kFastFrom) return read_with_nlohmann(text);
    try {
        od::parser parser;
        od::document document =
            take(parser.iterate(text.data(), text.size(), text.size() + kJsonReadPadding));
        od::json_type root = take(document.type());
        nlohmann::json out;
        if (root == od::json_type::object) {
            out = convert_object(take(document.get_object()));
        } else if (root == od::json_type::array) {
            out = nlohmann::json::array();
            for (auto element : take(document.get_array()))
                out.push_back(convert(take(std::move(element))));
        } else {
            throw NotFast{};
        }
        // Only white space may follow the root: the iterator must stand at the end.
        if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) throw NotFast{};
        return out;
    } catch (const NotFast&) {
        return read_with_nlohmann(text);
    }
}

}  // namespace ardel::framework
