import QtQuick
import Mirvo

// The permissions step: the stand-in until its own page lands.
OnboardingStandInPage {
}
