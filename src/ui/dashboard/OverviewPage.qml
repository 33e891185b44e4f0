import QtQuick
import Mirvo

// The overview page: a named placeholder until its view lands.
DashboardPagePlaceholder {
    required property DashboardContext context

    title: "Overview"
}
