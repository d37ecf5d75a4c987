// Loaded by WebKit into every web process of the program: gives each page's main frame the
// function through which the framework's page interface sends command calls to the program
// as user messages. Arguments and binary answers go over in sealed shared-memory files, which
// the kernel fills and empties, instead of through WebKit's own message copies.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "framework/call_messages.h"
#include "framework/gobject_ptr.h"
#include "framework/shared_memory.h"

namespace {

using ardel::framework::GObjectPtr;
using ardel::framework::UniqueFd;
namespace msg = ardel::framework::call_messages;

WebKitWebExtension* extension = nullptr;

// The page-world half. It runs before any script of the page, so the page's own changes to
// the built-ins do not reach it; the program checks what arrives in any case.
constexpr const char* kGlue = R"js((native) => {
  const encoder = new TextEncoder();
  const encodeInto = TextEncoder.prototype.encodeInto;
  const isWellFormed = String.prototype.isWellFormed;
  const substring = String.prototype.substring;
  const charCodeAt = String.prototype.charCodeAt;
  const slice = String.prototype.slice;
  const stringify = JSON.stringify;
  const keysOf = Object.keys;
  const isArray = Array.isArray;
  const newRecord = Object.create;
  const Bytes = Uint8Array;
  const call = Function.prototype.call;
  // Strings from this length on are not copied through JSON.stringify: a drawing's base64
  // text is hundreds of megabytes, and the native side escapes what little needs it.
  const kLongText = 1 << 20;
  // Long texts are encoded this many UTF-16 units at a time into one buffer, which stays warm,
  // instead of into one buffer as large as the text.
  const kStep = 1 << 21;
  // The UTF-8 bytes of `text` in a new buffer of exactly their length in the common case of
  // ASCII text, else of at most three bytes per UTF-16 unit.
  function utf8(text) {
    for (const capacity of [text.length, text.length * 3]) {
      const bytes = new Bytes(capacity);
      native.prepare(bytes);
      const done = call.call(encodeInto, encoder, text, bytes);
      if (done.read === text.length) return [bytes, done.written];
    }
  }
  // Appends `text` as UTF-8 to the call `id`, escaped as JSON string characters if `escape`.
  function putText(id, text, escape) {
    if (text.length <= kStep) {
      const [bytes, length] = utf8(text);
      return native.put(id, bytes, length, escape);
    }
    const buffer = new Bytes(kStep * 3);
    native.prepare(buffer);
    for (let start = 0; start < text.length;) {
      let end = start + kStep < text.length ? start + kStep : text.length;
      const last = call.call(charCodeAt, text, end - 1);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;  // keep a pair whole
      const done = call.call(encodeInto, encoder, call.call(substring, text, start, end), buffer);
      native.put(id, buffer, done.written, escape);
      start = end;
    }
  }
  const isLong = (value) => typeof value === 'string' && value.length >= kLongText &&
                            isWellFormed !== undefined && call.call(isWellFormed, value);
  // The JSON text of `args` as parts [text, escape]: a plain object's long, well-formed string
  // members go as their own characters (escape true) after the text of the other members.
  function jsonParts(args) {
    const whole = (value) => [[stringify(value) ?? '', false]];
    if (args === null || typeof args !== 'object' || isArray(args) ||
        typeof args.toJSON === 'function')
      return whole(args);
    const keys = keysOf(args);
    const values = keys.map((key) => args[key]);
    const rest = newRecord(null);  // so that a member named __proto__ stays a member
    const long = [];
    keys.forEach((key, i) => { if (isLong(values[i])) long.push(i); else rest[key] = values[i]; });
    if (long.length === 0) return whole(rest);
    const parts = [];
    let text = call.call(slice, stringify(rest), 0, -1);  // without its closing brace
    let comma = text.length > 1;  // a member stands before the next one
    for (const i of long) {
      text += (comma ? ',' : '') + stringify(keys[i]) + ':"';
      comma = true;
      parts.push([text, false], [values[i], true]);
      text = '"';
    }
    parts.push([text + '}', false]);
    return parts;
  }
  return function (command, raw, args) {
    return new Promise((resolve, reject) => {
      let id = null;
      try {
        if (raw) {
          id = native.begin(args.byteLength);
          native.put(id, args, args.byteLength, false);
        } else {
          const parts = jsonParts(args);
          let size = 0;
          for (const [text] of parts) size += text.length;
          id = native.begin(size);
          for (const [text, escape] of parts) putText(id, text, escape);
        }
        const sending = id;
        id = null;
        native.send(String(command), raw, sending, resolve, reject);
      } catch (error) {
        reject('command ' + command + ' could not be delivered: ' + error);
      } finally {
        if (id !== null) native.drop(id);
      }
    });
  };
})js";

void throw_error(const std::string& message) {
    if (JSCContext* context = jsc_context_get_current()) jsc_context_throw(context, message.c_str());
}

// The memory of an ArrayBuffer or a view of one (its viewed part).
std::span<std::uint8_t> bytes_of(JSCValue* value) {
    gsize size = 0;
    if (jsc_value_is_array_buffer(value)) {
        auto* data = static_cast<std::uint8_t*>(jsc_value_array_buffer_get_data(value, &size));
        return {data, size};
    }
    if (jsc_value_is_typed_array(value)) {
        auto* data = static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(value, &size));
        return {data, size * jsc_value_typed_array_get_size(value) / std::max<gsize>(size, 1)};
    }
    return {};
}

// native.prepare(bytes)
void prepare(GPtrArray* arguments, gpointer) {
    if (arguments->len >= 1) {
        std::span<std::uint8_t> memory = bytes_of(static_cast<JSCValue*>(arguments->pdata[0]));
        ardel::framework::lay_out_pages(memory.data(), memory.size());
    }
}

// One call on its way: what its answer settles.
struct PendingCall {
    std::string command;
    JSCValue* resolve = nullptr;
    JSCValue* reject = nullptr;
    ~PendingCall() {
        if (resolve) g_object_unref(resolve);
        if (reject) g_object_unref(reject);
    }
    void settle(JSCValue* function, JSCValue* value) {
        if (JSCValue* result = jsc_value_function_call(function, JSC_TYPE_VALUE, value, G_TYPE_NONE))
            g_object_unref(result);
    }
    void fail(const std::string& message) {
        JSCValue* text = jsc_value_new_string(jsc_value_get_context(reject), message.c_str());
        settle(reject, text);
        g_object_unref(text);
    }
};

// A binary answer as a new ArrayBuffer of the page, filled from the sealed file by the kernel.
// The page's ArrayBuffers must live in the script engine's own guarded memory region, so the
// file cannot be mapped under one.
JSCValue* array_buffer_of(JSCContext* context, int fd, std::string& error) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0) {
        error = std::string("cannot measure the answer: ") + std::strerror(errno);
        return nullptr;
    }
    auto size = static_cast<std::size_t>(info.st_size);
    JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
    if (!array || jsc_context_get_exception(context)) {
        jsc_context_clear_exception(context);
        if (array) g_object_unref(array);
        error = "no memory for " + std::to_string(size) + " bytes";
        return nullptr;
    }
    std::span<std::uint8_t> memory = bytes_of(array);
    ardel::framework::lay_out_pages(memory.data(), memory.size());
    std::size_t filled = 0;
    while (filled < size) {
        ssize_t got = ::pread(fd, memory.data() + filled, size - filled, static_cast<off_t>(filled));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            error = std::string("cannot read the answer: ") +
                    (got < 0 ? std::strerror(errno) : "it ended early");
            g_object_unref(array);
            return nullptr;
        }
        filled += static_cast<std::size_t>(got);
    }
    JSCValue* buffer = jsc_value_typed_array_get_buffer(array);
    g_object_unref(array);
    return buffer;
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    GError* error = nullptr;
    WebKitUserMessage* answer =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (!answer) {
        call->fail("command " + call->command + " could not be delivered: " +
                   (error ? error->message : "no answer"));
        if (error) g_error_free(error);
        return;
    }
    std::unique_ptr<WebKitUserMessage, decltype(&g_object_unref)> held(answer, &g_object_unref);
    GVariant* parameters = webkit_user_message_get_parameters(answer);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(msg::kAnswerForm)))
        return call->fail("command " + call->command + " got a malformed answer");
    guint32 kind = 0;
    gint32 index = -1;
    const char* text = nullptr;
    g_variant_get(parameters, "(uh&s)", &kind, &index, &text);
    JSCContext* context = jsc_value_get_context(call->resolve);
    if (kind == msg::kBytes) {
        GUnixFDList* fds = webkit_user_message_get_fd_list(answer);
        UniqueFd file(fds && index >= 0 && index < g_unix_fd_list_get_length(fds)
                          ? g_unix_fd_list_get(fds, index, nullptr)
                          : -1);
        std::string problem = "the answer did not arrive";
        JSCValue* buffer = file ? array_buffer_of(context, file.get(), problem) : nullptr;
        if (!buffer) return call->fail("command " + call->command + " failed: " + problem);
        call->settle(call->resolve, buffer);
        g_object_unref(buffer);
        return;
    }
    // A JSON answer, or a failure whose message is a JSON string: read as the page reads
    // such answers from the IPC scheme.
    JSCValue* value = jsc_value_new_from_json(context, text);
    if (!value || jsc_context_get_exception(context)) {
        jsc_context_clear_exception(context);
        if (value) g_object_unref(value);
        return call->fail(text);
    }
    call->settle(kind == msg::kJson ? call->resolve : call->reject, value);
    g_object_unref(value);
}

// Whether `bytes` hold a character that JSON does not allow as it stands inside a string: a
// quote, a backslash or a control character. In UTF-8 these bytes are never part of another
// character.
bool needs_escaping(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i below_space = _mm_set1_epi8(0x1f);
    __m128i found = _mm_setzero_si128();
    for (; i + 16 <= bytes.size(); i += 16) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
        found = _mm_or_si128(found, _mm_cmpeq_epi8(chunk, quote));
        found = _mm_or_si128(found, _mm_cmpeq_epi8(chunk, backslash));
        // chunk <= 0x1f as unsigned bytes: the larger of the two is 0x1f
        found = _mm_or_si128(found, _mm_cmpeq_epi8(_mm_max_epu8(chunk, below_space), below_space));
    }
    if (_mm_movemask_epi8(found) != 0) return true;
#endif
    for (; i < bytes.size(); ++i)
        if (bytes[i] < 0x20 || bytes[i] == '"' || bytes[i] == '\\') return true;
    return false;
}

std::span<const std::uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Writes `bytes` to `fd` as the characters of a JSON string, escaping what must be.
bool write_escaped(int fd, std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(std::size_t{1} << 20);
    for (std::uint8_t byte : bytes) {
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte < 0x20) {
            constexpr char kDigits[] = "0123456789abcdef";
            out += "\\u00";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0x0f];
        } else {
            out += static_cast<char>(byte);
        }
        if (out.size() >= (std::size_t{1} << 20) - 8) {
            if (!ardel::framework::append_to_shared_file(fd, as_bytes(out)))
                return false;
            out.clear();
        }
    }
    return ardel::framework::append_to_shared_file(fd, as_bytes(out));
}

// The shared files being filled with calls' arguments, by number. Only the glue, which runs on
// this thread, reaches them; a call's file leaves when it is sent or dropped.
std::map<double, UniqueFd> writers;
double next_writer = 1;

UniqueFd* writer_of(JSCValue* id) {
    auto found = writers.find(jsc_value_to_double(id));
    return found == writers.end() ? nullptr : &found->second;
}

// native.begin(size) -> id: a new shared file for a call's arguments, given its pages for
// about `size` bytes.
JSCValue* begin(GPtrArray* arguments, gpointer) {
    JSCContext* context = jsc_context_get_current();
    auto file = ardel::framework::create_shared_file("ardel-call");
    if (!file) {
        throw_error(file.error());
        return jsc_value_new_undefined(context);
    }
    double size = arguments->len >= 1 ? jsc_value_to_double(static_cast<JSCValue*>(arguments->pdata[0])) : 0;
    if (size > 0 && size < static_cast<double>(std::size_t{1} << 31))
        ardel::framework::reserve_shared_file(file->get(), static_cast<std::size_t>(size));
    const double id = next_writer++;
    writers.emplace(id, std::move(*file));
    return jsc_value_new_number(context, id);
}

// native.put(id, bytes, length, escape): appends the first `length` bytes of `bytes` to the
// call's file, as the characters of a JSON string when `escape` is true.
void put(GPtrArray* arguments, gpointer) {
    if (arguments->len < 4) return throw_error("put: four arguments expected");
    auto value = [&](guint i) { return static_cast<JSCValue*>(arguments->pdata[i]); };
    UniqueFd* file = writer_of(value(0));
    if (!file) return throw_error("put: no such call");
    std::span<std::uint8_t> memory = bytes_of(value(1));
    const double used = jsc_value_to_double(value(2));
    if (!(used >= 0) || used > static_cast<double>(memory.size()))
        return throw_error("put: bad length");
    std::span<const std::uint8_t> bytes = memory.first(static_cast<std::size_t>(used));
    bool written = jsc_value_to_boolean(value(3)) && needs_escaping(bytes)
                       ? write_escaped(file->get(), bytes)
                       : ardel::framework::append_to_shared_file(file->get(), bytes);
    if (!written) throw_error(std::string("cannot fill shared memory: ") + std::strerror(errno));
}

// native.drop(id): forgets a call that will not be sent.
void drop(GPtrArray* arguments, gpointer) {
    if (arguments->len >= 1) writers.erase(jsc_value_to_double(static_cast<JSCValue*>(arguments->pdata[0])));
}

// native.send(command, raw, id, resolve, reject): seals the call's file and hands it to the
// program with the command's name.
void send(GPtrArray* arguments, gpointer data) {
    if (arguments->len < 5) return throw_error("send: five arguments expected");
    auto value = [&](guint i) { return static_cast<JSCValue*>(arguments->pdata[i]); };
    auto found = writers.find(jsc_value_to_double(value(2)));
    if (found == writers.end()) return throw_error("send: no such call");
    UniqueFd file = std::move(found->second);
    writers.erase(found);
    WebKitWebPage* page = webkit_web_extension_get_page(extension, *static_cast<guint64*>(data));
    if (!page) return throw_error("the page is gone");
    if (auto sealed = ardel::framework::seal_shared_file(file.get()); !sealed)
        return throw_error(sealed.error());

    GObjectPtr<GUnixFDList> fds(g_unix_fd_list_new());
    gint index = g_unix_fd_list_append(fds.get(), file.get(), nullptr);  // a duplicate
    auto call = std::make_unique<PendingCall>();
    char* command = jsc_value_to_string(value(0));
    call->command = command;
    g_free(command);
    call->resolve = JSC_VALUE(g_object_ref(value(3)));
    call->reject = JSC_VALUE(g_object_ref(value(4)));
    GVariant* parameters = g_variant_new(msg::kCallForm, call->command.c_str(),
                                         jsc_value_to_boolean(value(1)), index);
    WebKitUserMessage* message =
        webkit_user_message_new_with_fd_list(msg::kCall, parameters, fds.get());
    webkit_web_page_send_message_to_view(page, message, nullptr, on_answer, call.release());
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    // Only the main frame calls the program; frames inside it have no page interface.
    if (!webkit_frame_is_main_frame(frame)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    auto page_id = std::make_unique<guint64>(webkit_web_page_get_id(page));
    JSCValue* native = jsc_value_new_object(context, nullptr, nullptr);
    JSCValue* prepare_function = jsc_value_new_function_variadic(
        context, "prepare", G_CALLBACK(prepare), nullptr, nullptr, G_TYPE_NONE);
    JSCValue* begin_function = jsc_value_new_function_variadic(
        context, "begin", G_CALLBACK(begin), nullptr, nullptr, JSC_TYPE_VALUE);
    JSCValue* put_function = jsc_value_new_function_variadic(
        context, "put", G_CALLBACK(put), nullptr, nullptr, G_TYPE_NONE);
    JSCValue* drop_function = jsc_value_new_function_variadic(
        context, "drop", G_CALLBACK(drop), nullptr, nullptr, G_TYPE_NONE);
    JSCValue* send_function = jsc_value_new_function_variadic(
        context, "send", G_CALLBACK(send), page_id.release(),
        [](gpointer id) { std::unique_ptr<guint64> owned(static_cast<guint64*>(id)); },
        G_TYPE_NONE);
    jsc_value_object_set_property(native, "prepare", prepare_function);
    jsc_value_object_set_property(native, "begin", begin_function);
    jsc_value_object_set_property(native, "put", put_function);
    jsc_value_object_set_property(native, "drop", drop_function);
    jsc_value_object_set_property(native, "send", send_function);
    JSCValue* glue = jsc_context_evaluate(context, kGlue, -1);
    JSCValue* transport = glue && jsc_value_is_function(glue)
                              ? jsc_value_function_call(glue, JSC_TYPE_VALUE, native, G_TYPE_NONE)
                              : nullptr;
    if (transport && jsc_value_is_function(transport)) {
        JSCValue* global = jsc_context_get_global_object(context);
        // Neither writable, enumerable nor configurable: the page interface finds it as it is.
        jsc_value_object_define_property_data(global, "__ARDEL_TRANSPORT__",
                                              JSCValuePropertyFlags(0), transport);
        g_object_unref(global);
    }
    jsc_context_clear_exception(context);
    for (JSCValue* held : {transport, glue, send_function, drop_function, put_function,
                           begin_function, prepare_function, native})
        if (held) g_object_unref(held);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* web_extension, const GVariant* user_data) {
    auto* data = const_cast<GVariant*>(user_data);
    // Loaded by another build of the program: stay out of the way.
    if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE_STRING) ||
        std::strcmp(g_variant_get_string(data, nullptr), msg::kProtocol) != 0)
        return;
    extension = web_extension;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
