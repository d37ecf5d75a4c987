// https GETs on libcurl.
#include "framework/https_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace ardel::framework {
namespace {

// Frees the easy handle on every return path of https_get.
struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// State shared by https_get and on_data for one transfer. It lives on https_get's stack while
// curl_easy_perform runs.
struct Transfer {
    CURL* curl = nullptr;
    const FetchOptions* options = nullptr;
    std::vector<std::uint8_t> body;
    // Makes on_start run once, on the first piece of body data. A response with an empty body
    // never calls it.
    bool started = false;
    // Set when the size limit stops the transfer, so that https_get reports the limit instead of
    // libcurl's write error.
    bool too_large = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    if (!transfer->started) {
        transfer->started = true;
        if (transfer->options->on_start) {
            curl_off_t length = -1;
            // Content-Length of the answer, or -1 when the server gave none; -1 is reported as
            // nothing.
            curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            transfer->options->on_start(length >= 0 ? std::optional<std::uint64_t>(length)
                                                    : std::nullopt);
        }
    }
    // The kept bytes plus this piece are checked against the limit. With max_bytes 100, 60 kept
    // and a 50-byte piece, 110 > 100 stops the transfer and none of the piece is kept.
    if (transfer->body.size() + bytes > transfer->options->limits.max_bytes) {
        transfer->too_large = true;
        return 0;  // ends the transfer
    }
    transfer->body.insert(transfer->body.end(), data, data + bytes);
    if (transfer->options->on_piece) transfer->options->on_piece(bytes);
    return bytes;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> https_get(const std::string& url,
                                                                const FetchOptions& options) {
    if (!url.starts_with("https://"))
        return std::unexpected("update addresses must use https: " + url);
    // The global libcurl setup runs once per process, on the first call, even when several threads
    // call at once.
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return std::unexpected(std::string("cannot start an https transfer"));
    Transfer transfer;
    transfer.curl = curl.get();
    transfer.options = &options;
    char error[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Both the first request and every redirect are limited to https, and at most 5 redirects are
    // followed.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.limits.connect_seconds);
    // A transfer slower than 1 byte per second for stall_seconds is aborted.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.limits.stall_seconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, options.limits.total_seconds);
    // libcurl then uses no signals for its timeouts, which a program with several threads needs.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "ardel-updater");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    // HTTP error statuses do not fail the transfer; the status is checked afterwards. An error
    // page's body is still read, up to max_bytes.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 0L);
    CURLcode code = curl_easy_perform(c);
    // Checked first, because the early stop also makes curl_easy_perform return a write error.
    if (transfer.too_large)
        return std::unexpected("the download from " + url + " is larger than " +
                               std::to_string(options.limits.max_bytes) + " bytes");
    if (code != CURLE_OK)
        return std::unexpected("cannot fetch " + url + ": " +
                               (error[0] ? std::string(error) : curl_easy_strerror(code)));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Since redirects are followed, this is the last response's status. Anything below 400 counts
    // as success.
    if (status >= 400)
        return std::unexpected("the update server answered " + std::to_string(status) + " for " + url);
    return std::move(transfer.body);
}

}  // namespace ardel::framework
