// Entry point of `ardel-ocr`: hands the arguments to the sidecar's run and returns its code.
#include <iostream>
#include <string>
#include <vector>

#include "sidecar.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return ardel::ocr::run_sidecar(args, ardel::ocr::current_environment(), std::cout, std::cerr);
}
