#pragma once

// A local run served inside a benchmark: the generated test models, the sample speech and the
// application's own catalogue, found where the build put them.

#include "LocalRun.h"

namespace mirvo::bench {

inline test::LocalRun::Options localRunOptions()
{
    test::LocalRun::Options o;
    o.shippedCatalog = QStringLiteral(MIRVO_BENCH_SOURCE "/resources/ModelArtifactManifests.json");
    o.whisperModel = QStringLiteral(MIRVO_BENCH_FIXTURES "/whisper-tiny-test.bin");
    o.parakeetModel = QStringLiteral(MIRVO_BENCH_FIXTURES "/parakeet-tiny-test.bin");
    o.speechClip = QStringLiteral(MIRVO_BENCH_FIXTURES "/speech-16k.wav");
    o.sampleSpeech = QStringLiteral(MIRVO_BENCH_SAMPLE_SPEECH);
    return o;
}

} // namespace mirvo::bench
