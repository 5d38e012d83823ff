#include <QCoreApplication>

#include <gtest/gtest.h>

// Qt Network needs an application object; each test runs its own local
// event loops where it needs one.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
