#pragma once

#include <QString>

namespace mirvo {

// What every telemetry report and analytics event says about the running application.
struct RunningAppFacts {
    QString appVersion;  // the short version, "0" when the build has none
    QString build;       // the build number, "0" when the build has none
    QString osVersion;   // the system's name and version as it shows them ("Debian GNU/Linux 14 (forky)")
    QString arch;        // the processor architecture ("x86_64", "arm64")
    QString locale;      // the current locale's identifier ("en_US")

    static RunningAppFacts current();
};

} // namespace mirvo
