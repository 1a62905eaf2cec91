#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_runner.hpp"
#include "temporary_directory.hpp"

namespace tolva::cli::testing {

// A suite whose files are written once into a temporary directory, in which
// `tolva` then runs, so that every path it prints is the relative one given.
class SharedDirectoryTest : public ::testing::Test {
 public:
  static void TearDownTestSuite() {
    delete directory_;
    directory_ = nullptr;
  }

  static tolva::testing::TemporaryDirectory& directory() {
    if (directory_ == nullptr) directory_ = new tolva::testing::TemporaryDirectory();
    return *directory_;
  }

  static RunResult tolva(const std::vector<std::string>& arguments) {
    return run_program(TOLVA_PATH, arguments, {}, directory().str());
  }

 private:
  static inline tolva::testing::TemporaryDirectory* directory_ = nullptr;
};

}  // namespace tolva::cli::testing
