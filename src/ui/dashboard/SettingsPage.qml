import QtQuick
import Mirvo

// The settings page: a named placeholder until its view lands.
DashboardPagePlaceholder {
    required property DashboardContext context

    title: "Settings"
}
