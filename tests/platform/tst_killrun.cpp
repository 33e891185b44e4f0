// The kill run: a child rewrites config.yaml, a user-defaults file and the benchmark store in a loop
// and is killed (SIGKILL) at random moments, 100 times. After every kill each file must read whole,
// holding the value it held before or one the child wrote; temp files never pile up, and the next
// write leaves none.

#include "TestMain.h"
#include "YamlCheck.h"

#include "benchmark/BenchmarkStore.h"
#include "config/UserDefaults.h"
#include "config/WorkerConfigFile.h"
#include "config/YamlLineEditor.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

constexpr int kKills = 100;
constexpr quint32 kSeed = 20260301;

struct Values {
    qint64 config = -1;
    qint64 defaults = -1;
    qint64 benchmark = -1;
};

class KillRunTest : public QObject {
    Q_OBJECT

    QString m_folder;
    QString m_home;

    QString configPath() const { return m_home + u"/.mirvo/config.yaml"_s; }
    QString defaultsPath() const { return m_folder + u"/defaults.json"_s; }
    QString benchmarkPath() const { return m_folder + u"/benchmarks/latest.json"_s; }

    // Starts the writer; returns once it has written its first round.
    bool startWriter(QProcess& child, qint64 first, bool once = false) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, m_home);
        child.setProcessEnvironment(env);
        child.setProgram(QStringLiteral(MIRVO_KILLRUN_WRITER));
        QStringList arguments{m_folder, QString::number(first)};
        if (once)
            arguments << u"once"_s;
        child.setArguments(arguments);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start();
        if (!child.waitForStarted(60000))
            return false;
        while (!child.canReadLine()) {
            if (!child.waitForReadyRead(60000))
                return false;
        }
        return child.readLine() == "ready\n";
    }

    // The counter each file holds, or a failure text.
    std::expected<Values, QString> readValues() const
    {
        Values v;
        const auto config = configfile::read(configPath());
        if (!config || !*config)
            return std::unexpected(u"config.yaml does not read"_s);
        const auto minutes = YamlLineEditor::scalarTop(u"idle_detection", u"min_idle_minutes", **config);
        const auto n = minutes ? YamlLineEditor::toInt(*minutes) : std::nullopt;
        if (!n)
            return std::unexpected(u"config.yaml holds no counter:\n"_s + **config);
        v.config = *n;

        // Opened from a copy: a damaged file would be set aside.
        const QString copy = m_folder + u"/defaults-copy.json"_s;
        QFile::remove(copy);
        if (!QFile::copy(defaultsPath(), copy))
            return std::unexpected(u"defaults.json is missing"_s);
        const auto defaults = UserDefaults::open(copy);
        if (defaults->loadError() || !defaults->contains(u"kill.counter"_s))
            return std::unexpected(u"defaults.json does not read"_s);
        v.defaults = defaults->integerValue(u"kill.counter"_s);

        const auto state = benchmark::BenchmarkStore(benchmarkPath()).load();
        if (!state || !state->fingerprint.startsWith(u"k-"_s))
            return std::unexpected(u"the benchmark store does not read"_s);
        v.benchmark = state->fingerprint.mid(2).toLongLong();
        return v;
    }

    // Temp files beside each target.
    QStringList temps() const
    {
        QStringList out;
        for (const QString& folder : QStringList{m_home + u"/.mirvo"_s, m_folder, m_folder + u"/benchmarks"_s}) {
            for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
                if (name.contains(u".tmp-"_s))
                    out << folder + u'/' + name;
            }
        }
        return out;
    }

private Q_SLOTS:
    void killedWritersLeaveWholeFiles()
    {
        MIRVO_REQUIRE_PYYAML(python);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        m_folder = dir.path();
        m_home = dir.filePath(u"home"_s);
        QVERIFY(QDir().mkpath(m_home + u"/.mirvo"_s));
        // An enrolled machine's file, with the owner's comment making each write long.
        QFile seed(configPath());
        QVERIFY(seed.open(QIODevice::WriteOnly));
        seed.write("coordinator_url: 'https://c.example'\nworker_id: 'w1'\n# " + QByteArray(128 * 1024, 'c') + "\n");
        seed.close();

        QProcess first;
        QVERIFY(startWriter(first, 0, true));
        QVERIFY(first.waitForFinished(60000) && first.exitCode() == 0);
        auto before = readValues();
        if (!before)
            QFAIL(qPrintable(before.error()));
        QCOMPARE(before->config, 0);

        QRandomGenerator rng(kSeed);
        QList<test::YamlCase> snapshots;
        for (int kill = 1; kill <= kKills; ++kill) {
            const qint64 start = qint64(kill) * 1000000;
            QProcess child;
            QVERIFY2(startWriter(child, start), qPrintable(u"kill %1: the writer did not start"_s.arg(kill)));
            std::this_thread::sleep_for(std::chrono::microseconds(rng.bounded(25000)));
            child.kill();
            QVERIFY(child.waitForFinished(60000));

            const auto after = readValues();
            if (!after)
                QFAIL(qPrintable(u"kill %1: %2"_s.arg(kill).arg(after.error())));
            // The old value or a new one, never anything else.
            const auto oldOrNew = [start](qint64 old, qint64 now) { return now == old || now >= start; };
            QVERIFY2(oldOrNew(before->config, after->config), qPrintable(u"kill %1: config %2"_s.arg(kill).arg(after->config)));
            QVERIFY2(oldOrNew(before->defaults, after->defaults), qPrintable(u"kill %1"_s.arg(kill)));
            QVERIFY2(oldOrNew(before->benchmark, after->benchmark), qPrintable(u"kill %1"_s.arg(kill)));
            before = after;

            // The writes run one after another and each sweeps what an earlier kill left of its own, so at
            // most the one temp file a kill between naming and renaming leaves.
            const QStringList left = temps();
            QVERIFY2(left.size() <= 1, qPrintable(left.join(u'\n')));
            const QString snapshot = dir.filePath(u"config-%1.yaml"_s.arg(kill));
            QVERIFY(QFile::copy(configPath(), snapshot));
            snapshots.append({snapshot, {{{u"idle_detection"_s, u"min_idle_minutes"_s}, after->config}}, {}});
        }

        QProcess last;
        QVERIFY(startWriter(last, 999999999, true));
        QVERIFY(last.waitForFinished(60000) && last.exitCode() == 0);
        QCOMPARE(temps(), QStringList());
        const QString failures = test::yamlFailures(python, snapshots);
        QVERIFY2(failures.isEmpty(), qPrintable(failures));
    }
};

} // namespace

MIRVO_TEST_MAIN(KillRunTest)
#include "tst_killrun.moc"
