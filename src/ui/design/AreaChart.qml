import QtQuick
import Mirvo

// The earnings area chart (AreaChartPlot draws it), one element for assistive technology.
AreaChartPlot {
    Accessible.role: Accessible.Chart
    Accessible.name: accessibleName
    Accessible.description: accessibilityValue
}
