#pragma once
// Every test file ends with one of these instead of Qt's own main macros, so the build decides how
// test classes are linked into executables: on its own, or (MIRVO_TEST_GROUP) in one executable per
// folder under tests/, where the file's name picks the suite: `tests_sensing tst_meeting [QtTest arguments]`.
//
// A test file keeps its helpers and test class in `namespace MIRVO_TEST_UNIT { ... }`. That is an
// anonymous namespace, except where a folder's files are compiled in batches: there each file's
// namespace gets a name of its own, so the files of one batch keep apart.
#include <QCoreApplication>
#include <QStringList>
#include <QTest>

namespace mirvo::test {

using SuiteMain = int (*)(int argc, char** argv);

// Adds a suite to its executable under its file's base name; called before main().
bool registerSuite(const char* file, SuiteMain main);
// The arguments that start this test executable again in a child process for `arguments`: in a
// shared executable the suite's name comes first.
QStringList selfArguments(const QStringList& arguments);
// A shared executable's main(): runs the suite its first argument names.
int runSuite(int argc, char** argv);
// The folder `folder` beside the source file `file`, in the file system's encoding.
QByteArray besideSource(const char* file, const char* folder);

} // namespace mirvo::test

#ifdef MIRVO_TEST_GROUP
#define MIRVO_TEST_ENTRY(function)                                                                      \
    namespace MIRVO_TEST_UNIT {                                                                         \
    [[maybe_unused]] const bool mirvoTestRegistered = ::mirvo::test::registerSuite(__FILE__, function); \
    }
#else
#define MIRVO_TEST_ENTRY(function)       \
    int main(int argc, char** argv)      \
    {                                    \
        return (function)(argc, argv);   \
    }
#endif

// As QTEST_GUILESS_MAIN and QTEST_MAIN. QTRY_* waits up to 30 s, not Qt's 5 s: what takes a moment
// here can take several seconds on a loaded two-processor machine under the sanitizers, and a wait
// only lasts that long when it is failing anyway.
#define MIRVO_TEST_WRAPPER(TestClass, ...)                                           \
    MIRVO_TEST_ENTRY([](int argc, char** argv) -> int {                              \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestClass>();           \
        __VA_ARGS__                                                                  \
        QTest::defaultTryTimeout.store(std::chrono::seconds(30));                    \
        TestClass tc;                                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                                   \
        return QTest::qExec(&tc, argc, argv);                                        \
    })
#define MIRVO_TEST_MAIN(TestClass) MIRVO_TEST_WRAPPER(TestClass, QTEST_QAPP_SETUP(QCoreApplication))
#define MIRVO_TEST_GUI_MAIN(TestClass) MIRVO_TEST_WRAPPER(TestClass, QTEST_MAIN_SETUP())

// As QUICK_TEST_MAIN_WITH_SETUP, with the QML test files in `folder` beside the test file (the file
// includes <QtQuickTest>).
#define MIRVO_QUICK_TEST_MAIN(name, SetupClass, folder)                                              \
    MIRVO_TEST_ENTRY([](int argc, char** argv) -> int {                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                   \
        SetupClass setup;                                                                            \
        const QByteArray sources = ::mirvo::test::besideSource(__FILE__, folder);                    \
        return quick_test_main_with_setup(argc, argv, #name, sources.constData(), &setup);           \
    })
