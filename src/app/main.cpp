/*
 * Hands the process arguments to the application's start-up and returns its exit status.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return zantrel::app::run(argc, argv); }
