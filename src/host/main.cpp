/*
 * Passes the command line to ostrelAppMain, whose result becomes the exit code.
 */
#include "app/app_entry.h"

int main(int argc, char **argv) {
  return ostrelAppMain(argc, argv);
}
