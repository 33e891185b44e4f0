/*
 * Checks that bundled fonts are found, registered and reported, using real faces copied from the
 * build's Fonts folder into temporary folders. Registration outlives a case, so the cases build on
 * one another: Newsreader goes from absent, to Regular and Medium, to complete. The reports are
 * checked on two sides: the files registered by that call and the faces that resolve afterwards.
 * The last case needs all faces loaded, to show that nothing more is registered.
 */
#include "domain/AppResourceBundle.h"
#include "ui/design/FontRegistration.h"

#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QTemporaryDir>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// The build's Fonts folder, with the real faces.
QString builtFonts()
{
    return MirvoFontDiagnostics::fontFolder(AppResourceBundle::searchRoots()).value_or(QString());
}

void copyFace(const QString& from, const QString& to)
{
    // QFile::copy neither creates folders nor overwrites a file, so the target's folder is made
    // first and the target must be new. A failed check returns from this helper only; the calling
    // case runs on, already marked as failed.
    QVERIFY(QDir().mkpath(QFileInfo(to).absolutePath()));
    QVERIFY2(QFile::copy(builtFonts() + u'/' + from, to), qPrintable(from));
}

// Fonts stay registered for the life of the process, so the cases run in order: first with
// Newsreader missing, then registering parts of it, then everything.
class TestFonts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(builtFonts() + u"/Geist-Regular.ttf"_s), "the build's Fonts folder is missing");
        // A Newsreader already available to the process would leave nothing to report as missing
        // in the first case.
        QVERIFY(!QFontDatabase::families().contains(u"Newsreader"_s));
    }

    void aMissingFamilyIsReported()
    {
        QTemporaryDir root;
        for (const char* face : {"Geist-Regular.ttf", "Geist-Medium.ttf", "Geist-SemiBold.ttf", "Geist-Bold.ttf"})
            copyFace(QString::fromLatin1(face), root.path() + u"/Fonts/"_s + QString::fromLatin1(face));
        // The first root does not exist, so the folder has to be found through the second. Only
        // Geist was copied, yet JetBrains Mono is in the smoke line below: that line lists faces
        // that resolve, not files just registered.
        const auto report = MirvoFontDiagnostics::verifyBundledFonts({root.path() + u"/nothing"_s, root.path()});
        QCOMPARE(report.registered.size(), 4);
        QCOMPARE(report.smokeLine,
                 u"Mirvo font smoke test: Geist-Regular [Geist], Geist-Medium [Geist], Geist-SemiBold [Geist], "
                 "Geist-Bold [Geist], JetBrainsMono-Regular [JetBrains Mono], JetBrainsMono-Medium [JetBrains Mono], "
                 "JetBrainsMono-SemiBold [JetBrains Mono]"_s);
        QCOMPARE(report.missingLine,
                 u"Mirvo font smoke test failed: Bundled fonts missing after launch: Newsreader16pt-Regular, "
                 "Newsreader16pt-Medium, Newsreader16pt-SemiBold"_s);
    }

    void onlyDirectTtfFilesAreRegisteredInPathOrder()
    {
        QTemporaryDir dir;
        const QString fonts = dir.path();
        // Medium is copied before Regular, so the order expected below follows the paths, not the
        // order of creation. The upper-case TTF must count as a match.
        copyFace(u"Newsreader_500Medium.ttf"_s, fonts + u"/b-medium.TTF"_s);
        copyFace(u"Newsreader_400Regular.ttf"_s, fonts + u"/a-regular.ttf"_s);
        // The content is a loadable face; only the ending of the file name keeps it out.
        copyFace(u"Newsreader_600SemiBold.ttf"_s, fonts + u"/c-semibold.otf"_s);
        copyFace(u"Newsreader_600SemiBold.ttf"_s, fonts + u"/sub/d-semibold.ttf"_s);
        copyFace(u"Newsreader_600SemiBold.ttf"_s, fonts + u"/.e-semibold.ttf"_s);
        QFile corrupt(fonts + u"/corrupt.ttf"_s);
        QVERIFY(corrupt.open(QIODevice::WriteOnly));
        corrupt.write(QByteArray(4096, 'x'));
        corrupt.close();

        // Has to be set before the call that warns. The case fails if this message never comes.
        QTest::ignoreMessage(QtWarningMsg, "Mirvo font registration failed for corrupt.ttf: not a loadable font file");
        auto report = MirvoFontDiagnostics::registerFontFiles(fonts);
        QCOMPARE(report.registered, (QStringList{fonts + u"/a-regular.ttf"_s, fonts + u"/b-medium.TTF"_s}));
        QCOMPARE(report.failures.size(), 1);
        const QStringList styles = QFontDatabase::styles(u"Newsreader"_s);
        QVERIFY2(styles.contains(u"Regular"_s) && styles.contains(u"Medium"_s), qPrintable(styles.join(u", "_s)));
        QVERIFY2(!styles.contains(u"SemiBold"_s), "an otf, hidden or nested file was registered");

        // Every path is tried once per process: a second run is silent.
        report = MirvoFontDiagnostics::registerFontFiles(fonts);
        QVERIFY(report.registered.isEmpty());
        QVERIFY(report.failures.isEmpty());
    }

    void theBuiltFontsResolveEveryFace()
    {
        const auto report = MirvoFontDiagnostics::verifyBundledFonts(AppResourceBundle::searchRoots());
        // SemiBold was left unregistered by the previous case, so a partly loaded family must
        // still trigger registration.
        QVERIFY(!report.registered.isEmpty());
        QCOMPARE(report.missingLine, std::nullopt);
        QCOMPARE(report.smokeLine,
                 u"Mirvo font smoke test: Newsreader-Regular [Newsreader], Newsreader-Medium [Newsreader], "
                 "Newsreader-SemiBold [Newsreader], Geist-Regular [Geist], Geist-Medium [Geist], "
                 "Geist-SemiBold [Geist], Geist-Bold [Geist], JetBrainsMono-Regular [JetBrains Mono], "
                 "JetBrainsMono-Medium [JetBrains Mono], JetBrainsMono-SemiBold [JetBrains Mono]"_s);
        QVERIFY(MirvoFontDiagnostics::missingFaces().isEmpty());
    }

    void nothingIsRegisteredWhenEveryFaceResolves()
    {
        QTemporaryDir root;
        // This new temporary path has not been tried before, so the empty list below comes from
        // the faces resolving already and not from the once-per-path rule.
        copyFace(u"Geist-Regular.ttf"_s, root.path() + u"/Fonts/Geist-Regular.ttf"_s);
        const auto report = MirvoFontDiagnostics::verifyBundledFonts({root.path()});
        QVERIFY(report.registered.isEmpty());
        QCOMPARE(report.missingLine, std::nullopt);
        // One bracket per face: 3 Newsreader + 4 Geist + 3 JetBrains Mono = 10.
        QCOMPARE(report.smokeLine.count(u'['), 10);
    }
};

} // namespace

MIRVO_TEST_GUI_MAIN(TestFonts)
#include "tst_fonts.moc"
