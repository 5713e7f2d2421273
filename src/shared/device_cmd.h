#pragma once

#include "shared/model/rows.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <map>
#include <vector>

namespace ostrel {

// A command older than this when drained is passed over (inclusive limit).
inline constexpr qint64 deviceCmdMaxAgeMs = 600'000;

// Gives the commands to drain, in id order.
using DeviceCmdFetch = std::function<QCoro::Task<std::vector<DeviceCmdRow>>()>;
// Runs one command; the drain waits for it before the next.
using DeviceCmdHandler = std::function<QCoro::Task<>(const DeviceCmdRow &)>;
// Command kind ("run_stop", …) to its handler on this device.
using DeviceCmdHandlers = std::map<QString, DeviceCmdHandler>;
// True when the command was written by a live owner member.
using DeviceCmdSenderCheck = std::function<bool(const QString &commandId)>;

// Runs, one after the other, the fetched commands that are at most
// deviceCmdMaxAgeMs old at `nowMs`, come from an owner and have a handler;
// every other command is passed over. Gives the id of the last command
// (handled or passed over), or `watermark` when none was fetched. A failure
// of fetch or of a handler propagates and gives no watermark.
QCoro::Task<QString> drainDeviceCmds(DeviceCmdFetch fetch, DeviceCmdHandlers handlers, qint64 nowMs,
                                     QString watermark, DeviceCmdSenderCheck fromOwner);

} // namespace ostrel
