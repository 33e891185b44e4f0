/*
 * Tests how a processor brand becomes a chip tier, how a machine model and brand become a readable
 * description, how Linux system files supply both, and how the computer's name is chosen.
 * Table-driven slots feed most cases; the Linux ones are written as small files under a temporary
 * root that the reader takes in place of the real one. Log output counts as behaviour here, so a
 * counter replaces Qt's global message handler while a test watches one category. The last test
 * runs a fake hostname service on a private bus and needs the event loop to turn before answers
 * arrive.
 */
#include "domain/ChipTier.h"
#include "domain/HardwareModelIdentifier.h"
#include "platform/HardwareInfo.h"
#include "platform/HostNameSource.h"

#include "DBusSession.h"
#include "TestMain.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QDBusMessage>
#include <QSignalSpy>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Missing parent folders are created first, since opening a file does not create them. The file is
// closed when the function returns, so its contents are on disk before the caller reads them. A
// failed QVERIFY leaves only this helper: the test is marked failed, but the calling slot runs on.
void writeFile(const QString& root, const QString& relative, const QByteArray& contents)
{
    const QString path = root + u'/' + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

// Counts log lines of one category while alive.
class LogCounter {
public:
    // The category pointer is kept, not copied, so pass a string that outlives the counter, as a
    // literal does.
    explicit LogCounter(const char* category)
    {
        // Qt takes a plain function pointer as its handler, so the lambda below can capture
        // nothing and has to reach its data through statics. They are cleared here because they
        // still hold what an earlier counter gathered.
        s_category = category;
        s_lines.clear();
        s_types.clear();
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            // Compares the text, not the pointer, as equal category names may sit at different
            // addresses. Messages of other categories are dropped while the counter lives; they
            // are not passed on to the previous handler.
            if (context.category && qstrcmp(context.category, s_category) == 0) {
                s_lines.append(message);
                s_types.append(type);
            }
        });
    }
    // Puts back the handler found at construction. Counters must therefore end in the reverse
    // order of their creation, which scoping gives.
    ~LogCounter() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }
    QList<QtMsgType> types() const { return s_types; }

private:
    // Shared by all instances: a second counter alive at the same time would empty the first one's
    // lines and take over its category.
    static inline const char* s_category = nullptr;
    static inline QStringList s_lines;
    static inline QList<QtMsgType> s_types;
    QtMessageHandler m_previous;
};

// Stands in for systemd-hostnamed on a private bus.
class FakeHostnamed : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.hostname1")
    Q_PROPERTY(QString PrettyHostname READ prettyHostname)
public:
    // Setting this tells nobody on the bus. A client sees the new value when it next reads the
    // property, so a test has to send the change signal itself.
    QString pretty;
    QString prettyHostname() const { return pretty; }
};

} // namespace

namespace MIRVO_TEST_UNIT {

// Qt Test runs the private slots in the order they are declared, and calls a slot once for each
// row that its _data partner adds.
class TestHardware : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void brandClassification_data()
    {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<std::optional<ChipTier>>("tier");
        // Wraps the tier in the exact type of the column, because Qt Test refuses a value streamed
        // in with a different type than addColumn named.
        const auto t = [](ChipTier x) { return std::optional(x); };
        QTest::newRow("M1") << u"Apple M1"_s << t(ChipTier::t1);
        QTest::newRow("M1 Pro") << u"Apple M1 Pro"_s << t(ChipTier::t2);
        QTest::newRow("M1 Max") << u"Apple M1 Max"_s << t(ChipTier::t3);
        QTest::newRow("M1 Ultra") << u"Apple M1 Ultra"_s << t(ChipTier::t4);
        QTest::newRow("M2 Ultra") << u"Apple M2 Ultra"_s << t(ChipTier::t4);
        QTest::newRow("M3") << u"Apple M3"_s << t(ChipTier::t1);
        QTest::newRow("M3 Max") << u"Apple M3 Max"_s << t(ChipTier::t3);
        // The plain chip is not t1 in every generation: the M4 shares t2 with the M4 Pro, while
        // the plain M1 and M3 are t1.
        QTest::newRow("M4") << u"Apple M4"_s << t(ChipTier::t2);
        QTest::newRow("M4 Pro") << u"Apple M4 Pro"_s << t(ChipTier::t2);
        QTest::newRow("M4 Max") << u"Apple M4 Max"_s << t(ChipTier::t3);
        QTest::newRow("capitals") << u"APPLE M4 MAX"_s << t(ChipTier::t3);
        // The generation has to be matched as a complete number. A search for the prefix "M4"
        // would also hit "M40" and give t2 instead of t1.
        QTest::newRow("M40 is no M4") << u"Apple M40"_s << t(ChipTier::t1);
        // "Ultra" alone must not lead to t4; without an Apple M chip in the brand there is no tier
        // at all.
        QTest::newRow("ultra without apple m") << u"Intel Core Ultra 7 155H"_s << std::optional<ChipTier>();
        QTest::newRow("intel") << u"Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz"_s << std::optional<ChipTier>();
        QTest::newRow("empty") << QString() << std::optional<ChipTier>();
    }
    void brandClassification()
    {
        QFETCH(QString, brand);
        QFETCH(std::optional<ChipTier>, tier);
        QCOMPARE(chipTierForBrandString(brand), tier);
    }

    // Every processor but Apple's takes the fallback: the usual case here, said once and at debug only, so a
    // start logs nothing of it.
    void unknownBrandFallsBackToT1WithOneLine()
    {
        // The line is logged once per process, not once per counter, so no slot that runs earlier
        // may ask for the fallback with an empty brand, or the list below would be empty.
        LogCounter log("computer.mirvo.ChipTier");
        QCOMPARE(chipTierOrFallback(QString()), ChipTier::t1);
        // The two spaces before the dash are right: the empty brand stands between them.
        QCOMPARE(log.lines(), QStringList{u"ChipTier: unknown brand_string  — defaulting to .t1"_s});
        QCOMPARE(log.types(), QList<QtMsgType>{QtDebugMsg});
        QCOMPARE(chipTierOrFallback(QString()), ChipTier::t1);
        QCOMPARE(chipTierOrFallback(u"Apple M2 Max"_s), ChipTier::t3);
        // Still one line: the repeated empty brand is not reported again, and a recognised brand
        // such as the M2 Max logs nothing.
        QCOMPARE(log.lines().size(), 1);
    }

    // The tier depends on the machine running the test, so later answers are compared with the
    // first, not with a fixed value. At most one line is allowed rather than exactly one, because
    // a recognised processor logs none.
    void currentTierIsClassifiedOnce()
    {
        LogCounter log("computer.mirvo.ChipTier");
        const ChipTier first = currentChipTier();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(currentChipTier(), first);
        QVERIFY(log.lines().size() <= 1);
    }

    // Raw values are matched with their case, so "T3" is no tier. The enum's order carries meaning
    // too, as tiers are compared with <.
    void chipTierRawValues()
    {
        QCOMPARE(allCases<ChipTier>(), (std::array{ChipTier::t1, ChipTier::t2, ChipTier::t3, ChipTier::t4}));
        QCOMPARE(fromRawValue<ChipTier>(u"t3"), ChipTier::t3);
        QCOMPARE(fromRawValue<ChipTier>(u"T3"), std::nullopt);
        QVERIFY(ChipTier::t1 < ChipTier::t4);
    }

    // An empty logLine means that the row must log nothing; otherwise it is a part of the one line
    // expected.
    void describe_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("brand");
        QTest::addColumn<std::optional<QString>>("family");
        QTest::addColumn<std::optional<QString>>("chip");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("in table") << u"Mac15,8"_s << u"whatever"_s << std::optional(u"MacBook Pro"_s)
                                  << std::optional(u"M3 Max"_s) << QString();
        QTest::newRow("last row") << u"Mac15,14"_s << QString() << std::optional(u"Mac Studio"_s)
                                  << std::optional(u"M3 Ultra"_s) << QString();
        // The table lookup respects case, so "mac15,8" misses the row that "Mac15,8" finds. The
        // chip then comes from the brand with "Apple " cut off, and the family stays unknown.
        QTest::newRow("case matters") << u"mac15,8"_s << u"Apple M3 Max"_s << std::optional<QString>()
                                      << std::optional(u"M3 Max"_s) << u"described by its processor"_s;
        // Three rows share the identifier Mac99,1 with different brands, and each expects a line
        // of its own. Remembering reported machines by identifier alone would silence the later
        // two.
        QTest::newRow("brand fallback") << u"Mac99,1"_s << u"Apple M9"_s << std::optional<QString>()
                                        << std::optional(u"M9"_s) << u"described by its processor"_s;
        // Cutting off "Apple " leaves nothing, which has to become no chip rather than an empty
        // name. The log still speaks of the processor, because a brand was given.
        QTest::newRow("brand only prefix") << u"Mac99,1"_s << u"Apple "_s << std::optional<QString>()
                                           << std::optional<QString>() << u"described by its processor"_s;
        QTest::newRow("intel brand kept") << u"ThinkPad"_s << u"Intel(R) Core(TM) i5"_s << std::optional<QString>()
                                          << std::optional(u"Intel(R) Core(TM) i5"_s) << u"described by its processor"_s;
        QTest::newRow("nothing known") << u"Mac99,1"_s << QString() << std::optional<QString>()
                                       << std::optional<QString>() << u"gives no name either"_s;
    }
    void describe()
    {
        QFETCH(QString, raw);
        QFETCH(QString, brand);
        QFETCH(std::optional<QString>, family);
        QFETCH(std::optional<QString>, chip);
        QFETCH(QString, logLine);
        // Created afresh for each row, so the counts below cover this row's calls alone.
        LogCounter log("computer.mirvo.HardwareModelIdentifier");
        const auto d = HardwareModelIdentifier::describe(raw, brand);
        QCOMPARE(d.family, family);
        QCOMPARE(d.chip, chip);
        QCOMPARE(d.raw, raw);
        if (logLine.isEmpty()) {
            QVERIFY(log.lines().isEmpty());
        } else {
            QCOMPARE(log.lines().size(), 1);
            QVERIFY2(log.lines()[0].contains(logLine) && log.lines()[0].contains(raw), qPrintable(log.lines()[0]));
            // Written for an owner: no source file to edit.
            QVERIFY2(!log.lines()[0].contains(u".cpp"_s), qPrintable(log.lines()[0]));
            // The same machine again is described alike but not reported again.
            QCOMPARE(HardwareModelIdentifier::describe(raw, brand).chip, chip);
            QCOMPARE(log.lines().size(), 1);
        }
    }

    // Repeated identifiers collapse in the set, so a duplicate row would make it smaller than the
    // table. Adding a row to the table means raising both numbers.
    void tableHasEveryRowOnce()
    {
        QSet<QString> ids;
        for (const auto& row : HardwareModelIdentifier::table())
            ids.insert(QString::fromLatin1(row.identifier));
        QCOMPARE(HardwareModelIdentifier::table().size(), 47u);
        QCOMPARE(ids.size(), 47);
    }

    // Each row lists a small file tree and what the readers must make of it. A file left out
    // stands for one the system does not have.
    void linuxReaders_data()
    {
        QTest::addColumn<QByteArrayList>("files");  // path, contents, path, contents …
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("model");
        QTest::addColumn<std::optional<quint64>>("memory");
        QTest::addColumn<ChipTier>("tier");

        // The first "model name" wins over the second processor's. Line ends are trimmed, and
        // MemTotal counts units of 1024 bytes: 16181112 kB gives 16569458688 bytes.
        QTest::newRow("x86 laptop")
            << QByteArrayList{"proc/cpuinfo",
                              "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz\n\n"
                              "processor\t: 1\nmodel name\t: other\n",
                              "sys/class/dmi/id/product_name", "20KH006JUS\n",
                              "proc/meminfo", "MemTotal:       16181112 kB\nMemFree:         1000 kB\n"}
            << u"Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz"_s << u"20KH006JUS"_s
            << std::optional<quint64>(16181112ull * 1024) << ChipTier::t1;
        // The block size is hexadecimal without a prefix: 8000000 is 134217728 bytes. Two blocks
        // are online and the third is not, so the result is 268435456 bytes. The 1 kB in meminfo
        // shows that memory blocks take precedence over MemTotal.
        QTest::newRow("intel mac with memory blocks")
            << QByteArrayList{"proc/cpuinfo", "model name\t: Intel(R) Core(TM) i9-9880H CPU @ 2.30GHz\n",
                              "sys/class/dmi/id/product_name", "MacBookPro16,1\n",
                              "sys/devices/system/memory/block_size_bytes", "8000000\n",
                              "sys/devices/system/memory/memory0/online", "1\n",
                              "sys/devices/system/memory/memory1/online", "1\n",
                              "sys/devices/system/memory/memory2/online", "0\n",
                              "proc/meminfo", "MemTotal: 1 kB\n"}
            << u"Intel(R) Core(TM) i9-9880H CPU @ 2.30GHz"_s << u"MacBookPro16,1"_s
            << std::optional<quint64>(2ull * 0x8000000) << ChipTier::t1;
        // This cpuinfo has no "model name", so the brand is built from the chip named in the
        // device tree's model. The explicit length keeps the trailing zero bytes in the file, as a
        // device tree has them, and the reader must strip them.
        QTest::newRow("apple silicon device tree")
            << QByteArrayList{"proc/cpuinfo", "processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x61\n",
                              "proc/device-tree/model", QByteArray("Apple MacBook Pro (14-inch, M1 Pro, 2021)\0", 43),
                              "proc/meminfo", "MemTotal: 16000000 kB\n"}
            << u"Apple M1 Pro"_s << u"Apple MacBook Pro (14-inch, M1 Pro, 2021)"_s
            << std::optional<quint64>(16000000ull * 1024) << ChipTier::t2;
        // "Pro" belongs to the MacBook here, not to the chip: taking it for the chip would give t2
        // instead of t1. The model also sits at the other device tree path, and without meminfo
        // there is no memory figure.
        QTest::newRow("apple base chip in a pro case")
            << QByteArrayList{"sys/firmware/devicetree/base/model", QByteArray("Apple MacBook Pro (13-inch, M2, 2022)\0", 38)}
            << u"Apple M2"_s << u"Apple MacBook Pro (13-inch, M2, 2022)"_s << std::optional<quint64>() << ChipTier::t1;
        // With no Apple chip in the text, the model serves unchanged as the brand, and the tier
        // falls back to t1.
        QTest::newRow("other arm board")
            << QByteArrayList{"proc/device-tree/model", QByteArray("Raspberry Pi 4 Model B Rev 1.4\0", 31)}
            << u"Raspberry Pi 4 Model B Rev 1.4"_s << u"Raspberry Pi 4 Model B Rev 1.4"_s << std::optional<quint64>()
            << ChipTier::t1;
        QTest::newRow("nothing readable") << QByteArrayList{} << QString() << QString() << std::optional<quint64>()
                                          << ChipTier::t1;
    }
    void linuxReaders()
    {
        QFETCH(QByteArrayList, files);
        QFETCH(QString, brand);
        QFETCH(QString, model);
        QFETCH(std::optional<quint64>, memory);
        QFETCH(ChipTier, tier);
        QTemporaryDir root;
        // Takes the list two entries at a time, path then contents; the i + 1 bound keeps the
        // second index inside the list.
        for (qsizetype i = 0; i + 1 < files.size(); i += 2)
            writeFile(root.path(), QString::fromLatin1(files[i]), files[i + 1]);

        const LinuxHardwareInfo hardware(root.path());
        QCOMPARE(hardware.processorBrand(), brand);
        QCOMPARE(hardware.hardwareModel(), model);
        QCOMPARE(hardware.installedMemoryBytes(), memory);
        // The macOS key names are answered from the same Linux readers, so both ways must agree. A
        // key with no counterpart, such as hw.ncpu, gives an empty text.
        QCOMPARE(HardwareModelIdentifier::readSysctlString(u"machdep.cpu.brand_string", hardware), brand);
        QCOMPARE(HardwareModelIdentifier::readSysctlString(u"hw.model", hardware), model);
        QCOMPARE(HardwareModelIdentifier::readSysctlString(u"hw.ncpu", hardware), QString());
        // Its lines are not looked at: it keeps the fallback message of unknown brands out of the
        // test output.
        LogCounter quiet("computer.mirvo.ChipTier");
        QCOMPARE(chipTierOf(hardware), tier);
    }

    void computerName_data()
    {
        QTest::addColumn<std::optional<QString>>("pretty");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("name");
        QTest::newRow("pretty name wins") << std::optional(u"Ada's Laptop"_s) << u"ada.local"_s << u"Ada's Laptop"_s;
        // An empty pretty name counts as none, so the host name is used.
        QTest::newRow("empty pretty name") << std::optional(QString()) << u"studio"_s << u"studio"_s;
        QTest::newRow("localhost") << std::optional<QString>() << u"localhost"_s << u"computer"_s;
        // The ending ".local" is removed and "localhost" recognised regardless of case, in that
        // order: LOCALHOST.local becomes LOCALHOST, which says nothing about the machine and gives
        // way to "computer".
        QTest::newRow("LOCALHOST.local") << std::optional<QString>() << u"LOCALHOST.local"_s << u"computer"_s;
        QTest::newRow("Studio.LOCAL") << std::optional<QString>() << u"Studio.LOCAL"_s << u"Studio"_s;
        // Nothing is left after the ending is removed, so the result is again "computer" and not
        // an empty name.
        QTest::newRow(".local alone") << std::optional<QString>() << u".local"_s << u"computer"_s;
        QTest::newRow("empty host") << std::optional<QString>() << QString() << u"computer"_s;
        QTest::newRow("other domain kept") << std::optional<QString>() << u"box.lan"_s << u"box.lan"_s;
    }
    void computerName()
    {
        QFETCH(std::optional<QString>, pretty);
        QFETCH(QString, host);
        QFETCH(QString, name);
        FakeHostNameSource names;
        names.pretty = pretty;
        names.host = host;
        QCOMPARE(HardwareModelIdentifier::computerName(names), name);
    }

    // The name is asked for without waiting and kept current: hostnamed turning up, announcing a new
    // name, and dropping it.
    void prettyHostnameOverDBus()
    {
        test::DBusSession bus;
        QVERIFY2(bus.isRunning(), qPrintable(bus.error()));

        // Nobody answers yet: no pretty name.
        LinuxHostNameSource source(bus.connection(u"-client"_s), 2000);
        // Returns before any answer is in, so the checks that follow see the state without a
        // pretty name.
        source.refresh();
        QCOMPARE(source.prettyHostname(), std::nullopt);
        QCOMPARE(source.hostName(), QSysInfo::machineHostName());

        FakeHostnamed service;
        service.pretty = u"Workbench"_s;
        // The service gets its own connection, so requests and signals really cross the bus
        // between two peers.
        QDBusConnection serviceBus = bus.connection(u"-service"_s);
        // The object is registered before the name. The source asks once the name appears, and the
        // object must be there to answer by then.
        QVERIFY(serviceBus.registerObject(u"/org/freedesktop/hostname1"_s, &service, QDBusConnection::ExportAllProperties));
        QVERIFY(serviceBus.registerService(u"org.freedesktop.hostname1"_s));
        // No second refresh is called: the source has to notice the service itself. The macro
        // keeps the event loop turning, which both the fake's answer and the source's receipt of
        // it need.
        QTRY_COMPARE(source.prettyHostname(), std::optional(u"Workbench"_s));
        QCOMPARE(HardwareModelIdentifier::computerName(source), u"Workbench"_s);

        // Sends the standard signal by hand, as exported properties do not announce their changes.
        // Its arguments are the interface, the changed values and the names whose values are
        // withheld, in that order.
        const auto announce = [&](const QVariantMap& changed, const QStringList& invalidated) {
            QDBusMessage signal = QDBusMessage::createSignal(u"/org/freedesktop/hostname1"_s,
                                                             u"org.freedesktop.DBus.Properties"_s, u"PropertiesChanged"_s);
            signal << u"org.freedesktop.hostname1"_s << changed << invalidated;
            QVERIFY(serviceBus.send(signal));
        };
        // Created after the first name arrived, so "Workbench" is not counted and "Bench" is
        // change number one.
        QSignalSpy changes(&source, &LinuxHostNameSource::prettyHostnameChanged);
        service.pretty = u"Bench"_s;
        announce({{u"PrettyHostname"_s, service.pretty}}, {});
        QTRY_COMPARE(source.prettyHostname(), std::optional(u"Bench"_s));
        QCOMPARE(changes.size(), 1);

        // Invalidated only: asked again.
        service.pretty.clear();
        // The signal carries only the property's name, so the source must read it again. It gets
        // the cleared, empty text and reports no pretty name, which is the second change.
        announce({}, {u"PrettyHostname"_s});
        QTRY_COMPARE(source.prettyHostname(), std::nullopt);
        QCOMPARE(changes.size(), 2);
        serviceBus.unregisterObject(u"/org/freedesktop/hostname1"_s);
    }
};

} // namespace MIRVO_TEST_UNIT

// The moc include after this line is needed because classes with Q_OBJECT are defined in this
// source file and not in a header.
MIRVO_TEST_MAIN(TestHardware)
#include "tst_hardware.moc"
