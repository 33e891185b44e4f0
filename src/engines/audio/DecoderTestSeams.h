#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace mirvo::engines::decoderProcess {

// What a test program changes about decode processes. Only test programs and benchmarks define testSeams()
// (tests/support/DecoderTestSeams.cpp, linked into them alone); Mirvo itself has none, so no variable of an
// owner's environment reaches its decodes, and it runs only the helper installed beside it.
struct TestSeams {
    // The helper to run: the build's test helper (a test names a fake one with overrideAudioDecoderExecutable).
    QString executable;
    // What the test helper acts out on the file: crash, stall, spin, hog, overclaim (says it wrote samples it did
    // not write), or before it is ready: early-crash, early-exit3; and on the built-in clip (crash-always: both).
    QByteArray fault;
    QByteArray clipFault;
    // Limits in place of the computed ones, where nonzero.
    qint64 memoryBytes = 0;
    qint64 processorSeconds = 0;
    qint64 wallSeconds = 0;
};

std::optional<TestSeams> testSeams();

// The variables a test sets, read by the test programs' testSeams(): the fault and the limits
// ("memory=BYTES,cpu=SECONDS,wall=SECONDS", any of them).
inline constexpr char faultVariable[] = "MIRVO_TEST_DECODER_FAULT";
inline constexpr char limitsVariable[] = "MIRVO_TEST_DECODER_LIMITS";

} // namespace mirvo::engines::decoderProcess
