/*
 * Runs the program through run_app; a normal return exits with 0.
 */
#include "startup/startup.h"

int main() { lumeran::run_app(); }
