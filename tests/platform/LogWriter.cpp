// A writer of the application's log in a process of its own: logs <count> warnings "<tag> <n> <padding>"
// through the message handler into <path> with the size bound <bytes>, as a second profile sharing a
// state folder would.
//   mirvo-log-writer <path> <bytes> <tag> <count>

#include "platform/Log.h"

#include <QCoreApplication>
#include <QStringList>

MIRVO_LOG_CATEGORY(lcWriter, "LogWriter")

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5)
        return 2;
    mirvo::log::installMessageHandler();
    if (!mirvo::log::setLogFile(args[1], args[2].toLongLong()))
        return 3;
    const QByteArray tag = args[3].toUtf8();
    const int count = args[4].toInt();
    for (int i = 0; i < count; ++i)
        qCWarning(lcWriter, "%s %06d %s", tag.constData(), i, QByteArray(40, 'x').constData());
    return 0;
}
