#include "app/cli/registry.h"

int main(int argc, char** argv) { return sorbek::cli::CliMain(argc, argv); }
