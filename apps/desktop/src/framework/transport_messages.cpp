// Command calls as WebKit user messages: the program's side of the shared-memory transport.
#include "framework/transport_messages.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "ardel/os_error.h"
#include "framework/call_messages.h"
#include "framework/gobject_ptr.h"
#include "framework/json_arguments.h"
#include "framework/main_thread.h"
#include "framework/shared_memory.h"

namespace ardel::framework {
namespace {

namespace msg = call_messages;

// The answer of one call, sent back as the reply of its message on the main thread. A binary
// answer goes into a sealed shared file first, wherever the answer was made, so that the
// bytes are copied once, by the kernel. A call dropped without an answer is answered with a
// failure so that the page's promise never hangs.
class MessageReply final : public ReplySender {
  public:
    MessageReply(WebKitUserMessage* message, std::string command)
        : message_(WEBKIT_USER_MESSAGE(g_object_ref(message))), command_(std::move(command)) {}

    ~MessageReply() override {
        if (message_) send(std::unexpected("command " + command_ + " ended without an answer"));
    }

    void send(CommandReply reply) override {
        if (!message_) return;
        unsigned kind = msg::kFailure;
        std::string text;
        UniqueFd file;
        if (!reply) {
            text = to_json_text(reply.error());
        } else if (const auto* held = std::get_if<SharedBytes>(&*reply)) {
            // The file goes as it is; the descriptor list takes its own duplicate.
            kind = msg::kBytes;
            file = UniqueFd(held->file && *held->file
                                ? ::fcntl(held->file->get(), F_DUPFD_CLOEXEC, 0)
                                : -1);
            if (!file) {
                kind = msg::kFailure;
                text = to_json_text("command " + command_ + " could not hand over its answer: " +
                                    last_os_error_text());
            }
        } else if (const auto* bytes = std::get_if<Bytes>(&*reply)) {
            auto shared = sealed_file_with(*bytes);
            if (shared) {
                kind = msg::kBytes;
                file = std::move(*shared);
            } else {
                text = to_json_text("command " + command_ + " could not hand over its answer: " +
                                    shared.error());
            }
        } else {
            kind = msg::kJson;
            text = to_json_text(std::get<nlohmann::json>(*reply));
        }
        auto answer = std::make_shared<Answer>(std::move(message_), kind, std::move(text),
                                               std::move(file));
        post_to_main([answer] { answer->send(); });
    }

  private:
    struct Answer {
        GObjectPtr<WebKitUserMessage> message;
        unsigned kind;
        std::string text;
        UniqueFd file;
        Answer(GObjectPtr<WebKitUserMessage> m, unsigned k, std::string t, UniqueFd f)
            : message(std::move(m)), kind(k), text(std::move(t)), file(std::move(f)) {}

        void send() {
            GObjectPtr<GUnixFDList> fds(g_unix_fd_list_new());
            gint index = -1;
            if (file) {
                GError* raw_error = nullptr;
                index = g_unix_fd_list_append(fds.get(), file.get(), &raw_error);  // a duplicate
                GErrorPtr error(raw_error);
                if (index < 0) {
                    kind = msg::kFailure;
                    text = to_json_text(std::string("the answer could not be handed over: ") +
                                        (error ? error->message : "unknown error"));
                }
                file = UniqueFd();
            }
            GVariant* parameters = g_variant_new(msg::kAnswerForm, kind, index, text.c_str());
            // Floating: the reply takes the parameters, and sending takes the reply. When the
            // page or its process is gone, WebKit drops the reply and with it the descriptor.
            webkit_user_message_send_reply(
                message.get(), webkit_user_message_new_with_fd_list(msg::kAnswer, parameters,
                                                                    fds.get()));
            message.reset();
        }
    };

    GObjectPtr<WebKitUserMessage> message_;
    std::string command_;
};

// Reads the arguments of `command` from the sealed shared file `file`: raw bytes, or JSON text
// (empty text is an empty object), as the IPC scheme reads its request bodies.
PayloadReader argument_reader(std::string command, bool raw, std::shared_ptr<UniqueFd> file) {
    return [command = std::move(command), raw, file]() -> std::expected<Payload, std::string> {
        if (!*file)
            return std::unexpected("cannot read the arguments of command " + command +
                                   ": they did not arrive");
        auto text = read_sealed_file(file->get(), msg::kArgumentCap, kJsonReadPadding);
        *file = UniqueFd();
        if (!text)
            return std::unexpected("cannot read the arguments of command " + command + ": " +
                                   text.error());
        if (raw) return Payload(Bytes(text->begin(), text->end()));
        if (text->empty()) return Payload(nlohmann::json::object());
        auto value = read_json_buffer(std::move(*text));
        if (!value) return std::unexpected("invalid JSON arguments for command " + command);
        return Payload(std::move(*value));
    };
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
    if (std::strcmp(webkit_user_message_get_name(message), msg::kCall) != 0) return FALSE;
    try {
        const auto& sink = *static_cast<CallSink*>(data);
        GVariant* parameters = webkit_user_message_get_parameters(message);
        if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(msg::kCallForm))) {
            MessageReply(message, "").send(std::unexpected(std::string("malformed command call")));
            return TRUE;
        }
        const char* name = nullptr;
        gboolean raw = FALSE;
        gint32 index = -1;
        g_variant_get(parameters, "(&sbh)", &name, &raw, &index);
        auto file = std::make_shared<UniqueFd>();
        if (GUnixFDList* fds = webkit_user_message_get_fd_list(message); fds && index >= 0 &&
                                                                         index < g_unix_fd_list_get_length(fds))
            *file = UniqueFd(g_unix_fd_list_get(fds, index, nullptr));  // a duplicate
        sink(view, name, argument_reader(name, raw, std::move(file)),
             std::make_unique<MessageReply>(message, name));
    } catch (const std::exception& error) {
        MessageReply(message, "").send(std::unexpected(std::string(error.what())));
    }
    return TRUE;
}

}  // namespace

std::optional<std::string> call_extension_folder() {
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    std::filesystem::path folder = program.parent_path() / msg::kExtensionFolder;
    if (!std::filesystem::is_regular_file(folder / msg::kExtensionFile, error)) return std::nullopt;
    return folder.string();
}

void use_call_extension(WebKitWebContext* context, const std::string& folder) {
    webkit_web_context_set_web_extensions_directory(context, folder.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new_string(msg::kProtocol));
}

void accept_call_messages(WebKitWebView* view, CallSink sink) {
    g_signal_connect_data(view, "user-message-received", G_CALLBACK(on_user_message),
                          std::make_unique<CallSink>(std::move(sink)).release(),
                          [](gpointer data, GClosure*) {
                              std::unique_ptr<CallSink> owned(static_cast<CallSink*>(data));
                          },
                          GConnectFlags(0));
}

}  // namespace ardel::framework
