#pragma once

#if defined(OSTREL_APP_BUILDING)
#define OSTREL_APP_EXPORT __attribute__((visibility("default")))
#else
#define OSTREL_APP_EXPORT
#endif

// The app library's one entry: the host passes its command line unchanged.
// The app reads none of the arguments; they reach Qt only.
extern "C" OSTREL_APP_EXPORT int ostrelAppMain(int argc, char **argv);

// Restarts the running app as its restart button does (the bots stopped, a new copy started,
// this one ended with 0), for a host that offers a restart of its own.
extern "C" OSTREL_APP_EXPORT void ostrelAppRestart();
