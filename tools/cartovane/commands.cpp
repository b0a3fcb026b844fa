/*
 * Implements the tool's show and frames commands and the parsing of their command lines.
 * ParseOptions turns the argument list into Options; Show imports one file through the Session,
 * plays one frame of its first valid trajectory when --frame is given, and prints the tree as text
 * or JSON. Frames imports and passes the result to FramesOf, which plays frames from 1 upward and
 * writes each through FramesOutput until one fails or none remain. Both commands use PlayFrame,
 * which turns a loader's false return or exception into an Outcome. Both flush the output and then
 * report any failure on standard error, returning 1, and return 0 otherwise.
 */
#include "tools/cartovane/commands.h"

#include <cstdio>
#include <stdexcept>

#include "base/text.h"
#include "datamodel/energy_holder.h"
#include "datamodel/symmetry/system.h"
#include "tools/cartovane/describe.h"
#include "tools/cartovane/output.h"
#include "tools/cartovane/show.h"
#include "utilities/load.h"
#include "utilities/trajectory.h"

namespace cartovane::tool {

namespace {

// "true"/"false" -> bool, an integer -> int, a decimal number with a point or an exponent ->
// double, else text.
CfxVariant ArgumentValue(const std::string& text) {
    if (text == "true") return CfxVariant(true);
    if (text == "false") return CfxVariant(false);
    // The checks run in order, so "3" becomes an int32 before the double test. An integer that
    // overflows 32 bits, such as 5000000000, has no point or exponent, so it stays text rather
    // than becoming a double.
    std::int32_t number = 0;
    if (cartovane::text::ParseExact(text, number) == std::errc{}) return CfxVariant(number);
    double real = 0;
    if (text.find_first_of(".eE") != std::string::npos && cartovane::text::ParseExact(text, real) == std::errc{})
        return CfxVariant(real);
    return CfxVariant(std::string_view(text));
}

// After a good import, the error text already names the file (see NoTrajectory and FrameFailure),
// so only the message is printed. A failed import adds the file and the result code in hex.
void PrintFailure(const std::string& file, const Outcome& outcome, bool imported) {
    if (imported) std::fprintf(stderr, "cartovane: %s\n", outcome.error.c_str());
    else
        std::fprintf(stderr, "cartovane: cannot import %s: %s [0x%08X]\n", file.c_str(), outcome.error.c_str(),
                     static_cast<unsigned>(outcome.hr));
}

// The document's trajectory whose frames can be played; null when it has none.
xxTrajectory* PlayableTrajectory(xxTreeRoot& tree) {
    // Only the first child trajectory that reports itself valid is used; any later ones are
    // ignored.
    for (xxTrajectory* trajectory : tree.ChildrenOf<xxTrajectory>())
        if (trajectory->IsTrajectoryValid()) return trajectory;
    return nullptr;
}

Outcome NoTrajectory(const std::string& file) { return {E_INVALIDARG, file + " has no trajectory"}; }

// Loads frame (from 1). A failure carries the text of the last error, or of the loader's
// error message when nothing was recorded; what the loader throws is such a failure too.
Outcome PlayFrame(Session& session, xxTrajectory& trajectory, int frame) {
    // The last error is cleared first, so a code left by an earlier call cannot be reported as
    // this frame's failure.
    Cfx::ClearLastError();
    try {
        // A true return is the only success; a false return or a throw both fall through to build
        // the failure below.
        if (trajectory.SetCurrentFrame(frame)) return {};
    } catch (...) {
        // A caught exception becomes the recorded last error, so the code below reads it the same
        // way as a failure the loader recorded itself.
        Cfx::SetLastError(Cfx::ClassifyCaughtException().result);
    }
    // When no failing code was recorded, the result is E_FAIL, so a plain false return still gives
    // a FAILED outcome.
    Outcome failed{FAILED(Cfx::GetLastError().hr) ? Cfx::GetLastError().hr : E_FAIL, session.LastErrorText()};
    // The loader's own message is used only when the session has no error text, and only when the
    // frame loader is an xxLoad.
    if (failed.error.empty())
        if (const auto* loader = dynamic_cast<const xxLoad*>(trajectory.GetFrameLoader()))
            failed.error = loader->GetErrorMessage();
    return failed;
}

// For file run.xtd, frame 4 and a why of "bad header", the text is "run.xtd: frame 4 cannot be
// loaded: bad header". An empty why drops the colon and what follows.
std::string FrameFailure(const std::string& file, int frame, const std::string& why) {
    std::string text = file + ": frame " + std::to_string(frame) + " cannot be loaded";
    return why.empty() ? text : text + ": " + why;
}

// show --frame K: plays frame K of the document's trajectory into shown.
Outcome ShowFrame(Session& session, const std::string& file, xxTreeRoot& tree, const std::string& frameText,
                  ShownFrame& shown) {
    // The trajectory, its type and its count go into shown before the frame number is checked, so
    // they are there even when the number is rejected.
    xxTrajectory* trajectory = PlayableTrajectory(tree);
    if (!trajectory) return NoTrajectory(file);
    shown.trajectory = trajectory;
    shown.type = trajectory->GetTrajectoryType();
    shown.frames = trajectory->GetNumFrames();
    int frame = 0;
    // Frames count from 1. With 3 frames, "0", "4" and "two" all get the same message naming the
    // count.
    if (text::ParseExact(frameText, frame) != std::errc{} || frame < 1 || frame > shown.frames)
        return {E_INVALIDARG,
                file + " has " + std::to_string(shown.frames) + " frames; frame " + frameText + " does not exist"};
    Outcome played = PlayFrame(session, *trajectory, frame);
    // The count is read again after playing, because loading a frame may change it.
    shown.frames = trajectory->GetNumFrames();
    if (FAILED(played.hr)) return {played.hr, FrameFailure(file, frame, played.error)};
    // The frame and its results are set only on success; a failed play leaves them unset.
    shown.frame = frame;
    shown.results = trajectory->GetFrameResults();
    return {};
}

// The values of the frame shown that the frames command prints, beside the trajectory's
// results: the tree root's assigned energies and its symmetry system, which shows its cell.
struct FrameValues {
    std::vector<std::pair<const char*, double>> energies;
    const xxSymmetrySystem* system = nullptr;
};

FrameValues ValuesOf(const xxTreeRoot& tree) {
    FrameValues values;
    // Energies are listed only when the root is an energy holder, and only those that are
    // assigned, in the order EnergyTemplates gives.
    if (tree.As<xxClassicalEnergyHolder>())
        for (const xxPropertyTemplate<double>* energy : xxClassicalEnergyHolder::EnergyTemplates())
            if (energy->IsAssigned(tree)) values.energies.emplace_back(energy->Name(), energy->GetValue(tree));
    // Only the first matter symmetry system among the root's children is kept.
    for (const xxMatterSymmetrySystem* system : tree.ChildrenOf<xxMatterSymmetrySystem>()) {
        values.system = system;
        break;
    }
    return values;
}

// Writes the frames command's output as the frames play, as text or as one JSON document.
class FramesOutput {
public:
    // description_ writes through writer_, and through json_ only in JSON mode, so cell
    // descriptions land in the stream in step with everything else.
    FramesOutput(std::ostream& out, bool json)
        : writer_(out), json_(writer_), description_(writer_, json ? &json_ : nullptr), asJson_(json) {}

    void Begin(const std::string& file, const Outcome& outcome, const std::vector<host::DiagnosticMessage>& diagnostics,
               const xxTrajectory* trajectory, int frames) {
        // In text mode, a file without a trajectory prints no header line; in JSON, the trajectory
        // member is null instead.
        if (!asJson_) {
            if (!trajectory) return;
            writer_.Put(file);
            writer_.Put(" trajectory \"");
            writer_.Put(trajectory->GetTrajectoryType());
            writer_.Put("\" frames ");
            writer_.Integer(frames);
            writer_.Put('\n');
            return;
        }
        // This opens the top object and the frames array, which End closes; each Frame call adds
        // one object between them.
        json_.BeginObject();
        OutcomeMembers(json_, outcome, diagnostics);
        json_.Key("trajectory");
        if (trajectory) {
            json_.BeginObject();
            TrajectoryMembers(json_, trajectory->GetTrajectoryType(), frames);
            json_.EndObject();
        } else {
            json_.Null();
        }
        json_.Key("frames");
        json_.BeginArray();
    }

    void Frame(int frame, const xxTrajectory::FrameResults& results, const FrameValues& values) {
        if (asJson_) {
            json_.BeginObject();
            json_.Key("frame");
            json_.Integer(frame);
            ResultMembers(json_, results);
            json_.Key("energies");
            json_.BeginObject();
            for (const auto& [name, value] : values.energies) {
                json_.Key(name);
                json_.Number(value);
            }
            json_.EndObject();
            // With no system, or when DescribeCell returns false, the cell member is written here
            // as null; otherwise DescribeCell has supplied it.
            if (!values.system || !DescribeCell(*values.system, description_)) {
                json_.Key("cell");
                json_.Null();
            }
            json_.EndObject();
            return;
        }
        writer_.Put("frame ");
        writer_.Integer(frame);
        // Only the values the frame gave are printed, with four decimals. A frame with time 2 and
        // no step or energy prints "frame 1 time 2.0000".
        const std::pair<const char*, const std::optional<double>*> given[] = {
            {" time ", &results.time}, {" step ", &results.timeStep}, {" energy ", &results.energy}};
        for (const auto& [key, value] : given) {
            if (!*value) continue;
            writer_.Put(key);
            writer_.Fixed4(**value);
        }
        for (const auto& [name, value] : values.energies) {
            writer_.Put(' ');
            writer_.Put(name);
            writer_.Put(' ');
            writer_.Fixed4(value);
        }
        if (values.system) DescribeCell(*values.system, description_);
        writer_.Put('\n');
    }

    // Ends the output; failed is the frame that could not be loaded and why, when one could not.
    void End(const std::optional<std::pair<int, std::string>>& failed) {
        // Text mode has no enclosing structure to close; a failed frame is reported on standard
        // error by FramesOf.
        if (!asJson_) return writer_.Flush();
        json_.EndArray();
        json_.Key("failed");
        if (failed) {
            json_.BeginObject();
            json_.Key("frame");
            json_.Integer(failed->first);
            json_.Key("error");
            json_.String(failed->second);
            json_.EndObject();
        } else {
            json_.Null();
        }
        json_.EndObject();
        writer_.Put('\n');
        writer_.Flush();
    }

private:
    // Declaration order is construction order: json_ and description_ are built from writer_, and
    // description_ from json_, so these three must stay in this order.
    BlockWriter writer_;
    JsonWriter json_;
    DescriptionPrinter description_;
    bool asJson_;
};

std::string OnlyFile(const Options& o, const char* command) {
    // Exactly one positional argument is accepted; none or several throw, and the command name is
    // put into the message.
    if (o.positional.size() != 1) throw std::runtime_error(std::string(command) + " takes one FILE");
    return o.positional[0];
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& args) {
    Options o;
    // Starts at 1 to skip the command name, such as "show" in the tests.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--json") {
            o.json = true;
        } else if (args[i] == "--arg") {
            if (i + 1 >= args.size()) throw std::runtime_error("--arg needs NAME=VALUE");
            const std::string& pair = args[++i];
            auto eq = pair.find('=');
            if (eq == std::string::npos || eq == 0) throw std::runtime_error("--arg needs NAME=VALUE, got '" + pair + "'");
            // The split is at the first '=', so "a=b=c" sets a to "b=c". An empty name is
            // rejected, but an empty value is allowed and is kept as text.
            o.arguments->SetValue(pair.substr(0, eq), ArgumentValue(pair.substr(eq + 1)));
        } else if (args[i] == "--seed") {
            std::uint64_t seed = 0;
            if (i + 1 >= args.size() || cartovane::text::ParseExact(args[i + 1], seed) != std::errc{})
                throw std::runtime_error("--seed needs an unsigned 64-bit number");
            o.seed = seed;
            ++i;
        } else if (args[i] == "--frame") {
            if (i + 1 >= args.size()) throw std::runtime_error("--frame needs a frame number");
            o.frame = args[++i];  // any text: a frame that does not exist is the command's failure
        } else if (std::string* named = args[i] == "--importer"   ? &o.choice.importer
                                        : args[i] == "--exporter" ? &o.choice.exporter
                                        : args[i] == "--document" ? &o.choice.document
                                                                  : nullptr) {
            // The three PROGID options share this branch through a pointer to the field they set;
            // a missing or empty value is rejected.
            if (i + 1 >= args.size() || args[i + 1].empty()) throw std::runtime_error(args[i] + " needs a PROGID");
            *named = args[++i];
        } else if (args[i].rfind("--", 0) == 0) {
            throw std::runtime_error("unknown option '" + args[i] + "'");
        } else {
            o.positional.push_back(args[i]);
        }
    }
    return o;
}

int Show(Session& session, const Options& o, std::ostream& out) {
    const std::string file = OnlyFile(o, "show");
    // Text mode echoes diagnostics as they are posted; JSON mode passes them to PrintJson instead.
    if (!o.json) session.EchoDiagnostics();
    CfxComPtr<host::Model3dDocument> document;
    Outcome outcome = session.Import(file, *o.arguments.Get(), document, o.choice);
    const bool imported = SUCCEEDED(outcome.hr);
    std::optional<ShownFrame> shown;
    // With --frame, shown exists even when the import failed, but the frame is played only after a
    // good import.
    if (o.frame) {
        shown.emplace();
        if (imported) outcome = ShowFrame(session, file, document->Tree(), *o.frame, *shown);
    }
    // ShowFrame replaces the outcome, so the tree is printed only when both the import and the
    // play succeeded.
    const xxObject* tree = SUCCEEDED(outcome.hr) && document ? &document->Tree() : nullptr;
    const ShownFrame* frame = shown ? &*shown : nullptr;
    if (o.json) PrintJson(out, outcome, session.Diagnostics(), tree, frame);
    else if (tree) PrintTree(out, *tree, frame);
    // Standard output is flushed before the failure goes to standard error, so the two keep their
    // order on a shared terminal.
    if (FAILED(outcome.hr)) {
        out.flush();
        PrintFailure(file, outcome, imported);
        return 1;
    }
    return 0;
}

int Frames(Session& session, const Options& o, std::ostream& out) {
    const std::string file = OnlyFile(o, "frames");
    if (o.frame) throw std::runtime_error("frames plays every frame and takes no --frame");
    if (!o.json) session.EchoDiagnostics();
    CfxComPtr<host::Model3dDocument> document;
    const Outcome outcome = session.Import(file, *o.arguments.Get(), document, o.choice);
    return FramesOf(session, o, outcome, document.Get(), out);
}

// Takes the outcome and document of an import already done rather than importing itself; the
// document is used only when that outcome succeeded.
int FramesOf(Session& session, const Options& o, Outcome outcome, host::Model3dDocument* document, std::ostream& out) {
    const std::string file = OnlyFile(o, "frames");
    const bool imported = SUCCEEDED(outcome.hr);
    xxTrajectory* trajectory = imported ? PlayableTrajectory(document->Tree()) : nullptr;
    // A good import with no playable trajectory becomes a failure, but Begin still writes the
    // header, with a null trajectory in JSON.
    if (imported && !trajectory) outcome = NoTrajectory(file);

    FramesOutput output(out, o.json);
    output.Begin(file, outcome, session.Diagnostics(), trajectory, trajectory ? trajectory->GetNumFrames() : 0);
    if (o.json) session.EchoDiagnostics();  // what is posted from here on is in no document member
    std::optional<std::pair<int, std::string>> failed;
    // The count is asked before every frame, as a loader may cut it on a damaged frame.
    for (int frame = 1; trajectory && frame <= trajectory->GetNumFrames(); ++frame) {
        // A frame whose time the loader knows without loading it (a run's step) is listed
        // unloaded: its files may be large, and the time is all it would give here.
        if (const std::optional<double> time = trajectory->GetFrameTime(frame)) {
            // Only the time is set, and the values are empty, so no energies are printed, and in
            // JSON the cell is null.
            xxTrajectory::FrameResults listed;
            listed.time = time;
            output.Frame(frame, listed, {});
            continue;
        }
        Outcome played = PlayFrame(session, *trajectory, frame);
        if (FAILED(played.hr)) {
            // The first frame that fails stops the loop: later frames are not tried, and the
            // failure goes both into the output's failed member and to standard error.
            failed.emplace(frame, played.error);
            outcome = {played.hr, FrameFailure(file, frame, played.error)};
            break;
        }
        // ValuesOf is read after the play, so the energies and cell are those this frame left on
        // the tree.
        output.Frame(frame, trajectory->GetFrameResults(), ValuesOf(document->Tree()));
    }
    output.End(failed);
    if (FAILED(outcome.hr)) {
        out.flush();
        PrintFailure(file, outcome, imported);
        return 1;
    }
    return 0;
}

}  // namespace cartovane::tool
