// `cartovane frames FILE [--json]` as the tool's main runs it once the library is loaded, for the
// benchmarks that time the command (they link cartovane_commands).
#pragma once

#include <ostream>
#include <string>

#include "bench/component_host.h"
#include "tools/cartovane/commands.h"

namespace cvbench {

// The command's exit status; its output goes to out.
inline int FramesCommand(const std::string& file, bool json, std::ostream& out) {
    (void)TheHost();  // the library's components, registered
    cartovane::tool::Session session;
    cartovane::tool::Options options;
    options.positional = {file};
    options.json = json;
    return cartovane::tool::Frames(session, options, out);
}

}  // namespace cvbench
