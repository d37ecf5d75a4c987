// Tests of the file commands against real files in a fresh temporary folder: every message and
// size boundary, the side files of both saves, permissions, relative paths and NUL characters.
#include "commands/file_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "file_test_support.h"

namespace ardel::desktop {
namespace {

namespace fs = std::filesystem;
using filetest::base64_of;
using filetest::Bytes;
using filetest::fill;
using filetest::folder_state;
using filetest::pattern;
using filetest::read_file;
using filetest::sha256_hex;
using filetest::sha256_hex_of_file;
using filetest::TempFolder;
using filetest::write_file;

// Turns a result into text so that EXPECT_EQ prints the command's message; a result that succeeded
// becomes "(no error)", which no case expects, so a command that wrongly succeeds fails the
// comparison and shows it.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
    return result ? std::string("(no error)") : result.error();
}

// Fixture makers: each prepares what a case finds at `path` before the command runs.
using Setup = void (*)(const std::string& path);

// The bytes a drawing or copy holds before a save; every save case writes other bytes.
Bytes old_bytes() { return pattern(5000, 1); }

// Fixtures below take only the path because Setup is a plain function pointer, so no fixture can
// capture values.
void old_file(const std::string& path) { write_file(path, old_bytes()); }
void empty_file(const std::string& path) { write_file(path, std::string_view()); }
void make_folder(const std::string& path) { fs::create_directory(path); }
// The size is a template argument rather than a parameter so that each size still fits the Setup
// pointer type, as in sparse<kFileCap>.
template <std::uint64_t kSize>
void sparse(const std::string& path) {
    filetest::make_sparse_file(path, kSize);
}
// The link's target is relative, so it resolves inside the case's fresh folder, where nothing of
// that name exists.
void dangling_link(const std::string& path) { fs::create_symlink("nowhere.pdf", path); }
// The link is replaced by the new drawing; the file it pointed to keeps its bytes.
void link_to_drawing(const std::string& path) {
    write_file(path + ".real.pdf", old_bytes());
    // Only the file name is used as the link's target, so the link is relative and resolves beside
    // itself in the same folder.
    fs::create_symlink(fs::path(path + ".real.pdf").filename(), path);
}
// An interrupted earlier save left a longer side file.
void drawing_and_leftover_side(const std::string& path) {
    old_file(path);
    // 9000 bytes is longer than the 2048 bytes the matching save case writes, so a save that
    // reused the side file without truncating it would leave old bytes at its end, and the final
    // content check would catch them.
    write_file(drawing_side_path(path), pattern(9000, 2));
}
void copy_and_leftover_side(const std::string& path) {
    old_file(path);
    write_file(copy_side_path(path), pattern(9000, 2));
}
// Someone planted a link where the side file goes: writing through it would overwrite another
// file. The link is removed and the side file made new; the file it named keeps its bytes.
void drawing_and_linked_side(const std::string& path) {
    old_file(path);
    write_file(path + ".victim", pattern(3000, 3));
    // The link sits at drawing_side_path and names the victim file; the expected state keeps the
    // victim's digest, so any write through the link shows up as a changed entry.
    fs::create_symlink(fs::path(path + ".victim").filename(), drawing_side_path(path));
}
// A folder at the copy's side path makes the side file's creation fail, and the error message then
// names the exact side path the save chose.
void copy_side_is_folder(const std::string& path) { fs::create_directory(copy_side_path(path)); }

// The state a failed or finished save must leave: nothing changed but the target, and the side
// file gone unless a folder stood in its way (a save does not remove folders).
std::map<std::string, std::string> state_after(std::map<std::string, std::string> before,
                                               const std::string& target_name,
                                               const std::string& side_name, const Bytes* written) {
    // Example: before {"a.pdf": "file X", "a.pdf.ardel-tmp": "file Y"} with written content C
    // gives {"a.pdf": "file sha256(C)"}. A side entry whose value is "folder" stays, since saves
    // do not remove folders.
    if (auto side = before.find(side_name); side != before.end() && side->second != "folder")
        before.erase(side);
    // With written null, as in every failing case, the target's entry stays exactly as it was
    // before the save.
    if (written) before[target_name] = "file " + sha256_hex(*written);
    return before;
}

// ---------------------------------------------------------------------------------------------
// read_pdf_file and hash_pdf_file

struct ReadCase {
    const char* what;
    const char* name;   // the path passed, inside the folder
    Setup setup;        // nullptr: nothing at the path
    const char* error;  // nullptr: both commands answer the file's content
};

// 201 × 1,048,576 bytes. The cap + 1 case still reads "200 MB" in its message, so the size the
// message shows is rounded down to whole mebibytes.
constexpr std::uint64_t kMebibytesOver = 210'763'776;  // 201 MiB

// "{path}" in an error is replaced by the full path the case passes. The folder case fails at the
// read step, not the stat, so stat accepts a folder. The dangling link reports the same error as a
// missing file, so stat follows the link.
const ReadCase kReadCases[] = {
    {"lower-case extension", "a.pdf", old_file, nullptr},
    {"upper-case extension", "A.PDF", old_file, nullptr},
    {"mixed-case extension", "a.Pdf", old_file, nullptr},
    {"non-ASCII name", "Plän Ü.PDF", old_file, nullptr},
    {"empty file", "empty.pdf", empty_file, nullptr},
    {"exactly the cap", "cap.pdf", sparse<kFileCap>, nullptr},
    {"one byte over the cap", "over.pdf", sparse<kFileCap + 1>,
     "file too large (200 MB, cap 200 MB)"},
    {"a mebibyte over the cap", "big.pdf", sparse<kMebibytesOver>,
     "file too large (201 MB, cap 200 MB)"},
    {"backup of a drawing", "a.pdf.bak", old_file, "not a .pdf file: {path}"},
    {"no extension", "drawing", old_file, "not a .pdf file: {path}"},
    {"fullwidth letters do not lower-case to ASCII", "a.\uFF30\uFF24\uFF26", old_file,
     "not a .pdf file: {path}"},
    {"nothing there", "gone.pdf", nullptr,
     "cannot stat file: No such file or directory (os error 2)"},
    {"missing folder", "plans/a.pdf", nullptr,
     "cannot stat file: No such file or directory (os error 2)"},
    {"a folder", "sheets.pdf", make_folder, "cannot read file: Is a directory (os error 21)"},
    {"dangling link", "a.pdf", dangling_link,
     "cannot stat file: No such file or directory (os error 2)"},
};

// Each case gets its own TempFolder, so one case's fixture never affects the next.
TEST(ReadAndHash, MessagesAndBoundaries) {
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string path = folder.at(c.name);
        if (c.setup) c.setup(path);

        auto read = filetest::read_drawing(path);
        auto digest = hash_pdf_file(path);
        if (c.error) {
            // Messages that name the path are compared against the exact absolute path that was
            // passed, including any non-ASCII characters.
            const std::string expected = fill(c.error, {{"path", path}});
            EXPECT_EQ(error_of(read), expected);
            EXPECT_EQ(error_of(digest), expected);
            continue;
        }
        // The file as another reader sees it, by size and digest (the cap case is 200 MiB).
        const std::uint64_t size = fs::file_size(path);
        const std::string sha256 = sha256_hex_of_file(path);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(read->size(), size);
        EXPECT_EQ(sha256_hex(*read), sha256);
        ASSERT_TRUE(digest.has_value()) << digest.error();
        // The hash command must agree with the read on the same file, in both digest and size.
        EXPECT_EQ(digest->sha256, sha256);
        EXPECT_EQ(digest->size, size);
    }
}

// Sizes around the 8 KiB pieces the hash reads and the 64-byte blocks of SHA-256.
TEST(HashPdfFile, SameAsOpenSslOfTheWholeContent) {
    // One path serves every size; write_file replaces the whole content each time, so each size is
    // hashed on its own.
    TempFolder folder;
    const std::string path = folder.at("drawing.pdf");
    // 55 bytes is the most that one SHA-256 block can pad (55 + 1 + 8 = 64); 64 fills a block
    // exactly; 8191, 8192 and 8193 sit around one piece; 3 × 8192 + 5 leaves a 5-byte tail after
    // full pieces; (1 << 20) + 3 spans many pieces.
    for (std::size_t size :
         {std::size_t{1}, std::size_t{55}, std::size_t{64}, std::size_t{8191}, std::size_t{8192},
          std::size_t{8193}, std::size_t{3 * 8192 + 5}, std::size_t{(1 << 20) + 3}}) {
        SCOPED_TRACE(size);
        // The seed equals the size, so every size gets different bytes and no digest can match by
        // reuse of earlier content.
        const Bytes content = pattern(size, static_cast<std::uint32_t>(size));
        write_file(path, content);
        auto digest = hash_pdf_file(path);
        ASSERT_TRUE(digest.has_value()) << digest.error();
        EXPECT_EQ(digest->sha256, sha256_hex(content));
        EXPECT_EQ(digest->size, size);
    }
}

// The expected digests are fixed lower-case hex strings, so output in upper case or any other
// formatting fails even when the right bytes were hashed.
TEST(HashPdfFile, KnownDigestsInLowerCase) {
    TempFolder folder;
    const std::string path = folder.at("drawing.pdf");
    const struct {
        const char* content;
        const char* sha256;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        write_file(path, std::string_view(c.content));
        auto digest = hash_pdf_file(path);
        ASSERT_TRUE(digest.has_value()) << digest.error();
        EXPECT_EQ(digest->sha256, c.sha256);
        // The sizes expected here are 0 and 3 bytes.
        EXPECT_EQ(digest->size, std::string_view(c.content).size());
    }
}

// ---------------------------------------------------------------------------------------------
// save_pdf_file

struct SaveCase {
    const char* what;
    const char* name;   // the path passed, inside the folder
    Setup setup;        // nullptr: nothing at the path
    std::size_t size;   // bytes of new content, passed as their base64 text...
    const char* text;   // ...unless this text is passed instead
    const char* error;  // nullptr: the save answers `size` and the file holds the new bytes
};

// Drawings have a floor of 1024 bytes: 1024 is written and 1023 is refused. Every case where no
// regular drawing stands at the path (nothing there, a missing folder, a folder, a dangling link)
// gives the same "not there any more" message, so this save only replaces an existing drawing and
// never creates one. The decode error's symbol 10 is the line feed, found at offset 4 of
// "QUJD\nREVG"; when a text is given, size is unused.
const SaveCase kSavePdfCases[] = {
    {"exactly the floor", "a.pdf", old_file, 1024, nullptr, nullptr},
    {"one byte under the floor", "a.pdf", old_file, 1023, nullptr,
     "refusing to write 1023 bytes over a drawing"},
    {"nothing to write", "a.pdf", old_file, 0, nullptr, "refusing to write 0 bytes over a drawing"},
    {"upper-case extension", "A.PDF", old_file, 4000, nullptr, nullptr},
    {"mixed-case extension", "a.Pdf", old_file, 4000, nullptr, nullptr},
    {"backup extension", "a.pdf.bak", old_file, 4000, nullptr, "not a .pdf file: {path}"},
    {"no extension", "drawing", old_file, 4000, nullptr, "not a .pdf file: {path}"},
    {"not a drawing and nothing there", "notes.txt", nullptr, 4000, nullptr,
     "not a .pdf file: {path}"},
    {"line break in the base64 text", "a.pdf", old_file, 0, "QUJD\nREVG",
     "the drawing could not be decoded for saving: Invalid symbol 10, offset 4."},
    {"nothing there", "gone.pdf", nullptr, 4000, nullptr,
     "the drawing is not there any more: {path}"},
    {"missing folder", "plans/a.pdf", nullptr, 4000, nullptr,
     "the drawing is not there any more: {path}"},
    {"a folder", "sheets.pdf", make_folder, 4000, nullptr,
     "the drawing is not there any more: {path}"},
    {"dangling link", "a.pdf", dangling_link, 4000, nullptr,
     "the drawing is not there any more: {path}"},
    {"link to a drawing", "a.pdf", link_to_drawing, 4000, nullptr, nullptr},
    {"side file left by an interrupted save", "a.pdf", drawing_and_leftover_side, 2048, nullptr,
     nullptr},
    {"link at the side file's path", "a.pdf", drawing_and_linked_side, 2048, nullptr, nullptr},
};

TEST(SavePdfFile, MessagesAndBoundaries) {
    for (const SaveCase& c : kSavePdfCases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string path = folder.at(c.name);
        if (c.setup) c.setup(path);
        // The snapshot is taken after setup, so fixture files belong to the expected state and any
        // extra change shows as a difference.
        const auto before = folder_state(folder.path());
        const Bytes content = pattern(c.size, 9);
        const std::string text = c.text ? std::string(c.text) : base64_of(content);

        auto saved = save_pdf_file(path, text);
        // The drawing's side file is its name with ".ardel-tmp" appended, taken relative to the
        // folder as folder_state names entries.
        const std::string side_name = std::string(c.name) + ".ardel-tmp";
        if (c.error) {
            EXPECT_EQ(error_of(saved), fill(c.error, {{"path", path}}));
            EXPECT_EQ(folder_state(folder.path()), state_after(before, c.name, side_name, nullptr));
        } else {
            ASSERT_TRUE(saved.has_value()) << saved.error();
            // A successful save answers the number of decoded bytes it wrote.
            EXPECT_EQ(*saved, c.size);
            EXPECT_TRUE(read_file(path) == content);
            EXPECT_EQ(folder_state(folder.path()),
                      state_after(before, c.name, side_name, &content));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// save_bytes_file

const SaveCase kSaveBytesCases[] = {
    {"new file", "takeoff.csv", nullptr, 10, nullptr, nullptr},
    {"replaces a file", "takeoff.csv", old_file, 10, nullptr, nullptr},
    {"one byte", "one.bin", nullptr, 1, nullptr, nullptr},
    {"two extensions", "a.tar.gz", old_file, 5000, nullptr, nullptr},
    {"no extension", "README", nullptr, 100, nullptr, nullptr},
    {"dot-file", ".settings", old_file, 100, nullptr, nullptr},
    {"side file left by an interrupted save", "takeoff.csv", copy_and_leftover_side, 10, nullptr,
     nullptr},
    {"nothing to write", "takeoff.csv", old_file, 0, nullptr, "refusing to write an empty file"},
    {"line break in the base64 text", "takeoff.csv", old_file, 0, "QUJD\nREVG",
     "the copy could not be decoded for saving: Invalid symbol 10, offset 4."},
    {"missing folder", "exports/takeoff.csv", nullptr, 10, nullptr,
     "cannot write the copy ({path}.part): No such file or directory (os error 2)"},
    // A folder where the side file goes shows which name the save gave it.
    {"side file after the last extension", "a.tar.gz", copy_side_is_folder, 10, nullptr,
     "cannot write the copy ({path}.part): Is a directory (os error 21)"},
    {"side file of a name without extension", "README", copy_side_is_folder, 10, nullptr,
     "cannot write the copy ({path}..part): Is a directory (os error 21)"},
    {"side file of a dot-file", ".settings", copy_side_is_folder, 10, nullptr,
     "cannot write the copy ({path}..part): Is a directory (os error 21)"},
    {"target is a folder", "exports", make_folder, 10, nullptr,
     "cannot finish writing the copy: Is a directory (os error 21)"},
};

// Unlike save_pdf_file, cases here may have nothing at the path, since this save creates new
// files.
TEST(SaveBytesFile, MessagesAndBoundaries) {
    for (const SaveCase& c : kSaveBytesCases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string path = folder.at(c.name);
        if (c.setup) c.setup(path);
        const auto before = folder_state(folder.path());
        const Bytes content = pattern(c.size, 9);
        const std::string text = c.text ? std::string(c.text) : base64_of(content);

        auto saved = save_bytes_file(path, text);
        // The copy's side name depends on the target's extension (README gives README..part), so
        // it is taken from copy_side_path and made relative to the folder so it matches
        // folder_state's keys.
        const std::string side_name =
            fs::path(copy_side_path(path)).lexically_relative(folder.path()).string();
        if (c.error) {
            EXPECT_EQ(error_of(saved), fill(c.error, {{"path", path}}));
            EXPECT_EQ(folder_state(folder.path()), state_after(before, c.name, side_name, nullptr));
        } else {
            ASSERT_TRUE(saved.has_value()) << saved.error();
            EXPECT_EQ(*saved, c.size);
            EXPECT_TRUE(read_file(path) == content);
            EXPECT_EQ(folder_state(folder.path()),
                      state_after(before, c.name, side_name, &content));
        }
    }
}

TEST(CopySidePath, PartAfterTheExtensionOfTheFileName) {
    const struct {
        const char* target;
        const char* side;
    } cases[] = {
        {"takeoff.csv", "takeoff.csv.part"},
        {"a.tar.gz", "a.tar.gz.part"},
        {"README", "README..part"},
        {".settings", ".settings..part"},
        {"/plans/v1.2/README", "/plans/v1.2/README..part"},
        {"exports/.env", "exports/.env..part"},
        {"/plans/v1.2/.env.local", "/plans/v1.2/.env.local.part"},
    };
    for (const auto& c : cases) EXPECT_EQ(copy_side_path(c.target), c.side) << c.target;
}

// ---------------------------------------------------------------------------------------------
// Both saves

using Save = std::expected<std::uint64_t, std::string> (*)(const std::string&, std::string_view);

// The cap applies to the decoded bytes; the text of zeros keeps the cases cheap to make. One
// test per command, as each case moves 200 MiB.
void check_cap_on_decoded_bytes(Save save, const char* target) {
    // Each command's cap is checked at the cap itself, one byte over and one mebibyte over.
    const struct {
        std::uint64_t size;
        const char* error;  // nullptr: written
    } cases[] = {
        {kFileCap, nullptr},
        {kFileCap + 1, "file too large (200 MB, cap 200 MB)"},
        {kMebibytesOver, "file too large (201 MB, cap 200 MB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        TempFolder folder;
        const std::string path = folder.at(target);
        old_file(path);
        const auto before = folder_state(folder.path());
        // Base64OfZeros gives the text of c.size zero bytes; the cap is checked against that
        // decoded count, not against the length of the text.
        auto saved = save(path, filetest::Base64OfZeros(c.size).text());
        if (c.error) {
            EXPECT_EQ(error_of(saved), c.error);
            // A refusal leaves the folder exactly as it was: no side file, not even one that is
            // later removed.
            EXPECT_EQ(folder_state(folder.path()), before);
            continue;
        }
        ASSERT_TRUE(saved.has_value()) << saved.error();
        EXPECT_EQ(*saved, c.size);
        EXPECT_EQ(fs::file_size(path), c.size);
        // Content is checked by digest against zeros of the same length, not by reading 200 MiB
        // into memory.
        EXPECT_EQ(sha256_hex_of_file(path), filetest::sha256_hex_of_zeros(c.size));
        // Only the target is left in the folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()),
                  1);  // no side file left
    }
}

TEST(SavePdfFile, CapOnTheDecodedBytes) { check_cap_on_decoded_bytes(save_pdf_file, "a.pdf"); }

TEST(SaveBytesFile, CapOnTheDecodedBytes) { check_cap_on_decoded_bytes(save_bytes_file, "a.bin"); }

TEST(SavePdfFile, DrawingKeepsItsPermissionBits) {
    // The usual mask, put back however the test ends.
    struct Mask {
        // A umask of 022 is set here and put back by the destructor, even when an ASSERT ends the
        // test early.
        mode_t previous = ::umask(022);
        ~Mask() { ::umask(previous); }
    } mask;
    // 0666 would come out 0644 if the bits were only asked for when the side file is created,
    // and a side file left behind with 0777 keeps its own bits when it is merely truncated.
    for (mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0666}, mode_t{0700}}) {
        for (bool leftover : {false, true}) {
            SCOPED_TRACE(std::to_string(mode) + (leftover ? " over a leftover side file" : ""));
            TempFolder folder;
            const std::string path = folder.at("private.pdf");
            old_file(path);
            ASSERT_EQ(::chmod(path.c_str(), mode), 0);
            if (leftover) {
                write_file(drawing_side_path(path), pattern(9000, 2));
                fs::permissions(drawing_side_path(path), fs::perms::all);
            }
            ASSERT_TRUE(save_pdf_file(path, base64_of(pattern(2048, 4))).has_value());
            struct stat info {};
            ASSERT_EQ(::stat(path.c_str(), &info), 0);
            // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops
            // the file-type bits from st_mode.
            EXPECT_EQ(info.st_mode & 07777, mode);
        }
    }
}

TEST(FileCommands, RelativePathsResolveAgainstTheWorkingFolder) {
    TempFolder folder;
    fs::create_directory(folder.path() / "plans");
    write_file(folder.at("plans/rel.pdf"), old_bytes());
    // working is given the temporary folder, and the relative paths below name files inside it, as
    // the folder.at checks show.
    filetest::WorkingFolder working(folder.path());

    auto read = filetest::read_drawing("plans/rel.pdf");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_TRUE(*read == old_bytes());
    // A path that leaves a folder and returns to it through ".." still reaches the same drawing.
    auto digest = hash_pdf_file("plans/../plans/rel.pdf");
    ASSERT_TRUE(digest.has_value()) << digest.error();
    EXPECT_EQ(digest->sha256, sha256_hex(old_bytes()));

    const Bytes drawing = pattern(3000, 5);
    ASSERT_TRUE(save_pdf_file("plans/rel.pdf", base64_of(drawing)).has_value());
    EXPECT_TRUE(read_file(folder.at("plans/rel.pdf")) == drawing);
    // A bare name: its folder is the working folder itself.
    write_file(folder.at("bare.pdf"), old_bytes());
    ASSERT_TRUE(save_pdf_file("bare.pdf", base64_of(drawing)).has_value());
    EXPECT_TRUE(read_file(folder.at("bare.pdf")) == drawing);

    const Bytes copy = pattern(40, 6);
    // A new copy can be created inside a subfolder named by a relative path.
    ASSERT_TRUE(save_bytes_file("plans/takeoff.csv", base64_of(copy)).has_value());
    EXPECT_TRUE(read_file(folder.at("plans/takeoff.csv")) == copy);
    EXPECT_EQ(folder_state(folder.path()).size(), 4u);  // plans, its two files, bare.pdf
}

TEST(FileCommands, DrawingDeletedBetweenCalls) {
    TempFolder folder;
    const std::string path = folder.at("sheet.pdf");
    old_file(path);
    ASSERT_TRUE(read_pdf_file(path).has_value());
    ASSERT_TRUE(hash_pdf_file(path).has_value());
    // Each call reads the file system afresh, so earlier successes on the same path count for
    // nothing once the file is gone.
    fs::remove(path);

    const std::string gone = "No such file or directory (os error 2)";
    EXPECT_EQ(error_of(read_pdf_file(path)), "cannot stat file: " + gone);
    EXPECT_EQ(error_of(hash_pdf_file(path)), "cannot stat file: " + gone);
    EXPECT_EQ(error_of(save_pdf_file(path, base64_of(pattern(2048, 7)))),
              "the drawing is not there any more: " + path);
    // The failed save leaves no side file behind.
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

// The system would act on the text before the NUL: a file of that name stands there as a trap.
TEST(FileCommands, PathWithNulIsNeverHandedToTheSystem) {
    TempFolder folder;
    const std::string trap = folder.at("a");
    old_file(trap);
    // Passed as a C string, this path would stop at the NUL and name the trap file "a".
    const std::string path = trap + std::string(1, '\0') + ".pdf";
    const std::string nul = "the path contains a NUL character";
    const std::string text = base64_of(pattern(2048, 8));

    // Read and hash fail at the stat step; save_pdf_file reports the drawing as missing, with the
    // whole path including the NUL; save_bytes_file fails at creating its side file.
    EXPECT_EQ(error_of(read_pdf_file(path)), "cannot stat file: " + nul);
    EXPECT_EQ(error_of(hash_pdf_file(path)), "cannot stat file: " + nul);
    EXPECT_EQ(error_of(save_pdf_file(path, text)), "the drawing is not there any more: " + path);
    EXPECT_EQ(error_of(save_bytes_file(path, text)),
              "cannot write the copy (" + path + ".part): " + nul);
    // The trap keeps its bytes and is the only entry in the folder, so no call reached the file
    // before the NUL.
    EXPECT_TRUE(read_file(trap) == old_bytes());
    EXPECT_EQ(folder_state(folder.path()).size(), 1u);
}

TEST(Saves, ReadOnlyFolderLeavesTheTargetAlone) {
    // This test relies on permission bits to deny writing, and root is not bound by them.
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root, which creates files in a read-only folder anyway; "
                        "the failed creation of the side file is injected in FileFaults instead";
    TempFolder folder;
    fs::create_directory(folder.path() / "locked");
    const std::string drawing = folder.at("locked/a.pdf");
    const std::string copy = folder.at("locked/a.csv");
    old_file(drawing);
    old_file(copy);
    // The owner can list and enter the folder but not write in it, so no side file can be created
    // next to either target.
    fs::permissions(folder.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const auto before = folder_state(folder.path());
    const std::string denied = "Permission denied (os error 13)";

    EXPECT_EQ(error_of(save_pdf_file(drawing, base64_of(pattern(2048, 9)))),
              "cannot write beside the drawing: " + denied);
    EXPECT_EQ(error_of(save_bytes_file(copy, base64_of(pattern(20, 9)))),
              "cannot write the copy (" + copy + ".part): " + denied);
    // Both failed saves leave the targets and the folder exactly as they found them.
    EXPECT_EQ(folder_state(folder.path()), before);
}

}  // namespace
}  // namespace ardel::desktop
