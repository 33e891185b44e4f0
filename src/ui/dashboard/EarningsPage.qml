import QtQuick
import Mirvo

// The earnings page: a named placeholder until its view lands.
DashboardPagePlaceholder {
    required property DashboardContext context

    title: "Earnings"
}
