import QtQuick
import Mirvo

// A resource over the recent past (StackedUsagePlot draws it), one element for assistive technology.
StackedUsagePlot {
    Accessible.role: Accessible.Chart
    Accessible.name: accessibilityLabel
    Accessible.description: accessibilityValue
}
