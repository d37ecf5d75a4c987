// The sidecar and recognition-file lookups on real folders in a temporary tree.
#include "commands/ocr_locate.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>

#include "framework/paths.h"

namespace ardel::desktop {
namespace {

namespace fs = std::filesystem;

// The exact message expected whenever no sidecar candidate is found.
const std::string kMissingSidecar =
    "OCR is not available: the OCR engine (ardel-ocr) is missing from this installation. "
    "Reinstall the desktop app, or run: tools/ardel-ocr/scripts/build-sidecar";

// The exact message expected for a missing model file, quoting the name as passed.
std::string missing_model(const std::string& name) {
    return "OCR is not available: the model file \"" + name +
           "\" is missing from this installation. Reinstall the desktop app.";
}

// A tree with a program folder, a resource folder and a source folder, all empty at first.
class Lookup : public ::testing::Test {
  public:
    // Makes the three empty folders and points `folders_` at all of them; cases that need a folder
    // missing adjust a copy.
    void SetUp() override {
        char pattern[] = "/tmp/ardel-locate-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        for (const char* folder : {"program", "resource", "source"}) fs::create_directory(root_ / folder);
        folders_ = {root_ / "program", root_ / "resource", root_ / "source"};
    }
    void TearDown() override { fs::remove_all(root_); }

    // Puts a small file at `relative` below the tree's root, making its folders.
    void file(const fs::path& relative) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << "x";
    }
    void folder(const fs::path& relative) { fs::create_directories(root_ / relative); }
    fs::path at(const fs::path& relative) const { return root_ / relative; }

    fs::path root_;
    OcrFolders folders_;
};

// Candidates are tried in order: the program folder, the resource folder's ocr subfolder, the
// resource folder, then files in source/binaries whose names start with "ardel-ocr-"; the first
// regular file wins.
TEST_F(Lookup, SidecarCandidatesInOrder) {
    struct Case {
        const char* name;
        std::function<void(Lookup&)> arrange;
        std::function<void(OcrFolders&)> adjust;
        std::optional<fs::path> found;  // relative to the root; nothing: the missing message
    };
    // Leaves the folders as set up.
    const auto none = [](OcrFolders&) {};
    const Case cases[] = {
        {"nothing anywhere", [](Lookup&) {}, none, std::nullopt},
        {"beside the program wins over the ocr subfolder",
         [](Lookup& t) {
             t.file("program/ardel-ocr");
             t.file("resource/ocr/ardel-ocr");
         },
         none, "program/ardel-ocr"},
        {"a folder named like the sidecar is passed over",
         [](Lookup& t) {
             t.folder("program/ardel-ocr");
             t.file("resource/ocr/ardel-ocr");
         },
         none, "resource/ocr/ardel-ocr"},
        {"resource ocr subfolder before the resource folder",
         [](Lookup& t) {
             t.file("resource/ocr/ardel-ocr");
             t.file("resource/ardel-ocr");
         },
         none, "resource/ocr/ardel-ocr"},
        {"the resource folder itself", [](Lookup& t) { t.file("resource/ardel-ocr"); }, none,
         "resource/ardel-ocr"},
        {"installed copies before the development build",
         [](Lookup& t) {
             t.file("resource/ardel-ocr");
             t.file("source/binaries/ardel-ocr-x86_64-unknown-linux-gnu");
         },
         none, "resource/ardel-ocr"},
        {"the development build by its prefix",
         [](Lookup& t) { t.file("source/binaries/ardel-ocr-x86_64-unknown-linux-gnu"); }, none,
         "source/binaries/ardel-ocr-x86_64-unknown-linux-gnu"},
        {"the prefix alone is a match", [](Lookup& t) { t.file("source/binaries/ardel-ocr-"); },
         none, "source/binaries/ardel-ocr-"},
        {"the prefix in another letter case does not match",
         [](Lookup& t) {
             t.file("source/binaries/ARDEL-OCR-x86_64");
             t.file("source/binaries/Ardel-ocr-x86_64");
         },
         none, std::nullopt},
        {"the bare name in binaries does not match the prefix",
         [](Lookup& t) { t.file("source/binaries/ardel-ocr"); }, none, std::nullopt},
        {"a folder with the prefix is passed over",
         [](Lookup& t) {
             t.folder("source/binaries/ardel-ocr-dir");
             t.file("source/binaries/libonnxruntime.so.1");
         },
         none, std::nullopt},
        {"a missing program folder leaves its candidate out",
         [](Lookup& t) {
             t.file("program/ardel-ocr");
             t.file("resource/ardel-ocr");
         },
         [](OcrFolders& f) { f.program.reset(); }, "resource/ardel-ocr"},
        {"a missing resource folder leaves its candidates out",
         [](Lookup& t) {
             t.file("resource/ocr/ardel-ocr");
             t.file("source/binaries/ardel-ocr-dev");
         },
         [](OcrFolders& f) { f.resource.reset(); }, "source/binaries/ardel-ocr-dev"},
        {"a source folder that is not there yields nothing", [](Lookup&) {},
         [](OcrFolders& f) { f.source = "/nonexistent/ardel/apps/desktop"; }, std::nullopt},
    };
    // TearDown then SetUp rebuilds an empty tree for each case, so files from one case never
    // satisfy the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.arrange(*this);
        // Adjusts a copy, so the fixture's folders stay whole for later cases.
        OcrFolders folders = folders_;
        c.adjust(folders);
        auto found = locate_ocr_engine(folders);
        // An expected hit is compared as an absolute path under the root; no hit must give exactly
        // the missing message.
        if (c.found)
            EXPECT_EQ(found, at(*c.found));
        else
            EXPECT_EQ(found, std::unexpected(kMissingSidecar));
    }
}

// A link to a regular file counts and is returned as the link's own path; a dangling link or a
// link to a folder does not count, and the lookup falls through to the missing message.
TEST_F(Lookup, SidecarLinksAreFollowed) {
    file("elsewhere/real-sidecar");
    fs::create_symlink(at("elsewhere/real-sidecar"), at("program/ardel-ocr"));
    EXPECT_EQ(locate_ocr_engine(folders_), at("program/ardel-ocr"));  // as built, not resolved

    fs::remove(at("program/ardel-ocr"));
    fs::create_symlink(at("elsewhere/gone"), at("program/ardel-ocr"));  // dangling
    fs::create_symlink(at("elsewhere"), at("resource/ardel-ocr"));       // to a folder
    EXPECT_EQ(locate_ocr_engine(folders_), std::unexpected(kMissingSidecar));
}

// Of two matching files in binaries the one the listing gives first is used; a name that is
// not valid UTF-8 is passed over.
TEST_F(Lookup, DevelopmentBuildsInListingOrder) {
    file("source/binaries/ardel-ocr-\xff\xfe");
    file("source/binaries/ardel-ocr-aarch64-unknown-linux-gnu");
    file("source/binaries/ardel-ocr-x86_64-unknown-linux-gnu");
    std::optional<fs::path> first;
    for (const auto& entry : fs::directory_iterator(at("source/binaries"))) {
        if (entry.path().filename().string().find('\xff') != std::string::npos) continue;
        first = entry.path();
        break;
    }
    ASSERT_TRUE(first);
    EXPECT_EQ(locate_ocr_engine(folders_), *first);

    // With only the file whose name is not valid UTF-8 left, the lookup finds nothing.
    fs::remove(at("source/binaries/ardel-ocr-aarch64-unknown-linux-gnu"));
    fs::remove(at("source/binaries/ardel-ocr-x86_64-unknown-linux-gnu"));
    EXPECT_EQ(locate_ocr_engine(folders_), std::unexpected(kMissingSidecar));
}

// Nothing is remembered: a sidecar put in place or taken away is seen by the next lookup.
TEST_F(Lookup, EachLookupReadsTheDisk) {
    EXPECT_FALSE(locate_ocr_engine(folders_));
    file("program/ardel-ocr");
    EXPECT_EQ(locate_ocr_engine(folders_), at("program/ardel-ocr"));
    fs::remove(at("program/ardel-ocr"));
    EXPECT_FALSE(locate_ocr_engine(folders_));
}

// Model files are looked for in resource/ocr, resource, source/ocr, program/ocr and program, in
// that order.
TEST_F(Lookup, ModelCandidatesInOrder) {
    const std::vector<fs::path> order = {"resource/ocr", "resource", "source/ocr", "program/ocr",
                                         "program"};
    // With a copy in every candidate folder from position `first` on, the one at `first` wins.
    for (std::size_t first = 0; first < order.size(); ++first) {
        SCOPED_TRACE(order[first].string());
        TearDown();
        SetUp();
        // Filling every folder from position `first` onward means the expected hit is the earliest
        // one filled, so each position is shown to beat all later ones.
        for (std::size_t i = first; i < order.size(); ++i) file(order[i] / "alphabet.txt");
        EXPECT_EQ(locate_model_file(folders_, "alphabet.txt"), at(order[first] / "alphabet.txt"));
    }
    // With no copy anywhere the answer is the missing-model message.
    TearDown();
    SetUp();
    EXPECT_EQ(locate_model_file(folders_, "alphabet.txt"),
              std::unexpected(missing_model("alphabet.txt")));
}

// The folder named like the file is skipped, and with no program/ocr folder the copy directly in
// the program folder is found.
TEST_F(Lookup, ModelEdgeCases) {
    // A folder named like the file is passed over.
    folder("resource/ocr/aec-terms.json");
    file("program/aec-terms.json");
    EXPECT_EQ(locate_model_file(folders_, "aec-terms.json"), at("program/aec-terms.json"));

    // Without the program and resource folders only the source folder is left.
    file("program/text-detection.onnx");
    // The copy in the program folder is invisible once the program folder is absent; only
    // source/ocr is searched.
    OcrFolders source_only{std::nullopt, std::nullopt, folders_.source};
    EXPECT_EQ(locate_model_file(source_only, "text-detection.onnx"),
              std::unexpected(missing_model("text-detection.onnx")));
    file("source/ocr/text-detection.onnx");
    EXPECT_EQ(locate_model_file(source_only, "text-detection.onnx"),
              at("source/ocr/text-detection.onnx"));

    // The message names the file as the caller gave it; letter case matters.
    file("resource/ocr/text-rec-de-vi.onnx");
    // The lower-case file is not found for an upper-case request, and the message repeats the name
    // as requested.
    EXPECT_EQ(locate_model_file(folders_, "TEXT-REC-DE-VI.ONNX"),
              std::unexpected(missing_model("TEXT-REC-DE-VI.ONNX")));
}

// A program folder named bin, with or without a trailing slash, gives the sibling share/ardel; any
// other folder, including one merely starting with "bin" and the root, is its own resource folder.
TEST(ResourceFolder, InstalledAndBuildTreeLayouts) {
    struct Case {
        fs::path program;
        fs::path resource;
    };
    const Case cases[] = {
        {"/usr/bin", "/usr/share/ardel"},
        {"/opt/ardel/bin/", "/opt/ardel/share/ardel"},
        {"/home/me/ardel/build/apps/desktop", "/home/me/ardel/build/apps/desktop"},
        {"/home/me/binaries", "/home/me/binaries"},
        {"/", "/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(framework::resource_folder_for(c.program), c.resource) << c.program;
}

// The running program's folder is the test program's own; its resource folder follows it.
TEST(ResourceFolder, OfTheRunningProgram) {
    // The test program's folder must hold the test binary shell_tests, and resource_folder() must
    // agree with resource_folder_for on it.
    auto program = framework::program_folder();
    ASSERT_TRUE(program);
    EXPECT_TRUE(fs::exists(*program / "shell_tests"));
    EXPECT_EQ(framework::resource_folder(), framework::resource_folder_for(*program));
}

}  // namespace
}  // namespace ardel::desktop
