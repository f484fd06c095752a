/*
 * Hands the process to run_app; if that returns, main returns 0.
 */
#include "startup.h"

int main() { lumeran::run_app(); }
