// The wexla executable.
#include "boot/startup.h"

int main(int argc, char** argv) { return wexla::boot::main_entry(argc, argv); }
