// Entry point of the desktop program `ardel`.
#include "main/startup.h"

int main(int argc, char** argv) { return ardel::desktop::run_ardel(argc, argv); }
