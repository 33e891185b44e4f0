import QtQuick
import Mirvo

// The models page: a named placeholder until its view lands.
DashboardPagePlaceholder {
    required property DashboardContext context

    title: "Models"
}
