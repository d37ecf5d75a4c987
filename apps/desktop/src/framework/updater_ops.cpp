// Operations of the updater area: check the channel, download and verify the offered package,
// and hand it to the installer, after which the program ends with exit code 0. Network work
// runs on the framework's pool; notices of a download go to the page on its channel.
#include <unistd.h>

#include <climits>
#include <mutex>

#include "framework/host.h"
#include "framework/main_thread.h"
#include "framework/operation_handlers.h"
#include "framework/update_channel.h"
#include "framework/update_install.h"

namespace ardel::framework::ops {
namespace {

using Json = nlohmann::json;

// An offered update, held by the page by number.
struct UpdateResource final : Resource {
    explicit UpdateResource(UpdateManifest m) : manifest(std::move(m)) {}
    const UpdateManifest manifest;
    std::mutex mutex;
    std::optional<std::vector<std::uint8_t>> package;  // verified, once downloaded
};

FetchOptions fetch_options(const desktop::AppConfig& config) {
    FetchOptions options;
    if (!config.updater.ca_file.empty()) options.ca_file = config.updater.ca_file;
    return options;
}

std::expected<std::shared_ptr<UpdateResource>, std::string> update_arg(OperationCall& call) {
    auto rid = integer_arg(call, "rid");
    if (!rid) return std::unexpected(rid.error());
    std::shared_ptr<UpdateResource> update;
    if (*rid > 0 && *rid <= UINT32_MAX)
        update = call.host.resources().get<UpdateResource>(static_cast<ResourceId>(*rid));
    if (!update) return std::unexpected("no update with number " + std::to_string(*rid));
    return update;
}

// Download notices on the page's channel: Started with the size, Progress in pieces of at
// least 256 KiB (and the rest at the end), Finished.
struct Notices {
    Host* host;
    std::string window;
    std::optional<std::uint32_t> channel;
    std::size_t pending = 0;

    void send(Json message) {
        if (channel) host->send_channel(window, *channel, std::move(message));
    }
    void flush() {
        if (pending) send({{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
        pending = 0;
    }
};

std::expected<void, std::string> download(Host& host, UpdateResource& update,
                                          const std::shared_ptr<Notices>& notices) {
    std::lock_guard lock(update.mutex);
    if (update.package) return {};
    const desktop::AppConfig& config = host.context().config;
    FetchOptions options = fetch_options(config);
    options.on_start = [notices](std::optional<std::uint64_t> total) {
        notices->send({{"event", "Started"},
                       {"data", {{"contentLength", total ? Json(*total) : Json(nullptr)}}}});
    };
    options.on_piece = [notices](std::size_t piece) {
        notices->pending += piece;
        if (notices->pending >= 256 * 1024) notices->flush();
    };
    auto package = download_verified(config.updater, update.manifest, options);
    notices->flush();
    if (!package) return std::unexpected(package.error());
    notices->send({{"event", "Finished"}});
    update.package = std::move(*package);
    return {};
}

std::expected<void, std::string> install(UpdateResource& update) {
    std::lock_guard lock(update.mutex);
    if (!update.package)
        return std::unexpected(std::string("the update has not been downloaded"));
    char program[PATH_MAX];
    ssize_t size = readlink("/proc/self/exe", program, sizeof program - 1);
    if (size <= 0) return std::unexpected(std::string("the program's own file cannot be found"));
    auto layout = find_install_layout(std::string_view(program, static_cast<std::size_t>(size)));
    if (!layout) return std::unexpected(layout.error());
    return hand_over_to_installer(*layout, *update.package, static_cast<int>(getpid()));
}

// The new release is current: the page hears that its call succeeded, then the program ends
// with exit code 0 and the installer starts the new release.
void answer_and_end(Host& host, ReplySender& reply) {
    reply.send(Json(nullptr));
    post_to_main_later([&host] { host.exit_process(0, false); });
}

// Runs `work` on the pool; it answers the call through the reply it is given.
template <class Work>
CommandReply on_pool(OperationCall& call, Work work) {
    auto reply = std::shared_ptr<ReplySender>(std::move(call.reply));
    call.host.spawn([reply, work = std::move(work)]() mutable { work(*reply); });
    return Json(nullptr);
}

std::shared_ptr<Notices> notices_for(OperationCall& call) {
    auto notices = std::make_shared<Notices>();
    notices->host = &call.host;
    notices->window = call.origin.window_label;
    if (auto channel = optional_arg(call, "onEvent");
        channel && channel->is_number_unsigned() && channel->get<std::uint64_t>() <= UINT32_MAX)
        notices->channel = channel->get<std::uint32_t>();
    return notices;
}

}  // namespace

// Answers the offered update ({rid, currentVersion, version, date, body, rawJson}) or null.
CommandReply updater_check(OperationCall& call) {
    Host* host = &call.host;
    return on_pool(call, [host](ReplySender& reply) {
        const desktop::AppConfig& config = host->context().config;
        auto offered = check_for_update(config.updater, config.version, fetch_options(config));
        if (!offered) return reply.send(std::unexpected(offered.error()));
        if (!*offered) return reply.send(Json(nullptr));
        UpdateManifest& manifest = **offered;
        Json metadata = {{"currentVersion", config.version.to_string()},
                         {"version", manifest.version.to_string()},
                         {"date", manifest.pub_date ? Json(*manifest.pub_date) : Json(nullptr)},
                         {"body", manifest.notes ? Json(*manifest.notes) : Json(nullptr)},
                         {"rawJson", manifest.raw}};
        metadata["rid"] = host->resources().add(std::make_shared<UpdateResource>(std::move(manifest)));
        reply.send(std::move(metadata));
    });
}

CommandReply updater_download(OperationCall& call) {
    auto update = update_arg(call);
    if (!update) return std::unexpected(update.error());
    Host* host = &call.host;
    return on_pool(call, [host, update = *update, notices = notices_for(call)](ReplySender& reply) {
        auto done = download(*host, *update, notices);
        reply.send(done ? CommandReply(Json(nullptr)) : std::unexpected(done.error()));
    });
}

CommandReply updater_install(OperationCall& call) {
    auto update = update_arg(call);
    if (!update) return std::unexpected(update.error());
    Host* host = &call.host;
    return on_pool(call, [host, update = *update](ReplySender& reply) {
        auto done = install(*update);
        if (!done) return reply.send(std::unexpected(done.error()));
        answer_and_end(*host, reply);
    });
}

CommandReply updater_download_and_install(OperationCall& call) {
    auto update = update_arg(call);
    if (!update) return std::unexpected(update.error());
    Host* host = &call.host;
    return on_pool(call, [host, update = *update, notices = notices_for(call)](ReplySender& reply) {
        auto done = download(*host, *update, notices);
        if (done) done = install(*update);
        if (!done) return reply.send(std::unexpected(done.error()));
        answer_and_end(*host, reply);
    });
}

}  // namespace ardel::framework::ops
