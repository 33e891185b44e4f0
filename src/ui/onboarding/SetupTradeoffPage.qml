import QtQuick
import Mirvo

// The tradeoff step: the stand-in until its own page lands.
OnboardingStandInPage {
}
