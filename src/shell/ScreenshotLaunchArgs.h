#pragma once

#include <QString>
#include <Qt>

#include <optional>

namespace mirvo::shell {

// What a capture run renders: a named scenario, where the PNG goes (none: render only and report), the
// image's width and least height (none: the surface's own), and the scheme it is drawn in.
struct ScreenshotLaunchArgs {
    QString scenario;
    std::optional<QString> captureTo;
    std::optional<double> captureWidth;
    std::optional<double> captureMinimumHeight;
    Qt::ColorScheme appearance = Qt::ColorScheme::Light;

    bool operator==(const ScreenshotLaunchArgs&) const = default;
};

} // namespace mirvo::shell
