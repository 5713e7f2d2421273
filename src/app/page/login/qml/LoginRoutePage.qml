import QtQuick
import QtQuick.Controls
import Ostrel.App

// The sign-in screen as the route "/login" builds it: with a holder of its own over the app's
// session.
LoginPage {
    // What the route stack hands every page; the sign-in needs nothing of it.
    property var routeMatch

    holder: LoginHolder {}
}
