#pragma once

// A benchmark's own home and XDG folders, so that it never reads or writes the owner's. Make it before
// the application.

#include <QByteArray>
#include <QTemporaryDir>

namespace mirvo::bench {

struct PrivateHome {
    QTemporaryDir dir;
    PrivateHome()
    {
        const QByteArray root = dir.path().toUtf8();
        qputenv("HOME", root);
        qputenv("XDG_CONFIG_HOME", QByteArray(root + "/config"));
        qputenv("XDG_DATA_HOME", QByteArray(root + "/data"));
        qputenv("XDG_STATE_HOME", QByteArray(root + "/state"));
    }
    QString path() const { return dir.path(); }
};

} // namespace mirvo::bench
