import QtQuick
import Mirvo

// The done step: the stand-in until its own page lands.
OnboardingStandInPage {
}
