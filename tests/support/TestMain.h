#pragma once
// Every test file ends with one of these instead of Qt's own main macros, so the build decides how
// test classes are linked into executables. Keep a test file's helpers in an anonymous namespace.
#include <QTest>

#define MIRVO_TEST_MAIN(TestClass) QTEST_GUILESS_MAIN(TestClass)
#define MIRVO_TEST_GUI_MAIN(TestClass) QTEST_MAIN(TestClass)
