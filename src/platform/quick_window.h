#pragma once

class QQuickWindow;

namespace ostrel {

// The app's shown QML window, over which a platform dialog opens; null while none is shown.
QQuickWindow *visibleQuickWindow();

} // namespace ostrel
