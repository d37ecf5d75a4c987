// Runs one file command body on given files, so that a whole-process timer can time it beside
// the command-line tools it is compared with (see files_bench.py).
//   files_bench hash <drawing.pdf>                 hash_pdf_file; prints the digest
//   files_bench save <drawing.pdf> <base64 file>   save_pdf_file; prints "body <seconds>"
//   files_bench map <base64 file>                  only the setup of "save"
//   files_bench decode <base64 file>               decode_base64 twice: into fresh memory, then
//                                                  into memory the first decode already touched
// The base64 text is mapped from the page cache before the timed part (MAP_POPULATE), the way
// the bridge hands the command a text already in memory.
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ardel/base64.h"
#include "commands/file_commands.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The whole file, mapped and its pages in place; the process ends before it would be unmapped.
std::string_view map_text(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size == 0) {
        std::fprintf(stderr, "cannot read %s: %s\n", path, std::strerror(errno));
        std::exit(2);
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    void* text = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (text == MAP_FAILED) {
        std::fprintf(stderr, "cannot map %s: %s\n", path, std::strerror(errno));
        std::exit(2);
    }
    return {static_cast<const char*>(text), size};
}

int usage() {
    std::fprintf(stderr,
                 "usage: files_bench hash <drawing.pdf>\n"
                 "       files_bench save <drawing.pdf> <base64 file>\n"
                 "       files_bench map <base64 file>\n"
                 "       files_bench decode <base64 file>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string mode = argv[1];
    if (mode == "hash" && argc == 3) {
        auto digest = ardel::desktop::hash_pdf_file(argv[2]);
        if (!digest) {
            std::fprintf(stderr, "%s\n", digest.error().c_str());
            return 1;
        }
        std::printf("%s  %s\n", digest->sha256.c_str(), argv[2]);
        return 0;
    }
    if (mode == "save" && argc == 4) {
        std::string_view text = map_text(argv[3]);
        const auto start = Clock::now();
        auto saved = ardel::desktop::save_pdf_file(argv[2], text);
        const double body = seconds_since(start);
        if (!saved) {
            std::fprintf(stderr, "%s\n", saved.error().c_str());
            return 1;
        }
        std::printf("body %.6f\n", body);
        return 0;
    }
    if (mode == "map" && argc == 3) {
        std::string_view text = map_text(argv[2]);
        std::printf("mapped %zu\n", text.size());
        return 0;
    }
    if (mode == "decode" && argc == 3) {
        std::string_view text = map_text(argv[2]);
        // Keep freed memory in the process, so that the second decode writes into pages the
        // first one already faulted in: the difference is the cost of fresh memory.
        ::mallopt(M_MMAP_MAX, 0);
        ::mallopt(M_TRIM_THRESHOLD, -1);
        double times[2];
        for (double& time : times) {
            const auto start = Clock::now();
            auto bytes = ardel::decode_base64(text);
            time = seconds_since(start);
            if (!bytes) {
                std::fprintf(stderr, "%s\n", bytes.error().c_str());
                return 1;
            }
        }
        std::printf("fresh %.6f\nreused %.6f\n", times[0], times[1]);
        return 0;
    }
    return usage();
}
