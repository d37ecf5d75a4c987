// The user messages by which the web-process extension carries command calls to the program:
// names, parameter forms and limits, shared by both sides.
#pragma once

#include <cstddef>

namespace ardel::framework::call_messages {

// The program hands this to the extension at start; an extension built for another form of
// the messages stays out of the way (pages then call over the IPC scheme).
inline constexpr const char* kProtocol = "ardel-calls-1";

// The file name of the extension, in the folder "web-extensions" beside the program.
inline constexpr const char* kExtensionFolder = "web-extensions";
inline constexpr const char* kExtensionFile = "libardel-web-extension.so";

// Page to program: "(sbh)": the command name, whether the arguments are raw bytes (else JSON
// text), and the index of the sealed shared-memory file that holds them in the message's
// descriptor list.
inline constexpr const char* kCall = "ardel:call";
inline constexpr const char* kCallForm = "(sbh)";

// Program to page, as the call's reply: "(uhs)": the kind below, the index of the shared file
// of a binary answer (-1 for none), and the JSON text or the message.
inline constexpr const char* kAnswer = "ardel:answer";
inline constexpr const char* kAnswerForm = "(uhs)";
enum AnswerKind : unsigned { kJson = 0, kBytes = 1, kFailure = 2 };

// The largest argument text the program maps: a drawing at the 200 MiB cap is 280 MB of
// base64; well above that, so that an over-long drawing still gets its own "file too large"
// answer from the command.
inline constexpr std::size_t kArgumentCap = std::size_t{1} << 30;

}  // namespace ardel::framework::call_messages
