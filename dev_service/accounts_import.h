#pragma once

#include <QString>

namespace ostrel::dev {

class DevStore;

// Moves the "accounts.json" of earlier builds in `folder` into the store, once: each account
// with its token, its name and its ops, pushed as its own. The file is then renamed to
// "accounts.json.imported". Throws std::runtime_error for a file it cannot read.
void importAccountsJson(DevStore &store, const QString &folder);

} // namespace ostrel::dev
