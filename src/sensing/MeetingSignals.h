#pragma once

#include "sensing/MeetingDetector.h"

#include <QLatin1StringView>
#include <QString>

#include <array>
#include <functional>
#include <vector>

namespace mirvo {

struct ProcessIdentity;

// The three signs of a meeting on this machine.
namespace MeetingSignals {

// How a known meeting application shows itself: the process's command name (/proc/<pid>/comm, at most
// 15 bytes), or the application id of its Flatpak. Compared exactly, case included. Browsers are not
// listed: a call in a browser shows through the camera and the microphone.
struct KnownMeetingApp {
    enum class Kind { processName, flatpakID };
    Kind kind;
    QLatin1StringView id;
};

inline constexpr std::array knownMeetingApps{
    // Zoom
    KnownMeetingApp{KnownMeetingApp::Kind::processName, QLatin1StringView("zoom")},
    KnownMeetingApp{KnownMeetingApp::Kind::flatpakID, QLatin1StringView("us.zoom.Zoom")},
    // Microsoft Teams: the discontinued client and the community one
    KnownMeetingApp{KnownMeetingApp::Kind::processName, QLatin1StringView("teams")},
    KnownMeetingApp{KnownMeetingApp::Kind::processName, QLatin1StringView("teams-for-linux")},
    KnownMeetingApp{KnownMeetingApp::Kind::flatpakID, QLatin1StringView("com.github.IsmaelMartinez.teams_for_linux")},
    // Slack
    KnownMeetingApp{KnownMeetingApp::Kind::processName, QLatin1StringView("slack")},
    KnownMeetingApp{KnownMeetingApp::Kind::flatpakID, QLatin1StringView("com.slack.Slack")},
    // Discord
    KnownMeetingApp{KnownMeetingApp::Kind::processName, QLatin1StringView("Discord")},
    KnownMeetingApp{KnownMeetingApp::Kind::flatpakID, QLatin1StringView("com.discordapp.Discord")},
    // Webex
    KnownMeetingApp{KnownMeetingApp::Kind::processName, QLatin1StringView("CiscoCollabHost")},
    KnownMeetingApp{KnownMeetingApp::Kind::processName, QLatin1StringView("webex")},
    // Skype
    KnownMeetingApp{KnownMeetingApp::Kind::processName, QLatin1StringView("skypeforlinux")},
    KnownMeetingApp{KnownMeetingApp::Kind::flatpakID, QLatin1StringView("com.skype.Client")},
};

bool isKnownMeetingApp(const ProcessIdentity& process);
bool hasKnownMeetingAppRunning(const std::vector<ProcessIdentity>& processes);

// Readers of the signs, each called on the probe's thread.
struct SignReaders {
    std::function<bool()> audioInUse;
    std::function<bool()> cameraPresent;
    std::function<bool()> videoInUse;
    std::function<bool()> knownAppRunning;
};

// The signs that decide the verdict, cheapest first: a sign that cannot change it is not read and
// stays false (no camera and no capture leave one sign at most; two signs shown make the third moot).
// The verdict is the one all three signs read would give.
MeetingDetector::Snapshot readSigns(const SignReaders& readers);

// The machine's signs, read afresh as readSigns needs them: /dev/video* open in another of this user's processes; a
// capture stream of another client on a real source of the sound server; a known application among
// this user's processes. Blocks for up to the sound server's timeout; not for the main thread.
MeetingDetector::Snapshot probeSystem();
MeetingDetector::Probe systemProbe();

} // namespace MeetingSignals

} // namespace mirvo
