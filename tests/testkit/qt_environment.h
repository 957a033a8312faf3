#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace sorbek::testkit {

// One application on Qt's offscreen platform for all the tests of a program, made before
// the first test and gone before the program's static objects are. Including this header
// registers it.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[13] = "sorbek_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

inline const ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace sorbek::testkit
