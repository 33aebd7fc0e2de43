/*
 * Gives each test a folder named after its suite, its test and the process id. The folder is
 * emptied of leftovers before the test and removed with its content afterwards, and Path joins a
 * name onto it.
 */
#pragma once
// A fixture with a fresh folder for each test, removed afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        FFolder = std::filesystem::temp_directory_path() / (std::string(test->test_suite_name()) + "-" +
                                                            test->name() + "-" + std::to_string(getpid()));
        // Removed first so files left by an earlier run with the same names and process id do not
        // show up in the test.
        std::filesystem::remove_all(FFolder);
        std::filesystem::create_directories(FFolder);
    }
    void TearDown() override { std::filesystem::remove_all(FFolder); }

    std::string Path(const std::string& aName) const { return (FFolder / aName).string(); }

    std::filesystem::path FFolder;
};
