# One shared precompiled header for Qt and JSON: these dominate compile time.
function(ostrel_use_pch target)
  target_precompile_headers(${target} PRIVATE
    <QtCore/QObject>
    <QtCore/QString>
    <QtCore/QByteArray>
    <QtCore/QList>
    <QtCore/QPointer>
    <QtCore/QTimer>
    <nlohmann/json.hpp>
    <optional>
    <string>
    <vector>
    <memory>
    <functional>)
endfunction()
