// Writes the FLD example into the directory given (examples/fld_run/ in the tree).
#include <iostream>

#include "support/library_components.h"
#include "tools/fld_example.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_fld_example DIRECTORY\n";
        return 2;
    }
    cvtest::RegisterLibraryComponents();
    const cartovane::tool::Outcome outcome = cvtest::WriteFldExample(argv[1]);
    if (outcome.hr != S_OK) std::cerr << outcome.error << "\n";
    return outcome.hr == S_OK ? 0 : 1;
}
