import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// The maker's public pages, the telemetry switch, the diagnostics export and what the coordinator
// knows about this computer.
Card {
    id: root

    required property SettingsPageModel page

    ColumnLayout {
        spacing: 0

        CardTitle {
            Layout.fillWidth: true
            Layout.bottomMargin: 6
            text: qsTr("Privacy")
        }
        CardSub {
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            text: qsTr("Review Mirvo's public privacy, security, and support pages for the current local-compute, diagnostics, and support posture.")
        }
        Row {
            Layout.bottomMargin: 10
            spacing: 8

            Repeater {
                model: [{ key: "privacy", title: qsTr("Privacy") }, { key: "security", title: qsTr("Security") },
                        { key: "support", title: qsTr("Support") }]

                SettingsLinkButton {
                    id: link
                    required property var modelData
                    objectName: "link-" + modelData.key
                    text: modelData.title
                    iconName: "ext"
                    ToolTip.visible: hovered
                    ToolTip.text: root.page.publicPageHelp(modelData.key)
                    onClicked: root.page.openPublicPage(modelData.key)
                }
            }
        }
        SettingRow {
            label: qsTr("Share diagnostics and product analytics")
            hint: qsTr("On by default for the pilot. Automatically shares a stable install ID, app version and build, system version, architecture, locale, and crash diagnostics. When product analytics is configured, it also shares coarse app usage. One switch opts out of all of it.")

            MirvoToggle {
                objectName: "telemetryToggle"
                isOn: root.page.telemetryEnabled
                accessibilityLabel: qsTr("Share diagnostics and product analytics")
                onIsOnEdited: on => root.page.setTelemetryEnabled(on)
            }
        }
        SettingRow {
            label: qsTr("Full diagnostic bundle")
            hint: qsTr("On by default for pilot support exports. Turn off only when you need a smaller zip with the last 200 log lines.")

            MirvoToggle {
                objectName: "fullBundleToggle"
                isOn: root.page.includeFullDiagnosticBundle
                accessibilityLabel: qsTr("Full diagnostic bundle")
                onIsOnEdited: on => root.page.setIncludeFullDiagnosticBundle(on)
            }
        }
        SettingRow {
            label: qsTr("Export diagnostics")
            hint: root.page.diagnosticHint

            MirvoButton {
                objectName: "exportButton"
                text: root.page.diagnosticActionInFlight ? qsTr("Working…") : qsTr("Export zip")
                iconName: "download"
                enabled: root.page.canExportDiagnostics && !root.page.diagnosticActionInFlight
                variant: MirvoButtonStyle.Ghost
                size: MirvoButtonStyle.Sm
                onClicked: root.page.exportDiagnosticBundle()
            }
        }
        SettingRow {
            label: qsTr("What Mirvo knows")
            hint: qsTr("See the availability rhythm, battery-protection facts, and any performance trials for this computer.")

            SettingsLinkButton {
                objectName: "disclosureButton"
                text: qsTr("View")
                iconName: "arrowRight"
                onClicked: root.page.showMachineDisclosure()
            }
        }
    }
}
