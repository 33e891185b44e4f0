// The suites of a test executable shared by a folder, and how a suite starts itself again.
#include "TestMain.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace mirvo::test {
namespace {

// Suites register from static initialisers in other source files, whose order is not fixed; a
// local static is built at the first call, whichever comes first.
QMap<QString, SuiteMain>& registeredSuites()
{
    static QMap<QString, SuiteMain> registered;
    return registered;
}

QString& runningSuite()
{
    static QString name;
    return name;
}

} // namespace

bool registerSuite(const char* file, SuiteMain main)
{
    // Only the folder and the last suffix go: "tests/sensing/tst_meeting.cpp" becomes
    // "tst_meeting". Files of the same name in different folders would therefore collide in one
    // executable.
    const QString name = QFileInfo(QString::fromLocal8Bit(file)).completeBaseName();
    if (registeredSuites().contains(name)) {
        std::fprintf(stderr, "two test suites named %s\n", qPrintable(name));
        std::abort();
    }
    registeredSuites().insert(name, main);
    return true;
}

QStringList selfArguments(const QStringList& arguments)
{
    // The name is empty unless runSuite() chose a suite, so an executable with a main() of its own
    // gets its arguments back unchanged.
    return runningSuite().isEmpty() ? arguments : QStringList{runningSuite()} + arguments;
}

QByteArray besideSource(const char* file, const char* folder)
{
    return QFile::encodeName(QFileInfo(QString::fromLocal8Bit(file)).absolutePath() + u'/'
                             + QString::fromLocal8Bit(folder));
}

int runSuite(int argc, char** argv)
{
    const QString name = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const SuiteMain suite = registeredSuites().value(name);
    if (!suite) {
        std::fprintf(stderr, "usage: %s <suite> [test arguments]\nsuites:", argv[0]);
        for (const QString& known : registeredSuites().keys())
            std::fprintf(stderr, " %s", qPrintable(known));
        std::fprintf(stderr, "\n");
        return 2;
    }
    // Set before the suite runs, so that its tests can already call selfArguments().
    runningSuite() = name;
    // The suite sees the program's name, then its own arguments.
    std::vector<char*> arguments{argv[0]};
    // For {program, suite, a, b}, argc is 4 and the suite gets {program, a, b} with a count of 3,
    // closed by a null as argv is.
    arguments.insert(arguments.end(), argv + 2, argv + argc);
    arguments.push_back(nullptr);
    int count = argc - 1;
    return suite(count, arguments.data());
}

} // namespace mirvo::test
