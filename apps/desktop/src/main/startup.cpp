// Start-up of the desktop program in its fixed order: assemble, build the context on its own
// thread, build the application, run it.
#include "main/startup.h"

#include <cstdio>
#include <cstdlib>

#include "context/context.h"
#include "framework/application.h"
#include "main/context_thread.h"
#include "main/dispatcher.h"
#include "main/dropped_files.h"
#include "main/second_start.h"
#include "main/setup_app.h"

namespace ardel::desktop {

int run_ardel(int argc, char** argv) { return run_ardel(argc, argv, build_context); }

int run_ardel(int argc, char** argv, const ContextBuilder& make_context) {
    namespace fw = ardel::framework;

    fw::Builder builder;
    builder.plugin(fw::DeepLinkFacility{})
        .plugin(fw::SingleInstanceFacility{on_second_instance})
        .plugin(fw::UpdaterFacility{})
        .plugin(fw::ProcessFacility{})
        .plugin(fw::DialogFacility{});
    builder.setup(setup_app).on_webview_event(on_webview_drop).invoke_handler(dispatch_command);

    FileStoreTables tables = prepare_file_store_tables();
    auto context = run_on_thread<std::expected<AppContext, std::string>>(
        "ardel-context", kContextStackSize, [&] { return make_context(std::move(tables)); });
    if (!context && context.error().kind == ThreadOutcome::Kind::could_not_start) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                     context.error().message.c_str());
        return 101;
    }
    if (!context || !*context) {
        const std::string& why = context ? context->error() : context.error().message;
        std::fprintf(stderr, "the application context failed during its creation: %s\n",
                     why.c_str());
        return 101;
    }

    auto built = std::move(builder).build(std::move(**context), argc, argv);
    if (!built) {
        std::fprintf(stderr, "error while building Ardel: %s\n", built.error().c_str());
        return 101;
    }
    if (std::holds_alternative<fw::HandedOver>(*built)) return 0;
    int code = std::get<std::unique_ptr<fw::Application>>(*built)->run();
    // The loop has ended and so does the process, at once: work still running on the
    // framework's pool is not waited for (a recognition run would otherwise keep a windowless
    // instance alive, and a new start would hand its arguments to it), and nothing is taken
    // apart under that work.
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace ardel::desktop
