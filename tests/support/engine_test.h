// Shared test support: a fresh engine per test and a temporary working folder.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/engine.h"

// Every test starts from a fresh engine (not started) in a fresh temporary folder, which
// becomes the current directory; the folder is removed afterwards.
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::string dir_;  // the temporary folder
    std::string old_cwd_;

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs f and returns what the error reporter wrote to standard error meanwhile.
    template <class F>
    static std::string reported(F f) {
        ::testing::internal::CaptureStderr();
        f();
        return ::testing::internal::GetCapturedStderr();
    }
};

// Runs f with standard error on a pseudo-terminal (terminal) or a file, and returns the bytes
// written there meanwhile, as written (the terminal's output processing is off).
std::string on_console(bool terminal, const std::function<void()>& f);

// Reads a whole file; empty when it cannot be read.
std::vector<unsigned char> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<unsigned char>& bytes);
bool file_exists(const std::string& path);
// The regular files of a folder by name, each table's (".dbf") date of last update, bytes 1 to
// 3, set apart: the tool takes it from the clock, so runs on different days compare equal.
std::map<std::string, std::string> folder_files_undated(const std::string& dir);
// Copies a file of the shared fixtures into a folder under the given name.
void copy_fixture(const std::string& fixture, const std::string& to_path);
