#include "shared/device_cmd.h"

#include <QDebug>

namespace ostrel {

QCoro::Task<QString> drainDeviceCmds(DeviceCmdFetch fetch, DeviceCmdHandlers handlers, qint64 nowMs,
                                     QString watermark, DeviceCmdSenderCheck fromOwner) {
  const std::vector<DeviceCmdRow> commands = co_await fetch();
  for (const DeviceCmdRow &command : commands) {
    // A sender's clock ahead of ours gives a negative age: the command runs. Compared without
    // a difference of the stamp, which overflows for a stamp near the lowest value.
    const bool fresh = command.hlcMs >= nowMs - deviceCmdMaxAgeMs;
    const auto handler = handlers.find(command.kind);
    if (fresh && handler != handlers.end()) {
      if (fromOwner(command.id))
        co_await handler->second(command);
      else
        qWarning().noquote() << QStringLiteral("device command %1 (%2) passed over: not sent by the owner")
                                    .arg(command.id, command.kind);
    }
    watermark = command.id;
  }
  co_return watermark;
}

} // namespace ostrel
