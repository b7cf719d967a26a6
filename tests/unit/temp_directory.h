// temp_directory.h - test fixture giving each test a private, freshly made directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

// Gives a test its own directory below the system's temporary directory: SetUp makes it before the
// test body runs and TearDown deletes it with all its contents afterwards. Tests name their files
// relative to it, and the helpers turn such names into full paths and write or read whole files as
// raw bytes.
class TempDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::random_device random;
        m_dir = std::filesystem::temp_directory_path() /
                ("tervan_" + std::string(info->name()) + "_" + std::to_string(random()));
        // A directory left by an earlier run that drew the same number would otherwise keep its
        // old files.
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }

    void TearDown() override
    {
        // With an error code the deletion does not throw, so a directory that cannot be removed
        // does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }

    // Writes the bytes as they are (no line-end translation) and returns the path.
    std::string MakeFile(const std::string& name, const std::string& content) const
    {
        std::string path = PathOf(name);
        std::ofstream out(path, std::ios::binary);
        out << content;
        return path;
    }

    static std::string Content(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path m_dir;
};
