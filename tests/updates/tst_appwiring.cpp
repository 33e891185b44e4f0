// The handshake and uninstall wired to a running delegate: its worker against the test coordinator, its
// updater's custody of the pause, its sign-out and its quit path.

#include "DelegateFixture.h"

#include "TestMain.h"
#include "shell/AppDelegate.h"
#include "updates/AppWiring.h"
#include "updates/UpdateController.h"
#include "worker/WorkerControllerBridge.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <unistd.h>

using namespace mirvo;
using namespace mirvo::test;
using namespace mirvo::updates;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Gives the delegate an updater that runs on the fixture's clock and defaults. The reference is
// taken before ownership moves to the delegate and is valid only as long as the delegate keeps
// this controller.
UpdateController& installUpdater(Shell& shell)
{
    UpdateController::Options options;
    options.clock = &shell.s.clock;
    options.defaults = shell.s.defaults.get();
    auto controller = std::make_unique<UpdateController>(shell.delegate->model.get(), nullptr, options);
    UpdateController& ref = *controller;
    shell.delegate->updateController = std::move(controller);
    return ref;
}

class AppWiringTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void handshakeQuiescesTheRunningWorker()
    {
        Shell shell;
        shell::AppDelegate& d = shell.make(false);
        UpdateController& updater = installUpdater(shell);
        QVERIFY(shell.buildAndStart());
        // The updater has to be ready for a headless upgrade before the handshake asks it to hold
        // the pause.
        QVERIFY(updater.prepareHeadlessUpgrade());

        QTemporaryDir dir;
        const QString folder = dir.filePath(u"agent"_s);
        QVERIFY(QDir().mkpath(folder));
        // Writes a fresh request for this very process and returns false if nothing was written.
        // The time comes from the clock the handshake also uses, so a request has to be written
        // again once that clock has moved on.
        const auto put = [&] {
            QFile file(folder + u"/request.json"_s);
            file.remove();
            const QJsonObject request{{"protocol"_L1, 1}, {"action"_L1, u"prepare-upgrade"_s},
                                      {"nonce"_L1, u"00112233445566778899aabbccddeeff"_s},
                                      {"expected_pid"_L1, qint64(::getpid())},
                                      {"issued_at"_L1, shell.s.clock.now().toSecsSinceEpoch()}};
            return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(request).toJson()) > 0;
        };
        HeadlessUpgradeHandshake::Options options;
        options.folder = folder;
        options.clock = &shell.s.clock;
        // The case calls handleRequest itself instead of having a signal start it.
        options.readSignals = false;
        HeadlessUpgradeHandshake handshake(headlessUpgradeCollaborators(d), options);
        const auto handle = [&] {
            // The spy is connected before the request starts, so an early finish is counted too,
            // and a new spy per call keeps the count at 1. The task is held while the clock is
            // advanced until the handshake is done.
            QSignalSpy finished(&handshake, &HeadlessUpgradeHandshake::finished);
            auto task = handshake.handleRequest();
            advanceUntil([&] { return finished.size() == 1; }, shell.s.clock);
        };

        // An answer that cannot be written: the worker stopped for it runs again, with no pause left.
        QVERIFY(put());
        // A folder in the place of the response file makes writing the answer fail, while the
        // request itself stays valid.
        QVERIFY(QDir().mkpath(folder + u"/response.json"_s));
        // Taken before the request, so a higher count later shows that the worker polled again.
        const int polls = shell.coordinator.count(WorkerProtocol::pollPath);
        handle();
        QVERIFY(!updater.holdsHeadlessUpgradePause());
        QVERIFY(shell.pauseReasons().isEmpty());
        QVERIFY(shell.waitFor([&] { return shell.coordinator.count(WorkerProtocol::pollPath) > polls; }));
        QCOMPARE(shell.quits, 0);

        // Answered: stopped, paused in the updater's custody, and the application quits.
        QVERIFY(QDir().rmdir(folder + u"/response.json"_s));
        QVERIFY(put()); // issued now: the clock moved on with the worker
        handle();
        QFile response(folder + u"/response.json"_s);
        QVERIFY(response.open(QIODevice::ReadOnly));
        const QJsonObject answer = QJsonDocument::fromJson(response.readAll()).object();
        QCOMPARE(answer.value("state"_L1).toString(), u"idle"_s);
        QCOMPARE(answer.value("prepared"_L1).toBool(), true);
        QVERIFY(updater.holdsHeadlessUpgradePause());
        // The pause has to be recorded under the agent's generation, which marks it as the one
        // taken for this handshake.
        QCOMPARE(updater.headlessUpgradePauseGeneration(), HeadlessUpgradeHandshake::agentGeneration);
        QCOMPARE(shell.pauseReasons(), QStringList{u"headless upgrade"_s});
        // The quit is waited for, as it need not have happened by the time finished was emitted.
        QVERIFY(shell.waitFor([&] { return shell.quits == 1; }));
    }

    void uninstallSignsOutAndQuits()
    {
        Shell shell;
        shell::AppDelegate& d = shell.make();
        d.installRequestCallbacks(); // as the launch does: sign-out stops the worker through them
        QVERIFY(shell.buildAndStart());
        // Puts a key into the defaults, so that the check for no keys at the end has something to
        // prove.
        shell.s.defaults->setBool(u"notify.daily"_s, true);
        // Makes sure the home folder holds something to remove: either the configuration file is
        // there already or a logs folder is created.
        QVERIFY(QFile::exists(QDir(shell.env.home()).filePath(u".mirvo/config.yaml"_s))
                || QDir(shell.env.home()).mkpath(u".mirvo/logs"_s));

        QStringList alerts;
        // The alerts are collected by reference, so the list is declared before the collaborators
        // and outlives them. An empty list at the end means that no step reported a problem.
        auto collaborators = uninstallCollaborators(d, [&alerts](const QString& message, const QString&) { alerts << message; });
        collaborators.deleteCredentials = [] {}; // no keyring in this test
        Uninstaller::Options options;
        // Names a program path inside the test's temporary folder, so the uninstall is not pointed
        // at the running test program.
        options.executablePath = QDir(shell.folder.path()).filePath(u"not-installed/mirvo"_s);
        auto task = Uninstaller::uninstall(collaborators, options);

        // Waiting for the quit comes first, because the checks below describe the state after the
        // whole uninstall, not a step on the way.
        QVERIFY(shell.waitFor([&] { return shell.quits == 1; }));
        QVERIFY(alerts.isEmpty());
        QCOMPARE(d.model->phase(), appstate::AppPhase::notEnrolled);
        // Both pointers must be null: signing out drops the worker's controller and its bridge,
        // rather than only pausing the worker as the handshake does.
        QVERIFY(!d.workerController);
        QVERIFY(!d.workerBridge);
        QVERIFY(shell.s.defaults->keys().isEmpty());
        // The quit that followed wrote nothing back.
        for (const QString& path : Uninstaller::ownedLocations(Uninstaller::Locations::current()))
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    }
};

} // namespace

MIRVO_TEST_MAIN(AppWiringTest)
#include "tst_appwiring.moc"
