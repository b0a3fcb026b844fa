/*
 * Writes a model as a CAR file to a given output stream and as a companion MDF file through a host
 * stream. WriteCarAndMdf drives the export: PrepareModel orders and names the atoms and reads the
 * symmetry, then the CAR header, cell line and atom lines are written, then WriteMdf builds the
 * MDF section by section in a text buffer that is handed to its stream in pieces. Only when both
 * files are fully written and flushed are the MDF and then the CAR stream committed. All
 * per-export state lives in state_, reset at the start of each export, while order_ holds the atom
 * order and names that both files use. Each failure is reported through ReportFailure with a
 * description, and its reason is taken from the host's last error.
 */
#include "formats/carmdf/car_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <set>
#include <tuple>
#include <utility>

#include "base/text.h"
#include "cfx/cfx.h"
#include "datamodel/atomistic.h"
#include "datamodel/sets.h"
#include "datamodel/symmetry/system.h"
#include "formats/carmdf/car_scan.h"
#include "frame/clsids.h"
#include "frame/messages.h"
#include "host/streams.h"

using cartovane::carmdf::TextBuffer;
namespace msg = cartovane::msg;

namespace {

// Text is handed to the streams in pieces of about this size.
constexpr std::size_t kFlushSize = std::size_t{1} << 16;

// Posted through Warn by PrepareModel when the order reports a charge group status of false and at
// least one group; the export goes on.
constexpr std::string_view kChargeGroupWarning =
    "Charge Group information in the data model is incomplete or ambiguous, and incompatible with the mdf structure.";

// Records a message with no description; used when some MDF connections could not be written, and
// the export still continues.
void Report(std::int32_t messageId) { CfxReportError(E_UNEXPECTED, cartovane::CLSID_CARImportExport, messageId); }

// The export fails: its message and what failed.
bool Fail(std::int32_t messageId, std::string description) {
    // Returns false so that a caller can end with "return Fail(...)"; the HRESULT that
    // ReportFailure returns is dropped.
    cartovane::carscan::ReportFailure(messageId, std::move(description));
    return false;
}

// Why a stream call failed, as the host recorded it: the text after the last ": " of its
// description (the system's reason, "Permission denied"), else hr's standard text. hr S_OK: a
// failure whose HRESULT is not at hand (a stream adapter that went bad).
std::string Reason(HRESULT hr) {
    // Takes the host's record only when it is a failure, matches hr (or hr is S_OK) and has a
    // description. For example, "open x.mdf: Permission denied" gives "Permission denied", and a
    // description without ": " is used whole. Otherwise the standard text of hr is used, or that
    // of STG_E_WRITEFAULT when hr is no failure.
    const Cfx::LastErrorRecord& last = Cfx::GetLastError();
    if (FAILED(last.hr) && (hr == S_OK || last.hr == hr) && !last.description.empty()) {
        const std::string_view text = last.description;
        const std::size_t cut = text.rfind(": ");
        return std::string(cut == std::string_view::npos ? text : text.substr(cut + 2));
    }
    return Cfx::CfxResult::StandardDescription(FAILED(hr) ? hr : STG_E_WRITEFAULT);
}

// The error_code overload does not throw, so a path that cannot be checked counts as not existing.
bool Exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

using cartovane::text::IsScanSpace;

// Only the space character counts as blank here, so a name of tabs counts as non-blank.
bool HasNonBlank(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c != ' '; });
}

// The force-field type as both files carry it: white space removed (the readers take one token)
// and at most 7 characters (the CAR column). A type of visible ASCII characters only (no
// locale counts one of them as white space) that fits is used as it stands.
std::string_view TypeText(const xxMatter& matter, std::string& scratch) {
    // Fast path: a type of at most 7 characters, all in the range '!'..'~', is returned as a view
    // of the model's own text. Otherwise the result is a view of scratch and lasts only until the
    // next call with the same scratch. For example, "c 3 a" gives "c3a" and "abcdefghi" gives
    // "abcdefg".
    std::string_view type = matter.GetForcefieldType();
    if (type.size() <= 7 && std::all_of(type.begin(), type.end(), [](char c) { return c > ' ' && c < '\x7f'; }))
        return type;
    scratch.clear();
    for (char c : type) {
        if (IsScanSpace(c)) continue;
        scratch.push_back(c);
        if (scratch.size() == 7) break;
    }
    return scratch;
}

// The residue name and number of a sub-unit name "RES_NUM".
std::pair<std::string_view, std::string_view> SplitSubunitName(std::string_view name) {
    // The cut is at the last underscore: "ALA_12" gives ("ALA", "12"), "A_B_3" gives ("A_B", "3"),
    // and a name with no underscore gives the whole name and an empty number.
    std::size_t cut = name.rfind('_');
    if (cut == std::string_view::npos) return {name, {}};
    return {name.substr(0, cut), name.substr(cut + 1)};
}

// 45 / atan(1) equals 180 / pi, so pi/2 gives 90.
double Degrees(double radians) { return radians * 45.0 / std::atan(1.0); }

// The text up to the first comma, or all of it when there is none: "B-Unique,Cell-1" gives
// "B-Unique".
std::string_view QualifierHead(const std::string& qualifier) {
    std::string_view q = qualifier;
    return q.substr(0, q.find(','));
}

}  // namespace

// ---- clock ------------------------------------------------------------------------

void xxSaveCAR::SetClock(Clock clock) { clock_ = clock ? std::move(clock) : Clock(&LocalTime); }

// When set, WriteCarAndMdf flushes this stream after the CAR text and commits it after the MDF;
// when null, both steps are skipped.
void xxSaveCAR::SetCarStream(ISBStream* stream) { carStream_ = stream; }

// When set, it opens the MDF stream in place of host::CreateFileStream in write mode.
void xxSaveCAR::SetMdfOpener(StreamOpener opener) { mdfOpener_ = std::move(opener); }

// The default clock: the current time as local calendar time, read with the POSIX localtime_r.
std::tm xxSaveCAR::LocalTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

xxSaveCAR::xxSaveCAR() = default;
xxSaveCAR::~xxSaveCAR() = default;

// ---- paths ------------------------------------------------------------------------

bool xxSaveCAR::DeriveMdfPath(std::string_view carPath, std::string& mdfPath) {
    // Returns whether an extension was replaced: "a/b.car" gives "a/b.mdf" and true, while "a/b"
    // gives "a/b.mdf" and false.
    cartovane::carscan::CompanionName mdf = cartovane::carscan::CompanionPath(carPath, ".mdf");
    mdfPath = std::move(mdf.path);
    return mdf.replaced;
}

// ---- the export -------------------------------------------------------------------------

xxBool xxSaveCAR::WriteCarAndMdf(std::ostream& car, xxObject& object, const std::string& fileName,
                                 ISBDiagnosticsConnection* diagnostics, xxBool& allSetsWritten, xxBool unixFormat) {
    // Starts true and is only combined with setFailed after both commits, so on an earlier failure
    // it is left true.
    allSetsWritten = true;
    // Resetting state_ keeps anything from a previous export, such as a stream, failure flag or
    // backbone list, from carrying over.
    state_ = {};
    // However the export ends, its MDF stream goes with it: uncommitted, its temporary file.
    struct ReleaseMdf {
        // The destructor runs on every return, including after a successful commit, so the MDF
        // stream reference never outlives the export.
        CfxComPtr<ISBStream>& mdf;
        ~ReleaseMdf() { mdf.Reset(); }
    } releaseMdf{state_.mdf};
    state_.diagnostics = diagnostics;
    // The MDF line ends follow unixFormat; the CAR lines always end in LF.
    state_.crlf = !unixFormat;
    // A failure's reason is read from the last error: none of an earlier call may stand for it.
    Cfx::ClearLastError();
    // The MDF goes beside the CAR file: without a path there is nowhere to put it.
    if (fileName.empty()) return Fail(msg::CARSAVE_MDF_FILE, "The CAR file has no path to put its MDF file beside");
    if (!PrepareModel(object)) return false;

    // Read once, so the CAR "!DATE" line and the MDF "!Date:" line come from the same moment.
    state_.now = clock_();
    WriteCarHeader(car);
    // A cell line is written only for a periodic model; WriteCarCellLine returns false when the
    // definition is not a space group (3D) or plane group (2D).
    if ((state_.threeD || state_.twoD) && !WriteCarCellLine(car))
        return Fail(msg::CARSAVE_CAR_PBC, state_.threeD ? "The model's three-dimensional cell is no space group"
                                                        : "The model's two-dimensional cell is no plane group");
    if (!WriteCarAtoms(car)) return false;
    // Flushes the ostream and checks its state; Reason(S_OK) uses the host's last failure if one
    // was recorded, since no HRESULT is at hand.
    car.flush();
    if (!car) return Fail(msg::CARSAVE, "The CAR file " + fileName + " could not be written: " + Reason(S_OK));
    if (const HRESULT hr = carStream_ ? host::FlushFileStream(carStream_) : S_OK; FAILED(hr))
        return Fail(msg::CARSAVE, "The CAR file " + fileName + " could not be written: " + Reason(hr));

    std::string mdfPath;
    // A name without an extension gets ".mdf" appended: both files are written, and the export
    // fails all the same.
    const bool extension = DeriveMdfPath(fileName, mdfPath);
    // The whole MDF is written and flushed before anything is committed, so on an MDF failure
    // neither file takes its place.
    if (!WriteMdf(mdfPath)) return false;
    // Both files are written and flushed: the MDF and then the CAR take their files' places,
    // back to back. The old MDF is held open until both have, so that the system frees it (tens
    // of milliseconds for a large file) after the second rename rather than between the two.
    CfxComPtr<ISBStream> oldMdf;
    // The error_code overload does not throw; when the path is no regular file, no old MDF is
    // held.
    if (std::error_code error; std::filesystem::is_regular_file(mdfPath, error))
        host::CreateFileStream(mdfPath, host::FileMode::Read, oldMdf.Out());
    // The MDF is committed first and the CAR second, so if the CAR commit fails, the new MDF has
    // already replaced the old one.
    if (const HRESULT hr = host::CommitFileStream(state_.mdf.Get()); FAILED(hr))
        return Fail(msg::CARSAVE, "The MDF file " + mdfPath + " cannot be written over: " + Reason(hr));
    if (const HRESULT hr = carStream_ ? host::CommitFileStream(carStream_) : S_OK; FAILED(hr))
        return Fail(msg::CARSAVE, "The CAR file " + fileName + " cannot be written over: " + Reason(hr));
    allSetsWritten = allSetsWritten && !state_.setFailed;
    // Reached only after both commits, so the files are in place even though this export is
    // reported as failed.
    if (!extension)
        return Fail(msg::CARSAVE_MDF_FILE, "The CAR file name " + fileName + " has no extension to make the MDF's name of; "
                                           "the MDF file was written to " + mdfPath);
    return true;
}

bool xxSaveCAR::PrepareModel(xxObject& object) {
    // DefineAtomOrder must succeed before the symmetry system, the names and the charge groups are
    // read from order_.
    order_.SetCollectedTypes({xxSet::classType, xxCompleteRestriction::classType, xxPiSystem::classType});
    if (!order_.DefineAtomOrder(object, xxBondable::classType))
        return Fail(msg::CARSAVE_WRONG_CELL_INFO,
                    "The model's atoms lie in more than one symmetry system, or partly outside its symmetry system");
    // Null for a model without symmetry; the later branches treat that as a non-periodic model
    // (PBC=OFF, no cell, no symmetry section).
    state_.symmetry = order_.GetSymmetrySystem();
    if (!order_.GenerateObjectNames())
        return Fail(msg::CARSAVE_CAR_ATOM, "The model's atoms cannot all be given names that fit the CAR file's columns");

    if (state_.symmetry) {
        // Points into the symmetry system held by order_ and is used later by WriteCarCellLine and
        // WriteMdfSymmetry.
        state_.definition = &state_.symmetry->GetSymmetryDefinition();
        state_.dimension = state_.definition->GetDimension();
        if (state_.dimension == 3) {
            state_.threeD = true;
            state_.toCarOrientation = state_.definition->GetTransformationToOrientation(xxLatticeOrientation::kXYZ);
        } else if (state_.dimension == 2) {
            state_.twoD = true;
            state_.toCarOrientation = state_.definition->GetTransformationToOrientation(xxLatticeOrientation::kXY);
        } else {
            return Fail(msg::CARSAVE_WRONG_CELL_DIM, "The model's symmetry has " + std::to_string(state_.dimension) +
                                                         " periodic dimensions; a CAR file holds 2 or 3");
        }
        // When the change to the CAR orientation is a pure translation, transform stays false and
        // WriteCarAtoms writes the coordinates unchanged.
        state_.transform = !state_.toCarOrientation.IsTranslation();
    }

    // Only a warning: the export goes on with whatever charge group names the order gives.
    if (!order_.GetChargeGroupStatus() && order_.GetNumberOfChargeGroups() >= 1) Warn(std::string(kChargeGroupWarning));
    return true;
}

// The first line names archive 3, which decides the column layout a reader uses for the atom
// lines.
void xxSaveCAR::WriteCarHeader(std::ostream& car) {
    TextBuffer text;
    text.Text("!KORVEN archive 3").EndLine(false);
    // Checks threeD before twoD, matching the flags PrepareModel set from the dimension.
    text.Text(state_.threeD ? "PBC=ON" : state_.twoD ? "PBC=2D" : "PBC=OFF").EndLine(false);
    text.Text("Orbanite Generated CAR File").EndLine(false);
    text.Text("!DATE ").Text(cartovane::carmdf::DateText(state_.now)).EndLine(false);
    car.write(text.View().data(), static_cast<std::streamsize>(text.Size()));
}

bool xxSaveCAR::WriteCarCellLine(std::ostream& car) {
    std::string line;
    if (state_.threeD) {
        const auto* group = state_.definition->As<xxSpaceGroup>();
        if (!group) return false;
        // These seven qualifiers are the ones a CAR cell line may name; any other qualifier makes
        // the group be written as "unknown".
        static constexpr std::string_view kQualifiers[] = {"A-Unique",  "B-Unique",     "C-Unique", "Hexagonal",
                                                           "Rhombohedral", "Origin-1", "Origin-2"};
        std::string_view qualifier = QualifierHead(group->GetQualifier());
        bool known = std::find(std::begin(kQualifiers), std::end(kQualifiers), qualifier) != std::end(kQualifiers);
        const std::string& name = group->GetGroupName();
        // The group is named only when its qualifier is one of the seven, its lattice
        // representation is not 1, its IT number is positive and its name has a non-space
        // character. The same flag later chooses the named or the matrix form of the MDF "@group".
        state_.namedGroup = known && group->GetLatticeRepresentation() != 1 && group->GetITNumber() > 0 && HasNonBlank(name);
        line = cartovane::carmdf::CellLine3d(group->GetA(), group->GetB(), group->GetC(), Degrees(group->GetAlpha()),
                                             Degrees(group->GetBeta()), Degrees(group->GetGamma()),
                                             state_.namedGroup ? std::string_view(name) : std::string_view("unknown"));
    } else {
        const auto* group = state_.definition->As<xxPlaneGroup>();
        if (!group) return false;
        const std::string& name = group->GetGroupName();
        // A plane group needs only a name with a non-space character; otherwise the cell line
        // names "UNKNOWN".
        state_.namedGroup = HasNonBlank(name);
        line = cartovane::carmdf::CellLine2d(group->GetA(), group->GetB(), Degrees(group->GetGamma()),
                                             state_.namedGroup ? std::string_view(name) : std::string_view("UNKNOWN"));
    }
    // An LF end, like the header lines.
    line.push_back('\n');
    car.write(line.data(), static_cast<std::streamsize>(line.size()));
    return true;
}

bool xxSaveCAR::WriteCarAtoms(std::ostream& car) {
    // PrepareModel made the names, so every name below is there.
    const auto& atoms = order_.GetAtomOrderArray();
    TextBuffer text;
    std::string type;
    // Writes the buffer once it reaches kFlushSize, or on force whenever anything is pending, so
    // the buffer holds at most kFlushSize plus one line.
    auto flush = [&](bool force) {
        if (text.Size() >= kFlushSize || (force && text.Size() > 0)) {
            car.write(text.View().data(), static_cast<std::streamsize>(text.Size()));
            text.Clear();
        }
    };
    std::string_view residue, number;
    for (std::size_t p = 0; p < atoms.size(); ++p) {
        const xxCARAtomSubunitDef& entry = atoms[p];
        // The residue views are refreshed on a new molecule or sub-unit and point into order_'s
        // names, which outlive the loop.
        bool newMolecule = p == 0 || entry.molecule != atoms[p - 1].molecule;
        if (newMolecule || entry.subunit != atoms[p - 1].subunit)
            std::tie(residue, number) = SplitSubunitName(order_.SubunitName(static_cast<std::size_t>(entry.subunit)));
        // An "end" line closes each molecule before the next one starts; the two after the loop
        // close the last molecule and then the file, and are written even when there are no atoms.
        if (newMolecule && p != 0) text.Text("end").EndLine(false);

        const xxBondable& object = *entry.atom;
        xxPoint3d xyz = object.GetXYZ();
        // Only a non-translation change of orientation is applied here (see PrepareModel).
        if (state_.transform) xyz = state_.toCarOrientation.Apply(xyz);
        std::string_view typeText = TypeText(object, type);
        // An empty type is written as "xx" followed by padding, so the type column is never empty.
        if (typeText.empty()) typeText = "xx    ";
        // Positions that are not atoms (such as pseudo-atoms) are written with the element "Du".
        std::string_view element =
            order_.IsAtom(p) ? static_cast<const xxAtom&>(object).GetElement().symbol : std::string_view("Du");

        // The field widths here set the fixed columns of an archive 3 atom line.
        text.Left(order_.AtomName(p), 5).Char(' ');
        text.FixedCut(xyz.x, 9, 14).Char(' ');
        text.FixedCut(xyz.y, 9, 14).Char(' ');
        text.FixedCut(xyz.z, 9, 14).Char(' ');
        text.Left(residue, 4).Char(' ').Left(number, 7);
        text.Left(typeText, 7).Char(' ');
        text.Left(element, 2).Char(' ');
        text.Fixed(object.GetCharge(), 3, 6).EndLine(false);
        // Flushes each line when the buffer is large; the final flush(true) writes the remainder.
        flush(false);
    }
    text.Text("end").EndLine(false);
    text.Text("end").EndLine(false);
    flush(true);
    return true;
}

// ---- MDF ---------------------------------------------------------------------------

void xxSaveCAR::Line() {
    // Every MDF line goes through here, with CR LF when crlf is set, so the buffer is checked for
    // flushing after each line.
    state_.mdfText.EndLine(state_.crlf);
    FlushMdf(false);
}

void xxSaveCAR::FlushMdf(bool force) {
    if (state_.mdfText.Size() >= kFlushSize || (force && state_.mdfText.Size() > 0)) {
        // After the first failure, later pieces are dropped but still cleared, so memory stays
        // bounded and the first reason is kept.
        if (!state_.mdfFailed) {
            // A piece is at most kFlushSize and a line: it fits the stream's count.
            const auto size = static_cast<ULONG>(state_.mdfText.Size());
            ULONG written = 0;
            const HRESULT hr = state_.mdf->Write(state_.mdfText.View().data(), size, &written);
            // Why, while the stream's own record of it is the last error.
            if (FAILED(hr) || written != size) {
                state_.mdfFailed = true;
                // Reason is read at once, while the stream's own record is still the host's last
                // error.
                state_.mdfFailure = FAILED(hr) ? Reason(hr) : "the file took only part of the text";
            }
        }
        state_.mdfText.Clear();
    }
}

bool xxSaveCAR::WriteMdf(const std::string& mdfPath) {
    // The writer puts in the CR of CR LF itself: the stream passes bytes as they are.
    const bool existed = Exists(mdfPath);
    HRESULT hr = mdfOpener_ ? mdfOpener_(mdfPath, state_.mdf.Out())
                            : host::CreateFileStream(mdfPath, host::FileMode::Write, state_.mdf.Out());
    // A reported success with no stream is treated as E_POINTER, so the stream is never used while
    // null.
    if (SUCCEEDED(hr) && !state_.mdf) hr = E_POINTER;
    // Binary mode passes LF through unchanged; the CR of CR LF comes from EndLine when crlf is
    // set.
    if (SUCCEEDED(hr)) hr = state_.mdf->SetBinaryMode(VARIANT_TRUE);
    if (FAILED(hr)) {
        return Fail(msg::CARSAVE, "The MDF file " + mdfPath + (existed ? " cannot be written over: " : " cannot be created: ") +
                                      Reason(hr));
    }
    WriteMdfHeader();
    WriteMdfColumns();
    // Every record is still written; a skipped connection only adds this message without a
    // description, and the export goes on.
    if (!WriteMdfRecords()) Report(msg::CARSAVE_MDF_ATOM);
    // A line of "!" sets the symmetry section apart; a non-periodic model has no such section.
    if (state_.threeD || state_.twoD) {
        state_.mdfText.Char('!');
        Line();
        WriteMdfSymmetry();
    }
    WriteSetSection();
    const auto& atoms = order_.GetAtomOrderArray();
    if (!atoms.empty()) {
        // Splits the atom order into runs of the same molecule: molecules [0,0,1,1,1] give the
        // ranges [0,2) and [2,5). A molecule whose atoms are not next to each other gets one list
        // per run.
        std::size_t first = 0;
        for (std::size_t p = 1; p <= atoms.size(); ++p) {
            if (p == atoms.size() || atoms[p].molecule != atoms[first].molecule) {
                WriteBackboneList(first, p, order_.MoleculeName(static_cast<std::size_t>(atoms[first].molecule)));
                first = p;
            }
        }
    }
    WriteFixedAtomsSubset();
    WritePseudoAtomLists();
    // "#end" is the last line; the forced flush then hands the remainder to the stream.
    state_.mdfText.Text("#end");
    Line();
    FlushMdf(true);
    if (!state_.mdfFailed) {
        // A failure of the host flush is recorded only when no earlier failure was, so the first
        // reason is the one reported.
        if (const HRESULT flushed = host::FlushFileStream(state_.mdf.Get()); FAILED(flushed)) {
            state_.mdfFailed = true;
            state_.mdfFailure = Reason(flushed);
        }
    }
    if (state_.mdfFailed) return Fail(msg::CARSAVE, "The MDF file " + mdfPath + " could not be written: " + state_.mdfFailure);
    return true;
}

void xxSaveCAR::WriteMdfHeader() {
    // The 24th character is "4", so a reader takes the connection list from column 71 (see
    // ConnectionColumnOf).
    state_.mdfText.Text("!KORVEN molecular_data 4");
    Line();
    // A line holding a single space stands as a blank line in the header.
    state_.mdfText.Char(' ');
    Line();
    // Only the first 24 characters of the date text are used.
    state_.mdfText.Text("!Date: ").Text(cartovane::carmdf::DateText(state_.now).substr(0, 24)).Text("   Orbanite Generated MDF file");
    Line();
    state_.mdfText.Char(' ');
    Line();
}

void xxSaveCAR::WriteMdfColumns() {
    // The column numbers 1 to 12 follow this order, and WriteMdfAtoms writes each record's fields
    // in the same order, with the connections last.
    static constexpr std::string_view kColumns[] = {"element",        "atom_type",     "charge_group",   "isotope",
                                                    "formal_charge",  "charge",        "switching_atom", "oop_flag",
                                                    "chirality_flag", "occupancy",     "xray_temp_factor", "connections"};
    state_.mdfText.Text("#topology");
    Line();
    // The second call ends an empty line after "#topology".
    Line();
    int n = 1;
    for (std::string_view column : kColumns) {
        state_.mdfText.Text("@column ").Int(n++).Char(' ').Text(column);
        Line();
    }
}

// Each molecule opens with a blank line, "@molecule" and its name, and another blank line. The
// result is false when any atom had a connection that could not be written, though every record is
// written.
bool xxSaveCAR::WriteMdfRecords() {
    // PrepareModel made the names, so every name below is there.
    const auto& atoms = order_.GetAtomOrderArray();
    bool allWritten = true;
    for (std::size_t p = 0; p < atoms.size(); ++p) {
        const xxCARAtomSubunitDef& entry = atoms[p];
        if (p == 0 || entry.molecule != atoms[p - 1].molecule) {
            state_.mdfText.Char(' ');
            Line();
            state_.mdfText.Text("@molecule ").Text(order_.MoleculeName(static_cast<std::size_t>(entry.molecule)));
            Line();
            state_.mdfText.Char(' ');
            Line();
        }
        if (!WriteMdfAtoms(p)) allWritten = false;
    }
    state_.mdfText.Char(' ');
    Line();
    return allWritten;
}

bool xxSaveCAR::WriteMdfAtoms(std::size_t position) {
    const xxCARAtomSubunitDef& entry = order_.GetAtomOrderArray()[position];
    const xxBondable& object = *entry.atom;
    // atom is null for positions that are not atoms, and atom3d is null unless the position is a
    // 3D atom; the fields below fall back to fixed values when these are null.
    const auto* atom = order_.IsAtom(position) ? static_cast<const xxAtom*>(&object) : nullptr;
    const auto* atom3d = order_.IsAtom3d(position) ? static_cast<const xxAtom3d*>(&object) : nullptr;

    // The qualified name, left-justified in 19 (the order's names hold no white space).
    std::string_view subunitName = order_.SubunitName(static_cast<std::size_t>(entry.subunit));
    std::string_view atomName = order_.AtomName(position);
    // The qualified name is padded to 19 characters and then followed by a space: "ALA_1:CA" (8
    // characters) gets 11 spaces. A longer name is written whole and pushes the later fields
    // right.
    const std::size_t nameLength = subunitName.size() + 1 + atomName.size();
    state_.mdfText.Text(subunitName).Char(':').Text(atomName);
    if (nameLength < 19) state_.mdfText.Char(' ', 19 - nameLength);
    state_.mdfText.Char(' ');

    // A non-atom is written with the type "?" and the element "Du"; an atom whose cleaned type is
    // empty gets "x".
    std::string_view typeText = "?";
    if (atom) {
        typeText = TypeText(object, typeScratch_);
        if (typeText.empty()) typeText = "x";
    }
    // Backbone positions are gathered in atom order while the records are written, in
    // state_.backbonePositions.
    if (atom && atom->IsBackboneAtom()) state_.backbonePositions.push_back(position);
    int switching = 0;
    // Also sets switching, which goes into the switching_atom column.
    std::string_view chargeGroup = order_.ChargeGroupName(position, switching);
    state_.mdfText.Left(atom ? atom->GetElement().symbol : std::string_view("Du"), 2).Char(' ');
    state_.mdfText.Left(typeText, 7).Char(' ');
    state_.mdfText.Left(chargeGroup, 5).Char(' ');
    state_.mdfText.Int(atom3d && atom3d->IsIsotope() ? atom3d->GetIsotope() : 0).Text("  ");
    // The fraction is padded to at least 4 characters: "-1/2" gets no padding, while a
    // one-character text gets 3 spaces.
    std::size_t fraction = state_.mdfText.Size();
    state_.mdfText.Fraction(atom3d ? atom3d->GetFormalCharge() : xxRational{});
    if (state_.mdfText.Size() - fraction < 4) state_.mdfText.Char(' ', 4 - (state_.mdfText.Size() - fraction));
    state_.mdfText.Char(' ');
    state_.mdfText.Fixed(object.GetCharge(), 4, 7).Char(' ');
    state_.mdfText.Int(switching).Char(' ');
    state_.mdfText.Int(atom && atom->IsOutOfPlane() ? 1 : 0).Char(' ');
    // The chirality_flag column is always 8.
    state_.mdfText.Char('8').Char(' ');
    state_.mdfText.Fixed(atom3d ? atom3d->GetOccupancy() : 1.0, 4, 6).Char(' ');
    double tf = 0;
    // The temperature factor is the first isotropic factor when the applied kind is 1, the Ueq
    // value when it is 2, and 0 otherwise or for non-3D atoms.
    if (atom3d) {
        int applied = atom3d->GetAppliedTF();
        if (applied == 1)
            tf = atom3d->GetIsotropicTF(0);
        else if (applied == 2)
            tf = atom3d->GetUeqTF();
    }
    state_.mdfText.Fixed(tf, 4, 7);

    bool written = true;
    // bonds_ is overwritten by each call, so it holds only this object's partners while they are
    // written.
    CollectBonds(object);
    for (const Connection& connection : bonds_)
        if (!WriteConnection(connection, position)) written = false;
    state_.mdfText.Char(' ');
    // The record ends with a space after the last connection.
    Line();
    return written;
}

void xxSaveCAR::CollectBonds(const xxBondable& object) {
    // Asked once: each Class() call passes the guards of its function-local records.
    static const xxClass* const atom3dClass = &xxAtom3d::Class();
    static const xxClass* const bondClass = &xxBond::Class();
    // Each partner once, in the order first met; a short list is scanned, a long one indexed.
    constexpr std::size_t kScanned = 8;
    bonds_.clear();
    bondIndex_.Clear();
    auto add = [&](const xxBondable* partner, double order) {
        if (bonds_.size() < kScanned) {
            for (const Connection& c : bonds_)
                if (c.partner == partner) return;
        } else {
            if (bonds_.size() == kScanned)
                for (std::uint32_t i = 0; i < kScanned; ++i) bondIndex_.Insert(bonds_[i].partner, i);
            if (!bondIndex_.Insert(partner, static_cast<std::uint32_t>(bonds_.size()))) return;
        }
        bonds_.push_back({partner, order});
    };
    for (const xxBondableInteraction* interaction : object.GetBonds()) {
        const xxBondable* partner = interaction->GetPartner(object);
        if (!partner) continue;
        // An object whose class is exactly xxAtom3d is taken as no pi system without asking As.
        const auto* pi = &partner->GetClass() == atom3dClass ? nullptr : partner->As<xxPiSystem>();
        if (pi && pi->HasDynamicPosition()) {
            // A pseudo-atom whose place follows its members is no record of its own: what is
            // bonded to it is written as bonded to each member, and each member as bonded to
            // what is bonded to it.
            bool kind = interaction->IsPiSystemBond();
            for (const xxBondableInteraction* other : pi->GetBonds()) {
                if (other->IsPiSystemBond() == kind) continue;
                const xxBondable* far = other->GetPartner(*pi);
                if (far && far != &object) add(far, 1.0);
            }
            continue;
        }
        // An interaction of class exactly xxBond is cast directly; any other is asked As<xxBond>,
        // and a non-bond counts as order 1.
        const auto* bond = &interaction->GetClass() == bondClass ? static_cast<const xxBond*>(interaction)
                                                                 : interaction->As<xxBond>();
        add(partner, bond ? bond->GetOrder() : 1.0);
    }
}

// Finds the record that a connection to partner names from the record at position, with the
// symmetry element that takes it there, or says why there is none.
xxSaveCAR::PartnerName xxSaveCAR::NamePartner(const xxObject& partner, std::size_t position) const {
    const auto& atoms = order_.GetAtomOrderArray();
    const int molecule = atoms[position].molecule;
    // As a rule the partner's symmetry parent, and the element that takes it there.
    const xxObject& parent = state_.symmetry ? *state_.symmetry->GetSymmetryParent(partner) : partner;
    // With symmetry, the search is for the partner's parent; FindPositionNear is given position as
    // the place to search from.
    const std::size_t p = order_.FindPositionNear(parent, position);
    if (p == xxCarMdfAtomOrder::npos) return {PartnerName::kNotListed};
    // In the same molecule, the element is the one that maps the parent to the partner; without
    // symmetry it is null.
    if (atoms[p].molecule == molecule)
        return {PartnerName::kNamed, p, state_.symmetry ? &state_.symmetry->GetSymmetryElement(partner) : nullptr};
    if (!state_.symmetry) return {PartnerName::kOtherMolecule};
    // The record of an image in a molecule of images: the partner itself, or another image of
    // its parent there, stands for it.
    auto inMolecule = [&](const xxObject& object) {
        const std::size_t q = order_.FindPositionNear(object, position);
        return q != xxCarMdfAtomOrder::npos && atoms[q].molecule == molecule ? q : xxCarMdfAtomOrder::npos;
    };
    // An image listed in this molecule stands for itself, through the identity element.
    if (const std::size_t q = inMolecule(partner); q != xxCarMdfAtomOrder::npos)
        return {PartnerName::kNamed, q, &state_.symmetry->GetSymmetryDefinition().GetIdentityElement()};
    // Otherwise, another image of the parent listed in this molecule stands in, through the
    // element that relates it to the partner.
    for (const xxObject* image : state_.symmetry->GetSymmetryImages(parent)) {
        const std::size_t q = inMolecule(*image);
        if (q == xxCarMdfAtomOrder::npos) continue;
        if (const xxSymmetryElement* element = state_.symmetry->FindSymmetryRelationship(*image, partner))
            return {PartnerName::kNamed, q, element};
    }
    return {PartnerName::kOtherMolecule};
}

bool xxSaveCAR::WriteConnection(const Connection& connection, std::size_t position) {
    const PartnerName name = NamePartner(*connection.partner, position);
    // A partner with no record is skipped and does not count as a connection that failed.
    if (name.kind == PartnerName::kNotListed) return true;
    const auto& atoms = order_.GetAtomOrderArray();
    if (name.kind == PartnerName::kOtherMolecule) {
        // The reader finds partners only within the record's molecule: a bond into another
        // molecule is written only when the partner's record names this object (an image made
        // on demand, in a molecule of its own, bonded to its neighbour in another).
        const std::size_t partner = order_.FindPosition(*connection.partner);
        // Nothing is written here; the result is false, and the record counted as incomplete,
        // unless the partner's record names this object, so that the bond is written from that
        // side.
        return partner != xxCarMdfAtomOrder::npos &&
               NamePartner(*atoms[position].atom, partner).kind == PartnerName::kNamed;
    }
    // Without a symmetry element, the defaults (operator 1, zero offsets) add no suffix.
    int operatorNumber = 1;
    xxPeriodicTranslation offsets;
    if (name.element) {
        const xxSymmetryElement& element = *name.element;
        operatorNumber = element.GetOperatorNumber();
        offsets = element.GetPeriodicTranslation();
        // Operators whose translation reaches a whole cell move that cell into the offsets, as
        // the reader expects.
        xxTransformMatrix op = element.GetOperator();
        for (int axis = 0; axis < 3; ++axis) {
            double t = op.T(axis);
            // A translation above 0.9999 moves ceil(t - 0.9999) whole cells into the offsets: t =
            // 1.0 gives 1 and t = 2.5 gives 2. More than 9 cells fails the connection.
            if (t > 0.9999) {
                double cells = std::ceil(t - 0.9999);
                if (cells > 9) return false;
                offsets[axis] += static_cast<int>(cells);
            }
        }
        // Each offset must be within -9..9, as the suffix writes them back to back.
        for (int axis = 0; axis < 3; ++axis)
            if (offsets[axis] < -9 || offsets[axis] > 9) return false;
    }
    state_.mdfText.Char(' ');
    // The sub-unit prefix is written only when the partner lies in another sub-unit.
    if (atoms[name.position].subunit != atoms[position].subunit)
        state_.mdfText.Text(order_.SubunitName(static_cast<std::size_t>(atoms[name.position].subunit))).Char(':');
    state_.mdfText.Text(order_.AtomName(name.position));
    // Offsets (1,0,-1) with operator 2 write "%10-1#2"; operator 1 with no shift writes no suffix.
    if (state_.symmetry) {
        bool shifted = offsets[0] != 0 || offsets[1] != 0 || offsets[2] != 0;
        if (shifted) state_.mdfText.Char('%').Int(offsets[0]).Int(offsets[1]).Int(offsets[2]);
        if (operatorNumber > 1 || shifted) state_.mdfText.Char('#').Int(operatorNumber);
    }
    // A bond order within 0.01 of 1 writes nothing, so single bonds carry no "/" part.
    if (connection.order >= 1.01 || connection.order <= 0.99) state_.mdfText.Char('/').Fixed(connection.order, 1, 0);
    return true;
}

void xxSaveCAR::WriteMdfSymmetry() {
    state_.mdfText.Text("#symmetry");
    Line();
    state_.mdfText.Text(state_.threeD ? "@periodicity 3 xyz" : "@periodicity 2 xy");
    Line();
    // Without a named group, every operator 1..count is listed as a symbol line, then three rows
    // of rotation and translation, then a fixed last row. A missing element gets an empty symbol
    // and a default-constructed matrix.
    if (!state_.namedGroup) {
        int count = state_.definition->GetNumOperators();
        state_.mdfText.Text("@group matrix ").Int(count);
        Line();
        for (int n = 1; n <= count; ++n) {
            const xxSymmetryElement* element = state_.definition->GetOperatorElement(n);
            state_.mdfText.Text("@matrix ").Int(n).Char(' ').Text(element ? element->GetOperatorSymbol() : std::string());
            Line();
            xxTransformMatrix op = element ? element->GetOperator() : xxTransformMatrix{};
            for (int row = 0; row < 3; ++row) {
                for (int col = 0; col < 3; ++col) state_.mdfText.Fixed(op.R(row, col), 3, 6).Char(' ');
                state_.mdfText.Fixed(op.T(row), 3, 6).Char(' ');
                Line();
            }
            state_.mdfText.Text(" 0.000  0.000  0.000  1.000");
            Line();
        }
        Line();
        return;
    }
    // Only the qualifiers in this table get a bracket; "Origin-1", which the CAR cell line
    // accepts, is written without one.
    state_.mdfText.Text("@group (").Text(state_.definition->GetGroupName()).Char(')');
    if (state_.threeD) {
        static constexpr std::pair<std::string_view, std::string_view> kQualifiers[] = {
            {"A-Unique", "A_UNIQUE"},   {"B-Unique", "B_UNIQUE"},         {"C-Unique", "C_UNIQUE"},
            {"Hexagonal", "HEXAGONAL"}, {"Rhombohedral", "RHOMBOHEDRAL"}, {"Origin-2", "ORIGIN_2"}};
        std::string_view qualifier = QualifierHead(state_.definition->GetQualifier());
        for (const auto& [from, to] : kQualifiers)
            if (qualifier == from) state_.mdfText.Text(" [").Text(to).Char(']');
    }
    Line();
    // The first call ends the "@group" line and the second writes an empty line.
    Line();
}

void xxSaveCAR::Warn(const std::string& text) const {
    // Without a diagnostics connection the warning is dropped; otherwise it is posted as a BSTR
    // with the warning level.
    if (!state_.diagnostics) return;
    CfxBSTR message(text);
    state_.diagnostics->PostMessage(SB_DIAG_WARNING, message.Get());
}
