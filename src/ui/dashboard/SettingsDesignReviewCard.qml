import QtQuick
import QtQuick.Layouts
import Mirvo

// Interface review for an entitled account, or the fixture in force while design fixtures run.
Card {
    id: root

    required property SettingsPageModel page

    ColumnLayout {
        spacing: 0

        CardTitle {
            Layout.fillWidth: true
            Layout.bottomMargin: 6
            text: qsTr("Design review")
        }
        Loader {
            Layout.fillWidth: true
            active: root.page.uiReviewControllerShown && root.page.uiReviewController !== null
            visible: active
            sourceComponent: UIReviewModeBlock {
                controller: root.page.uiReviewController
            }
        }
        SettingRow {
            visible: root.page.designFixturesActive
            label: qsTr("Fixture state")
            hint: qsTr("Design fixtures use dummy data for this entire launch. Quit Mirvo and relaunch normally to return to live data.")

            RowLayout {
                spacing: 8

                MirvoPicker {
                    objectName: "fixturePicker"
                    Layout.preferredWidth: 300
                    small: true
                    sectionRole: "section"
                    model: root.page.designFixtureOptions
                    value: root.page.designFixtureSelection
                }
                MirvoButton {
                    text: qsTr("Quit Mirvo")
                    variant: MirvoButtonStyle.Ghost
                    size: MirvoButtonStyle.Sm
                    onClicked: root.page.quitApplication()
                }
            }
        }
    }
}
