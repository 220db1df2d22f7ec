/*
 * Entry point; the exit code is whatever run_app returns.
 */
#include "src/run_app.h"

int main() { return varnix::run_app(); }
