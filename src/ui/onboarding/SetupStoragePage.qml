import QtQuick
import Mirvo

// The storage step: the stand-in until its own page lands.
OnboardingStandInPage {
}
