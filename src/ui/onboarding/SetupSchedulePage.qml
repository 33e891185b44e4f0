import QtQuick
import Mirvo

// The schedule step: the stand-in until its own page lands.
OnboardingStandInPage {
}
