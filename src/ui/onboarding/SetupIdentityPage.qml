import QtQuick
import Mirvo

// The identity step: the stand-in until its own page lands.
OnboardingStandInPage {
}
