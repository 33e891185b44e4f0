#pragma once

#include "LocalRun.h"
#include "TestEnvironment.h"

namespace mirvo::test {

// A local run on the files generated for tests and the application's own catalogue.
inline LocalRun::Options localRunTestOptions()
{
    LocalRun::Options o;
    o.shippedCatalog = sourceDir() + QStringLiteral("/resources/ModelArtifactManifests.json");
    o.whisperModel = fixturesDir() + QStringLiteral("/whisper-tiny-test.bin");
    o.parakeetModel = fixturesDir() + QStringLiteral("/parakeet-tiny-test.bin");
    o.speechClip = fixturesDir() + QStringLiteral("/speech-16k.wav");
    o.sampleSpeech = qEnvironmentVariable("MIRVO_TEST_SAMPLE_SPEECH_WAV");
    return o;
}

} // namespace mirvo::test
