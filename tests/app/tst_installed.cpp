// An install made by `cmake --install` under a prefix of its own: the executable finds what it reads at
// run time (benchmark clip, word list, typefaces, catalogue) in its own tree, with no source-tree path
// built in, and its one-time benchmark reaches a local run's coordinator.

#include "DBusSession.h"
#include "FakeUPower.h"
#include "KeyringDaemon.h"
#include "InferenceProcessors.h"
#include "LocalRun.h"
#include "LocalRunProfile.h"
#include "LocalRunTestOptions.h"
#include "TestAudio.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include "config/UserDefaults.h"
#include "shell/AppDelegate.h"

#include <QDBusConnection>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <csignal>
#include <cstdio>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// The desktop's screensaver service: the machine has been idle for an hour.
class IdleScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public Q_SLOTS:
    uint GetSessionIdleTime() { return 3600 * 1000; }
};

class InstalledTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // scripts/install refuses what it cannot use with its usage, before it builds anything.
    void installScriptExplainsItsArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");
        QTest::newRow("--prefix alone") << QStringList{u"--prefix"_s} << u"--prefix needs a folder"_s;
        QTest::newRow("--prefix=") << QStringList{u"--prefix="_s} << u"--prefix needs a folder"_s;
        QTest::newRow("--prefix then an option") << QStringList{u"--prefix"_s, u"--check"_s}
                                                 << u"--prefix needs a folder"_s;
        QTest::newRow("unknown") << QStringList{u"--frobnicate"_s} << u"unknown argument: --frobnicate"_s;
    }
    void installScriptExplainsItsArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        QProcess script;
        script.start(u"bash"_s, QStringList{QStringLiteral(MIRVO_SOURCE_DIR "/scripts/install")} + arguments);
        QVERIFY(script.waitForFinished(30000));
        const QString errors = QString::fromUtf8(script.readAllStandardError());
        QCOMPARE(script.exitCode(), 2);
        QCOMPARE(errors, u"scripts/install: "_s + reason + u"\nusage: scripts/install [--prefix FOLDER] | --check\n"_s);
    }

    // `mirvo --check-decoder`, which `scripts/install --check` runs on the installed copy, decodes a short clip
    // through the decoder beside the program and fails with the decoder's own words when it does not start.
    void decoderCheck_data()
    {
        QTest::addColumn<QByteArray>("helper"); // empty: the build's own
        QTest::addColumn<QString>("says");
        QTest::newRow("the build's decoder") << QByteArray() << u"The audio decoder works: "_s;
        QTest::newRow("exits 127") << QByteArray("#!/bin/sh\nexit 127\n")
                                   << u"mirvo: the audio decoder does not work: "_s;
        QTest::newRow("crashes at start") << QByteArray("#!/bin/sh\nkill -SEGV $$\n")
                                          << u"mirvo: the audio decoder does not work: "_s;
    }
    void decoderCheck()
    {
        QFETCH(QByteArray, helper);
        QFETCH(QString, says);
        // A link to the program in a folder of its own (beside the build, on its file system), with a decoder there.
        QTemporaryDir folder(QStringLiteral(MIRVO_BUILD_DIR "/decoder-check-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString program = folder.filePath(u"mirvo"_s);
        QVERIFY(::link(MIRVO_BUILD_DIR "/src/mirvo", QFile::encodeName(program).constData()) == 0);
        const QString decoder = folder.filePath(u"mirvo-audio-decoder"_s);
        if (helper.isEmpty()) {
            QVERIFY(::link(MIRVO_BUILD_DIR "/src/mirvo-audio-decoder", QFile::encodeName(decoder).constData()) == 0);
        } else {
            QFile file(decoder);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(helper);
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        test::TestEnvironment env;
        QProcess mirvo;
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        variables.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        mirvo.setProcessEnvironment(variables);
        mirvo.start(program, {u"--check-decoder"_s});
        QVERIFY(mirvo.waitForFinished(60000));
        const QString output = QString::fromUtf8(mirvo.readAllStandardOutput() + mirvo.readAllStandardError());
        QVERIFY2(output.startsWith(says), qPrintable(output));
        QCOMPARE(mirvo.exitCode(), helper.isEmpty() ? 0 : 1);
        if (helper.isEmpty())
            QVERIFY2(output.contains(decoder), qPrintable(output));
    }

    // Installed by `cmake --install` under a prefix of its own, Mirvo finds the benchmark clip there (no
    // source-tree path is built in) and its one-time benchmark reaches the coordinator.
    void installedBuildFindsItsResources()
    {
        KeyringHome home;
        QVERIFY2(home.keyring.isRunning(), qPrintable(home.keyring.error()));
        const QString prefix = home.env.root() + u"/prefix"_s;
        QProcess install;
        install.setProcessChannelMode(QProcess::ForwardedChannels);
        install.start(QStringLiteral(MIRVO_CMAKE), {u"--install"_s, QStringLiteral(MIRVO_BUILD_DIR), u"--prefix"_s, prefix});
        QVERIFY(install.waitForFinished(120000));
        QCOMPARE(install.exitCode(), 0);
        const QString share = prefix + u"/share/mirvo/"_s;
        for (const QString& file : {u"Benchmark/hello_world.wav"_s, u"Benchmark/hello_world.txt"_s,
                                    u"WorkerIDWords.json"_s, u"ModelArtifactManifests.json"_s,
                                    u"Fonts/Geist-Regular.ttf"_s})
            QVERIFY2(QFileInfo(share + file).isFile(), qPrintable(file));
        const QString executable = prefix + u"/bin/mirvo"_s;
        QFile binary(executable);
        QVERIFY(binary.open(QIODevice::ReadOnly));
        const QByteArray program = binary.readAll();
        QVERIFY(!program.contains((sourceDir() + u"/resources"_s).toUtf8()));
        // The decode helper's test seams and the build's own helpers are the test programs' alone.
        QFile helper(prefix + u"/bin/mirvo-audio-decoder"_s);
        QVERIFY(helper.open(QIODevice::ReadOnly));
        const QByteArray helperProgram = helper.readAll();
        for (const QByteArray& word : {QByteArray("MIRVO_TEST_DECODER"), QByteArray(MIRVO_BUILD_DIR "/src/mirvo-audio-decoder"),
                                       QByteArray("mirvo-audio-decoder-test")}) {
            QVERIFY2(!program.contains(word), word.constData());
            QVERIFY2(!helperProgram.contains(word), word.constData());
        }
        QVERIFY(!helperProgram.contains("early-crash"));

        // Mains power and an idle desktop, so that the benchmark's conditions hold.
        DBusSession systemBus;
        QVERIFY2(systemBus.isRunning(), qPrintable(systemBus.error()));
        FakeUPower upower;
        QDBusConnection upowerService = systemBus.connection(u"upower"_s);
        QVERIFY(upowerService.registerObject(u"/org/freedesktop/UPower"_s, &upower, QDBusConnection::ExportAllProperties));
        QVERIFY(upowerService.registerService(u"org.freedesktop.UPower"_s));
        IdleScreenSaver screenSaver;
        QDBusConnection screenSaverService = home.keyring.bus().connection(u"screensaver"_s);
        QVERIFY(screenSaverService.registerObject(u"/org/freedesktop/ScreenSaver"_s, &screenSaver,
                                                  QDBusConnection::ExportAllSlots));
        QVERIFY(screenSaverService.registerService(u"org.freedesktop.ScreenSaver"_s));

        TestCoordinator coordinator;
        auto run = LocalRun::install(coordinator, localRunTestOptions());
        QVERIFY2(run.has_value(), run ? "" : qPrintable(run.error()));
        pointProfileAtLocalFeed(*UserDefaults::open(UserDefaults::standardPath()), coordinator.baseUrl());
        const QString catalog = home.env.root() + u"/catalog.json"_s;
        QVERIFY((*run)->writeCatalog(catalog).has_value());
        const auto enrolled = enrolLocalProfile(coordinator.baseUrl(), u"test-worker"_s, u"test-worker-token"_s);
        QVERIFY2(enrolled.has_value(), enrolled ? "" : qPrintable(enrolled.error()));

        QProcess mirvo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, systemBus.address());
        // The benchmark's upload is logged at debug.
        env.insert(u"QT_LOGGING_RULES"_s, u"computer.mirvo.BenchmarkRunner.debug=true"_s);
        // Test switches of the decode helper in an owner's environment change nothing: its benchmark decodes.
        env.insert(u"MIRVO_TEST_DECODER_FAULT"_s, u"crash"_s);
        env.insert(u"MIRVO_TEST_DECODER_LIMITS"_s, u"memory=1000,cpu=1,wall=1"_s);
        env.insert(u"MIRVO_TEST_DECODER_EXECUTABLE"_s, u"/bin/false"_s);
        mirvo.setProcessEnvironment(env);
        limitToProcessors(mirvo, MIRVO_TEST_INFERENCE_THREADS);
        // Its log, read here and passed on.
        QByteArray log;
        QObject::connect(&mirvo, &QProcess::readyReadStandardError, &mirvo, [&] {
            const QByteArray chunk = mirvo.readAllStandardError();
            log += chunk;
            std::fwrite(chunk.constData(), 1, size_t(chunk.size()), stderr);
        });
        mirvo.start(executable, {u"--coordinator"_s, coordinator.baseUrl().toString(), u"--model-catalog"_s, catalog});
        QVERIFY2(mirvo.waitForStarted(), qPrintable(mirvo.errorString()));
        QVERIFY(coordinator.waitForRequests(QString::fromLatin1(WorkerProtocol::benchmarksPath), 1,
                                            Milliseconds(inferenceWaitMs), "POST"));
        const QJsonObject report =
            coordinator.lastRequest(QString::fromLatin1(WorkerProtocol::benchmarksPath), "POST")->jsonObject();
        QVERIFY2(QJsonDocument(report).toJson().contains("hello_world_v1"), QJsonDocument(report).toJson().constData());

        // The benchmark finishes before the quit.
        QVERIFY(QTest::qWaitFor([&] { return log.contains("benchmark upload succeeded"); }, 60000));
        QVERIFY2(!log.contains("audio decoder"), log.constData());
        QVERIFY(mirvo.processId() > 0);
        ::kill(pid_t(mirvo.processId()), SIGTERM);
        QVERIFY(QTest::qWaitFor([&] { return mirvo.state() == QProcess::NotRunning; },
                                int(shell::AppDelegate::drainCap.count()) + 15000));
        QCOMPARE(mirvo.exitCode(), 0);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(InstalledTest)
#include "tst_installed.moc"
