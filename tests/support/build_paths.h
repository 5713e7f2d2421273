#pragma once

#include <QString>

// Paths into this build and its source folder. They live in one generated source file rather than
// in compile definitions, so that the test programs' own compiles do not depend on where the
// clone lies and a second clone's build is served from the compiler cache.
namespace ostrel::test::build_paths {

// The folder with the fake coding assistants under the tools' names.
QString fakeRunnerBinDir();
// The application's executable.
QString ostrelExecutable();
// The application's entry that closes its window once told to (tests/app/start/window_close_probe).
QString windowCloseProbeExecutable();
// The application's entry that restarts itself once told to (tests/app/start/restart_probe).
QString restartProbeExecutable();
// The development service's executable.
QString devServiceExecutable();
// Where the view tests write their screenshots.
QString screenshotDir();
// The agent tests' data folder in the source tree (golden files).
QString agentTestData();
// The app's source folder (src), for the tests that check every QML file in it.
QString appSources();
// Where the MCP SDK client is installed for the interoperability test.
QString mcpSdkDir();
// Where the coding assistants' tools are installed for the real-tool tests.
QString codingToolsDir();
// The loopback model endpoint's script.
QString fakeModelScript();

} // namespace ostrel::test::build_paths
