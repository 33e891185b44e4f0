import QtQuick
import Mirvo

// The schedule page: a named placeholder until its view lands.
DashboardPagePlaceholder {
    required property DashboardContext context

    title: "Schedule \& limits"
}
