#pragma once

#include <QString>

#include <chrono>

namespace ostrel {

// Where the app keeps its settings file and its data folder (replica, app log, instance lock).
struct AppFolders {
  QString settingsFile;
  QString dataDir;

  // Under the application's names as they are set now.
  static AppFolders current();
};

// Moves what a build that named no organisation kept in `from` into `to`: the settings file
// when `to` has none yet, and each entry of the data folder that `to` lacks, after which the
// emptied old folder goes. The old folder's instance lock is taken first, waiting at most
// `wait`, so nothing is moved from under a copy of that build still running; false when it
// stays held. An entry that cannot be moved stays where it is and is named on the console.
bool moveLegacyFolders(const AppFolders &from, const AppFolders &to, std::chrono::milliseconds wait);

} // namespace ostrel
