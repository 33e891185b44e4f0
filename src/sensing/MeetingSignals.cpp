#include "sensing/MeetingSignals.h"

#include "platform/CaptureDevices.h"
#include "platform/PulseAudioCapture.h"

#include <algorithm>

#include <unistd.h>

namespace mirvo::MeetingSignals {

bool isKnownMeetingApp(const ProcessIdentity& process)
{
    return std::ranges::any_of(knownMeetingApps, [&process](const KnownMeetingApp& app) {
        switch (app.kind) {
        case KnownMeetingApp::Kind::processName: return process.commandName == app.id;
        case KnownMeetingApp::Kind::flatpakID: return process.flatpakAppID && *process.flatpakAppID == app.id;
        }
        return false;
    });
}

bool hasKnownMeetingAppRunning(const std::vector<ProcessIdentity>& processes)
{
    return std::ranges::any_of(processes, isKnownMeetingApp);
}

MeetingDetector::Snapshot readSigns(const SignReaders& readers)
{
    MeetingDetector::Snapshot snapshot;
    snapshot.audioInUse = readers.audioInUse();
    const bool camera = readers.cameraPresent();
    if (!snapshot.audioInUse && !camera)
        return snapshot;
    snapshot.knownMeetingAppRunning = readers.knownAppRunning();
    // The camera decides only when exactly one of the other two shows.
    if (camera && snapshot.audioInUse != snapshot.knownMeetingAppRunning)
        snapshot.videoInUse = readers.videoInUse();
    return snapshot;
}

MeetingDetector::Snapshot probeSystem()
{
    const CameraUsageProbe camera;
    return readSigns({
        .audioInUse =
            [] {
                // Where no sound server runs, each look would try to connect again.
                static PulseServerRetry retry;
                const auto now = std::chrono::steady_clock::now();
                if (!retry.mayAsk(now))
                    return false;
                const auto capture = PulseAudioCaptureReader().read();
                retry.record(capture.has_value(), now);
                return capture && hasForeignCaptureStream(*capture, ::getpid());
            },
        .cameraPresent = [&camera] { return camera.hasDevices(); },
        .videoInUse = [&camera] { return camera.isInUseByAnotherProcess(); },
        .knownAppRunning = [] { return hasKnownMeetingAppRunning(userProcessIdentities()); },
    });
}

MeetingDetector::Probe systemProbe()
{
    return [] { return probeSystem(); };
}

} // namespace mirvo::MeetingSignals
