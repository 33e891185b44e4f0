#include "ui/design/FontRegistration.h"

#include "domain/AppResourceBundle.h"
#include "platform/Log.h"
#include "ui/design/FontFaces.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>
#include <QSet>
#include <QtEndian>

MIRVO_LOG_CATEGORY(lcFonts, "MirvoFontDiagnostics")

namespace mirvo::MirvoFontDiagnostics {

using namespace Qt::StringLiterals;

namespace {

QSet<QString>& triedPaths()
{
    static QSet<QString> paths; // main thread only
    return paths;
}

bool resolves(const FontFace& face)
{
    const QString family = face.family;
    if (!QFontDatabase::families().contains(family))
        return false;
    const QStringList styles = QFontDatabase::styles(family);
    return styles.contains(QString(face.style), Qt::CaseInsensitive);
}

QFont fontFor(const FontFace& face)
{
    QFont font(QString(face.family));
    font.setStyleName(QString(face.style));
    font.setPixelSize(12);
    return font;
}

// The PostScript name (name record 6) from the font's own name table.
QString postScriptName(const QRawFont& raw)
{
    const QByteArray table = raw.fontTable("name");
    const auto u16 = [&table](qsizetype at) -> std::optional<quint16> {
        if (at < 0 || at + 2 > table.size())
            return std::nullopt;
        return qFromBigEndian<quint16>(table.constData() + at);
    };
    const auto count = u16(2);
    const auto storage = u16(4);
    if (!count || !storage)
        return {};
    QString fallback;
    for (int i = 0; i < *count; ++i) {
        const qsizetype record = 6 + qsizetype(i) * 12;
        const auto platform = u16(record), encoding = u16(record + 2), nameId = u16(record + 6),
                   length = u16(record + 8), offset = u16(record + 10);
        if (!offset || *nameId != 6)
            continue;
        const qsizetype start = qsizetype(*storage) + *offset;
        if (start + *length > table.size())
            continue;
        const QByteArray bytes = table.mid(start, *length);
        if (*platform == 3 || *platform == 0) {
            QString text;
            for (qsizetype k = 0; k + 1 < bytes.size(); k += 2)
                text += QChar(qFromBigEndian<quint16>(bytes.constData() + k));
            return text;
        }
        if (*platform == 1 && *encoding == 0 && fallback.isEmpty())
            fallback = QString::fromLatin1(bytes);
    }
    return fallback;
}

QString smokeEntry(const FontFace& face)
{
    const QFont font = fontFor(face);
    const QRawFont raw = QRawFont::fromFont(font);
    QString name = postScriptName(raw);
    if (name.isEmpty())
        name = face.name;
    QString family = QFontInfo(font).family();
    if (family.isEmpty())
        family = u"unknown-family"_s;
    return name + u" ["_s + family + u']';
}

} // namespace

QStringList missingFaces()
{
    QStringList missing;
    for (const FontFace& face : FontFaces::smokeTestFaces()) {
        if (!resolves(face))
            missing << QString(face.name);
    }
    return missing;
}

std::optional<QString> fontFolder(const QStringList& resourceRoots)
{
    for (const QString& root : resourceRoots) {
        const QFileInfo folder(root + u"/Fonts"_s);
        if (folder.isDir())
            return folder.absoluteFilePath();
    }
    return std::nullopt;
}

Report registerFontFiles(const QString& folder)
{
    Report report;
    QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(QDir::Files, QDir::Name); // hidden ones are left out
    QStringList paths;
    for (const QFileInfo& entry : entries) {
        if (entry.suffix().compare(u"ttf"_s, Qt::CaseInsensitive) == 0)
            paths << entry.absoluteFilePath();
    }
    paths.sort();
    for (const QString& path : std::as_const(paths)) {
        if (triedPaths().contains(path))
            continue;
        triedPaths().insert(path);
        if (QFontDatabase::addApplicationFont(path) >= 0) {
            report.registered << path;
            continue;
        }
        const QString line = u"Mirvo font registration failed for %1: not a loadable font file"_s
                                 .arg(QFileInfo(path).fileName());
        qCWarning(lcFonts).noquote() << line;
        report.failures << line;
    }
    return report;
}

Report verifyBundledFonts()
{
    return verifyBundledFonts(AppResourceBundle::searchRoots());
}

Report verifyBundledFonts(const QStringList& resourceRoots)
{
    Report report;
    if (!missingFaces().isEmpty()) {
        if (const auto folder = fontFolder(resourceRoots)) {
            report = registerFontFiles(*folder);
        } else {
            qCWarning(lcFonts).noquote() << u"Mirvo font registration: no Fonts folder in %1"_s
                                                .arg(resourceRoots.join(u", "_s));
        }
    }
    QStringList entries;
    for (const FontFace& face : FontFaces::smokeTestFaces()) {
        if (resolves(face))
            entries << smokeEntry(face);
    }
    report.smokeLine = u"Mirvo font smoke test: "_s + entries.join(u", "_s);
    qCDebug(lcFonts).noquote() << report.smokeLine;
    const QStringList missing = missingFaces();
    if (!missing.isEmpty()) {
        report.missingLine = u"Mirvo font smoke test failed: Bundled fonts missing after launch: "_s
                             + missing.join(u", "_s);
        qCWarning(lcFonts).noquote() << *report.missingLine;
    }
    return report;
}

} // namespace mirvo::MirvoFontDiagnostics
