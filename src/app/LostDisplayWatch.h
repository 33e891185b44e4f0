#pragma once

// The X11 platform ends the process on the main thread (exit(1)) right after it reports that its display
// connection broke (the X server ended, the session is gone). This watch sees that report and runs the
// quit first, so a lost display quits as SIGTERM does.

#include <QString>

#include <functional>

namespace mirvo::app {

class LostDisplayWatch {
public:
    // `onLost` runs at most once, on the main thread, inside the platform's report; the process ends when
    // it returns.
    explicit LostDisplayWatch(std::function<void()> onLost);
    ~LostDisplayWatch();
    LostDisplayWatch(const LostDisplayWatch&) = delete;
    LostDisplayWatch& operator=(const LostDisplayWatch&) = delete;

    // Whether a message is the platform's report of a broken display connection.
    static bool isLostDisplayReport(const QString& message);
};

} // namespace mirvo::app
