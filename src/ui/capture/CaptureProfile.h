#pragma once

#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace mirvo::capture {

// A capture run never touches the owner's files: before anything reads a folder it moves the process
// onto a fresh profile of its own (home and XDG folders in a temporary folder, removed when this goes)
// and makes it draw offscreen, in a fixed time zone. Call first thing in main, before the application object exists.
class CaptureProfile {
public:
    // The time zone a capture runs in, whatever the machine's.
    static constexpr const char* captureTimeZone = "UTC";

    // None unless the arguments ask for capture mode ("--screenshot") and the build admits it.
    static std::unique_ptr<CaptureProfile> enterIfRequested(const QStringList& arguments, bool allowsDemoData);
    static bool isRequested(const QStringList& arguments);

    // Capture runs in the demo data mode: the arguments with that mode first, so it beats any other.
    static QStringList demoArguments(const QStringList& arguments);

    const QString& root() const { return m_root; }

private:
    CaptureProfile() = default;
    QTemporaryDir m_dir;
    QString m_root;
};

} // namespace mirvo::capture
