// The record of whether the audio decoder works: which errors are its own, when the outage is said, when it
// tries again, and the small decode it tries with, against real helpers that do not work.

#include "LogCapture.h"
#include "ManualClock.h"
#include "TestMain.h"

#include "domain/AnyError.h"
#include "engines/audio/AudioDecodeError.h"
#include "engines/audio/AudioDecodeProcess.h"
#include "engines/audio/DecoderHealth.h"

#include <QCoroTask>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace mirvo;
using namespace mirvo::engines;
using namespace mirvo::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace MIRVO_TEST_UNIT {

AudioDecodeError ownError(qint64 code, const QString& text)
{
    const ErrorInfo info = ErrorInfo::own(decoding::errorDomain, code, text);
    if (code == decoding::decoderCrashedCode)
        return AudioDecodeError::unsupportedFormat(u"/staging/a.wav"_s, info);
    return AudioDecodeError::initFailed(u"/staging/a.wav"_s, info);
}

class DecoderHealthTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Steps: "missing" and "broken" (the decoder's own faults), "crashed" (a file's crash) and "stalled" (a
    // retryable fault that is not the decoder's), "begin" (a shard's decode begins), "worked" (the shard last begun
    // decoded), "+N" (N seconds pass), "changed" (the helper's file is replaced), and "try:ok", "try:fail",
    // "try:cancel" (the worker asks for a try, whose decode ends so).
    void outage_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("broken");
        QTest::addColumn<double>("untilRetry"); // -1: none
        QTest::addColumn<int>("probes");
        QTest::addColumn<int>("warnings");
        QTest::addColumn<int>("infos");
        using L = QStringList;
        QTest::newRow("missing") << L{u"missing"_s} << true << 10.0 << 0 << 1 << 0;
        QTest::newRow("broken") << L{u"broken"_s} << true << 10.0 << 0 << 1 << 0;
        QTest::newRow("a file's crash is the file's") << L{u"crashed"_s} << false << -1.0 << 0 << 0 << 0;
        QTest::newRow("a stall is not the decoder's") << L{u"stalled"_s} << false << -1.0 << 0 << 0 << 0;
        QTest::newRow("decodes under way together: said once")
            << L{u"missing"_s, u"+3"_s, u"broken"_s, u"missing"_s} << true << 7.0 << 0 << 1 << 0;
        QTest::newRow("no try before its time") << L{u"missing"_s, u"+5"_s, u"try:ok"_s} << true << 5.0 << 0 << 1 << 0;
        QTest::newRow("failed tries double the wait")
            << L{u"missing"_s, u"+10"_s, u"try:fail"_s, u"+20"_s, u"try:fail"_s} << true << 40.0 << 2 << 1 << 0;
        QTest::newRow("the wait stops growing")
            << L{u"missing"_s, u"+10"_s, u"try:fail"_s, u"+20"_s, u"try:fail"_s, u"+40"_s, u"try:fail"_s, u"+80"_s,
                 u"try:fail"_s, u"+160"_s, u"try:fail"_s, u"+320"_s, u"try:fail"_s, u"+600"_s, u"try:fail"_s}
            << true << 600.0 << 7 << 1 << 0;
        QTest::newRow("a try that works ends it")
            << L{u"missing"_s, u"+10"_s, u"try:fail"_s, u"+20"_s, u"try:ok"_s} << false << -1.0 << 2 << 1 << 1;
        QTest::newRow("a stopped try changes nothing")
            << L{u"missing"_s, u"+10"_s, u"try:cancel"_s} << true << 0.0 << 1 << 1 << 0;
        QTest::newRow("a shard that decodes ends it")
            << L{u"broken"_s, u"begin"_s, u"worked"_s} << false << -1.0 << 0 << 1 << 1;
        // It decoded with the decoder as it was before the outage: that says nothing of the decoder now.
        QTest::newRow("a shard begun before the outage does not end it")
            << L{u"begin"_s, u"broken"_s, u"+2"_s, u"worked"_s} << true << 8.0 << 0 << 1 << 0;
        QTest::newRow("nor one begun in an outage since ended")
            << L{u"missing"_s, u"begin"_s, u"+10"_s, u"try:ok"_s, u"broken"_s, u"worked"_s} << true << 10.0 << 1 << 2 << 1;
        QTest::newRow("decodes that work say nothing")
            << L{u"begin"_s, u"worked"_s, u"worked"_s} << false << -1.0 << 0 << 0 << 0;
        // The helper put back is tried once a minute has passed since the last try, not after the doubled wait.
        QTest::newRow("a changed helper is tried within a minute")
            << L{u"missing"_s, u"+10"_s, u"try:fail"_s, u"+20"_s, u"try:fail"_s, u"+40"_s, u"try:fail"_s, u"+5"_s,
                 u"changed"_s} << true << 55.0 << 3 << 1 << 0;
        QTest::newRow("a changed helper is tried at once after a minute")
            << L{u"missing"_s, u"+10"_s, u"try:fail"_s, u"+20"_s, u"try:fail"_s, u"+40"_s, u"try:fail"_s, u"+61"_s,
                 u"changed"_s, u"try:ok"_s} << false << -1.0 << 4 << 1 << 1;
        QTest::newRow("a change already tried waits its turn")
            << L{u"missing"_s, u"+10"_s, u"try:fail"_s, u"+20"_s, u"try:fail"_s, u"+40"_s, u"try:fail"_s, u"+61"_s,
                 u"changed"_s, u"try:fail"_s} << true << 160.0 << 4 << 1 << 0;
        QTest::newRow("no try while it works") << L{u"+30"_s, u"try:fail"_s} << false << -1.0 << 0 << 0 << 0;
        QTest::newRow("a second outage is said again")
            << L{u"missing"_s, u"begin"_s, u"worked"_s, u"broken"_s} << true << 10.0 << 0 << 2 << 1;
    }
    void outage()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, broken);
        QFETCH(double, untilRetry);
        QFETCH(int, probes);
        QFETCH(int, warnings);
        QFETCH(int, infos);

        ManualClock clock;
        QString nextProbe;
        int probed = 0;
        QByteArray helper = "1";
        DecoderHealth health(
            &clock, {},
            [&](std::stop_token) -> QCoro::Task<std::optional<AudioDecodeError>> {
                ++probed;
                if (nextProbe == u"ok"_s)
                    co_return std::nullopt;
                if (nextProbe == u"cancel"_s)
                    co_return AudioDecodeError::cancelled(u"probe.wav"_s);
                co_return ownError(decoding::decoderUnavailableCode, u"still missing"_s);
            },
            [&] { return helper; });
        DecoderHealth::DecodeStart begun;
        LogCapture log("DecoderHealth");
        for (const QString& step : steps) {
            if (step.startsWith(u'+')) {
                clock.advance(std::chrono::seconds(step.mid(1).toInt()));
            } else if (step.startsWith(u"try:"_s)) {
                nextProbe = step.mid(4);
                QCoro::waitFor(health.tryAgainIfDue({}));
            } else if (step == u"begin"_s) {
                begun = health.decodeStarting();
            } else if (step == u"changed"_s) {
                helper += '1';
            } else if (step == u"worked"_s) {
                health.noteDecodeWorked(begun);
            } else {
                const qint64 code = step == u"missing"_s ? decoding::decoderUnavailableCode
                    : step == u"broken"_s                ? decoding::decoderBrokenCode
                    : step == u"crashed"_s               ? decoding::decoderCrashedCode
                                                         : decoding::decoderStalledCode;
                const bool own = health.noteFailed(AnyError(ownError(code, u"The audio decoder could not be started"_s)));
                QCOMPARE(own, step == u"missing"_s || step == u"broken"_s);
            }
        }
        QCOMPARE(health.isBroken(), broken);
        const std::optional<double> left = health.secondsUntilRetry();
        QCOMPARE(left.value_or(-1), untilRetry);
        QCOMPARE(probed, probes);
        QCOMPARE(log.count(u"warning "_s), warnings);
        QCOMPARE(log.count(u"info "_s), infos);
        QCOMPARE(log.count(u"error "_s), 0);
        if (warnings > 0) {
            QCOMPARE(log.said().first(),
                     u"warning The audio decoder is missing or broken; reinstall Mirvo (The audio decoder could not be "
                     "started). No work is claimed until it decodes again; the next try is in 10 s."_s);
        }
        QCOMPARE(health.fault().isEmpty(), !broken);
    }

    // The worker's try is a real decode of a clip of its own, through the decode every shard takes: it works with
    // the decoder the build made, and fails with each way a decoder cannot work.
    void probeDecodesThroughTheHelper_data()
    {
        QTest::addColumn<QByteArray>("script"); // empty: the build's decoder; "-": none at the path
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("works");
        QTest::newRow("the build's decoder") << QByteArray() << true << true;
        QTest::newRow("missing") << QByteArray("-") << true << false;
        QTest::newRow("not executable") << QByteArray("#!/bin/sh\nexit 0\n") << false << false;
        QTest::newRow("exits 127") << QByteArray("#!/bin/sh\nexit 127\n") << true << false;
        QTest::newRow("crashes at start") << QByteArray("#!/bin/sh\nkill -SEGV $$\n") << true << false;
        QTest::newRow("exits 3 at start") << QByteArray("#!/bin/sh\nexit 3\n") << true << false;
    }
    void probeDecodesThroughTheHelper()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, executable);
        QFETCH(bool, works);
        QTemporaryDir folder;
        const QString path = folder.filePath(u"mirvo-audio-decoder"_s);
        if (!script.isEmpty()) {
            if (script != "-") {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(script);
                file.close();
                if (executable)
                    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            }
            overrideAudioDecoderExecutable(path);
        }
        const auto restore = qScopeGuard([] { overrideAudioDecoderExecutable(std::nullopt); });

        const std::optional<AudioDecodeError> failed = QCoro::waitFor(DecoderHealth::decodeProbeClip({}));
        QCOMPARE(!failed, works);
        if (works)
            return;
        // Whatever ends a decoder before it read its file is the decoder's own fault. Until the decode process
        // says when it is ready, a crash or an exit 3 at start still reads as the file's.
        const qint64 code = failed->underlying() ? failed->underlying()->code : 0;
        if (code == decoding::decoderCrashedCode || code == decoding::memoryLimitCode)
            QEXPECT_FAIL("", "read as the file's until the decode process says when it is ready", Continue);
        QVERIFY2(failed->isDecoderFault(), qPrintable(failed->description()));

        // The worker's record stays broken after such a try.
        ManualClock clock;
        DecoderHealth health(&clock);
        health.noteDecodeFailed(ownError(decoding::decoderUnavailableCode, u"missing"_s));
        clock.advance(10s);
        QCoro::waitFor(health.tryAgainIfDue({}));
        QVERIFY(health.isBroken());
        QCOMPARE(health.secondsUntilRetry().value_or(-1), 20.0);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(DecoderHealthTest)
#include "tst_decoderhealth.moc"
