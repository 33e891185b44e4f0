// Links: the portal first, then xdg-open, and where neither opens the page the owner is shown it; only
// https (and http to this computer) leaves the application.

#include "LogCapture.h"
#include "TestMain.h"

#include "app/LinkOpener.h"

#include <QDir>
#include <QTest>
#include <QTimer>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

class LinkOpenerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void triesEachWayInTurn_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("portalOpens");
        QTest::addColumn<bool>("xdgOpens");
        // What was tried, in order: "portal", "xdg-open", "shown".
        QTest::addColumn<QStringList>("tried");
        const QString page = u"https://mirvo.computer/feedback?source=mac-app"_s;
        QTest::newRow("portal opens it") << page << true << false << QStringList{u"portal"_s};
        QTest::newRow("xdg-open opens it") << page << false << true << QStringList{u"portal"_s, u"xdg-open"_s};
        QTest::newRow("nothing opens it: shown")
            << page << false << false << QStringList{u"portal"_s, u"xdg-open"_s, u"shown"_s};
        QTest::newRow("a local run's coordinator") << u"http://127.0.0.1:8123/feedback"_s << false << false
                                                   << QStringList{u"portal"_s, u"xdg-open"_s, u"shown"_s};
        QTest::newRow("plain http elsewhere: refused") << u"http://mirvo.computer/feedback"_s << true << true
                                                       << QStringList{};
        QTest::newRow("a file: refused") << u"file:///etc/passwd"_s << true << true << QStringList{};
        QTest::newRow("no host: refused") << u"https:///feedback"_s << true << true << QStringList{};
    }
    void triesEachWayInTurn()
    {
        QFETCH(QString, url);
        QFETCH(bool, portalOpens);
        QFETCH(bool, xdgOpens);
        QStringList tried;
        QUrl shown;
        app::LinkOpener::Options options;
        // The portal answers later, as D-Bus does.
        options.portal = [&](const QUrl&, std::function<void(bool, QString)> done) {
            tried << u"portal"_s;
            QTimer::singleShot(10, [done, portalOpens] { done(portalOpens, u"no portal"_s); });
        };
        options.xdgOpen = [&](const QUrl&, std::function<void(bool, QString)> done) {
            tried << u"xdg-open"_s;
            done(xdgOpens, u"xdg-open is not installed"_s);
        };
        options.showLink = [&](const QUrl& link) {
            tried << u"shown"_s;
            shown = link;
        };
        app::LinkOpener opener(std::move(options));
        LogCapture log("LinkOpener");
        opener.open(QUrl(url));
        QTest::qWait(100);
        QTEST(tried, "tried");
        if (tried.contains(u"shown"_s)) {
            QCOMPARE(shown, QUrl(url));
            // The log says why, with each way's reason.
            QCOMPARE(log.count(u"warning no way to open links here (no portal; xdg-open is not installed)"_s), 1);
        }
    }

    // Without xdg-open on the path, the real way says so rather than claim it opened the page.
    void xdgOpenMissingIsAFailure()
    {
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QDir::tempPath().toLocal8Bit());
        bool shown = false;
        app::LinkOpener::Options options;
        options.portal = [](const QUrl&, std::function<void(bool, QString)> done) { done(false, u"no portal"_s); };
        options.showLink = [&](const QUrl&) { shown = true; };
        app::LinkOpener opener(std::move(options));
        opener.open(QUrl(u"https://mirvo.computer/support"_s));
        QTRY_VERIFY(shown);
        qputenv("PATH", path);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(LinkOpenerTest)
#include "tst_linkopener.moc"
