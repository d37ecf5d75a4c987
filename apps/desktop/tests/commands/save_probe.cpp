// Runs one real save_pdf_file for the kill test: maps the base64 text from a file, says
// "saving" on standard output just before the save starts, and reports how it ended.
//   save_probe <drawing.pdf> <base64 file>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "commands/file_commands.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: save_probe <drawing.pdf> <base64 file>\n");
        return 2;
    }
    // Mapped rather than read: copying 140 MB into fresh memory would take longer than the save
    // on a machine whose first touch of a page is slow, and leave less of the save to kill.
    int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size == 0) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[2], std::strerror(errno));
        return 2;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    void* text = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (text == MAP_FAILED) {
        std::fprintf(stderr, "cannot map %s: %s\n", argv[2], std::strerror(errno));
        return 2;
    }
    std::fputs("saving\n", stdout);
    std::fflush(stdout);
    auto saved = ardel::desktop::save_pdf_file(
        argv[1], std::string_view(static_cast<const char*>(text), size));
    if (!saved) {
        std::fprintf(stderr, "%s\n", saved.error().c_str());
        return 1;
    }
    std::printf("saved %llu\n", static_cast<unsigned long long>(*saved));
    return 0;
}
