import QtQuick
import Mirvo

// The performance step: the stand-in until its own page lands.
OnboardingStandInPage {
}
