// Entry point of `ardel-ocr`: hands the arguments to the sidecar's run and returns its code.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "sidecar.h"

int main(int argc, char** argv) {
    // The packaged ONNX Runtime carries a telemetry client that, unless switched off, writes a
    // log file to /tmp and an event database and device id below the home folder each time its
    // environment is created, and uploads events. The sidecar only reads its resources and
    // images: switch the client off before the first model is loaded.
    ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return ardel::ocr::run_sidecar(args, ardel::ocr::current_environment(), std::cout, std::cerr);
}
