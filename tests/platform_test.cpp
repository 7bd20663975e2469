// SPDX-License-Identifier: MIT
/*
 * The platform layer of the DOT export, on whichever system the tests run: exclusive creation
 * never overwrites (the Windows C runtime ignores fopen's "x"), the existence check sees files
 * and directories, text files end their lines as the system does, and directory texts get the
 * system's separator exactly once.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "CL_String.h"
#include "Platform.h"
#include "TestPlatform.h"

namespace {

namespace Platform = CacheLibrary::Platform;
namespace fs = std::filesystem;

class PlatformLayer : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = TestPlatform::MakeTemporaryDirectory("platform_");
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    static std::string Bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string m_dir;
};

TEST_F(PlatformLayer, ExclusiveCreationNeverOverwrites) {
    bool taken = true;
    std::FILE* file = Platform::CreateNewTextFile(Path("a.dot").c_str(), taken);
    ASSERT_NE(nullptr, file);
    EXPECT_FALSE(taken);
    std::fputs("first\n", file);
    std::fclose(file);
    const std::string written = Bytes(Path("a.dot"));
    EXPECT_EQ(std::string("first") + TestPlatform::kLineEnd, written);

    EXPECT_EQ(nullptr, Platform::CreateNewTextFile(Path("a.dot").c_str(), taken));
    EXPECT_TRUE(taken);
    EXPECT_EQ(written, Bytes(Path("a.dot")));

    // A name that cannot be created for another reason is not reported as taken.
    EXPECT_EQ(nullptr, Platform::CreateNewTextFile(Path("missing/a.dot").c_str(), taken));
    EXPECT_FALSE(taken);
}

TEST_F(PlatformLayer, NamesOfFilesAndDirectoriesAreTaken) {
    EXPECT_FALSE(Platform::NameTaken(Path("nothing").c_str()));
    std::ofstream(Path("file")) << "x";
    EXPECT_TRUE(Platform::NameTaken(Path("file").c_str()));
    Platform::MakeDirectory(Path("dir").c_str());
    EXPECT_TRUE(fs::is_directory(Path("dir")));
    EXPECT_TRUE(Platform::NameTaken(Path("dir").c_str()));
    Platform::MakeDirectory(Path("dir").c_str());      // already there: ignored
    Platform::MakeDirectory(Path("no/such").c_str());  // only the last level is made
    EXPECT_FALSE(Platform::NameTaken(Path("no").c_str()));
}

class DotNameProbe : public CacheLibrary::String::CCacheStringRBTree {
public:
    std::string Name(const char* file, const char* dir) const {
        char* name = GetDotFileName(file, dir);
        const std::string text = name != nullptr ? name : "(null)";
        delete[] name;
        return text;
    }
};

// One separator between directory and name: the system's, unless the directory ends in one.
TEST_F(PlatformLayer, DirectoriesGetOneSeparator) {
    const std::string separator(1, Platform::kDirectorySeparator);
    DotNameProbe tree;
    const std::string out = Path("out");
    EXPECT_EQ(out + separator + "DotTree.dot", tree.Name(nullptr, out.c_str()));
    EXPECT_EQ(out + "/DotTree.dot", tree.Name(nullptr, (out + "/").c_str()));
    EXPECT_EQ(separator + "x.dot", tree.Name("x", ""));
    EXPECT_EQ("x.dot", tree.Name("x", nullptr));
    // A trailing backslash is a separator on Windows only; elsewhere it is part of a name.
    const std::string backslashed = out + "\\";
    EXPECT_EQ(backslashed + (Platform::IsDirectorySeparator('\\') ? "" : "/") + "DotTree.dot",
              tree.Name(nullptr, backslashed.c_str()));
}

}  // namespace
