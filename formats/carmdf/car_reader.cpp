/*
 * Reads a CAR file (archive 2 or 3) into the document tree, then the MDF beside it for topology,
 * symmetry and atom sets. LoadCarMdfFile drives the steps in order: the header lines, an optional
 * cell line that creates a symmetry system, the atom lines (molecules split by "end", sub-units by
 * residue number), then ReadMdf, then BuildSymmetry for periodic files. Problems that do not stop
 * the load collect in carProblems_ and the MDF's problem text and go out as one warning; a
 * coordinate that is no finite number instead deletes what was built and fails the load. The
 * matchers near the top compare tree objects with name keys without building strings.
 */
#include "formats/carmdf/car_reader.h"

#include <cmath>
#include <fstream>
#include <istream>
#include <utility>

#include "base/file_names.h"
#include "datamodel/atomistic.h"
#include "datamodel/elements.h"
#include "datamodel/sets.h"
#include "datamodel/symmetry/builder.h"
#include "datamodel/symmetry/system.h"
#include "formats/carmdf/car_scan.h"
#include "frame/clsids.h"
#include "frame/messages.h"
#include "sdk/text_parser.h"

namespace cs = cartovane::carscan;
namespace tx = cartovane::text;
namespace msg = cartovane::msg;

namespace {

// atan(1) is pi/4, so this is pi/180, for the degrees a cell line gives.
const double kRadiansPerDegree = std::atan(1.0) / 45.0;

// Element numbers by symbol text, every letter case, built once: the lookup runs for every atom.
class ElementCodes {
public:
    // The table is indexed by two bytes, so a lookup is one array read: "Na" is stored under "Na",
    // "NA", "na" and "nA", a one-letter symbol under its letter with a zero second byte. Element 0
    // and symbols longer than two characters are left out, so their entries stay -1.
    ElementCodes() {
        table_.fill(-1);
        for (const xxElement& e : xxElementFactory::Table()) {
            const std::string_view s = e.symbol;
            if (e.number == 0 || s.empty() || s.size() > 2) continue;
            auto variants = [](char c) { return std::array<char, 2>{tx::ToUpper(c), tx::ToLower(c)}; };
            for (char c0 : variants(s[0])) {
                if (s.size() == 1) {
                    table_[Code(c0, 0)] = static_cast<std::int16_t>(e.number);
                    continue;
                }
                for (char c1 : variants(s[1])) table_[Code(c0, c1)] = static_cast<std::int16_t>(e.number);
            }
        }
    }
    // The element number, or -1 for text that is no symbol.
    int Find(std::string_view text) const {
        if (text.empty() || text.size() > 2) return -1;
        // A one-character text is looked up with '\0' as its second byte, matching how one-letter
        // symbols were stored, so "C" and "c" find the same entry.
        return table_[Code(text[0], text.size() == 2 ? text[1] : '\0')];
    }

private:
    static std::size_t Code(char c0, char c1) {
        // The first character goes to the high byte, the second to the low; the cast to unsigned
        // char keeps characters above 127 from sign-extending past 16 bits.
        return static_cast<std::size_t>(static_cast<unsigned char>(c0)) << 8 | static_cast<unsigned char>(c1);
    }
    std::array<std::int16_t, 65536> table_{};
};

const ElementCodes& Elements() {
    // Built on the first call; a function-local static is initialised once, even with concurrent
    // callers.
    static const ElementCodes codes;
    return codes;
}

std::string LineProblem(std::size_t lineNumber, std::string_view problem) {
    return "Line " + std::to_string(lineNumber) + ": " + std::string(problem) + ".";
}

void Post(ISBDiagnosticsConnection* diagnostics, const std::string& text) {
    // A null connection, as when warnings are suppressed, drops the message.
    if (!diagnostics) return;
    CfxBSTR message(text);
    diagnostics->PostMessage(SB_DIAG_WARNING, message.Get());
}

}  // namespace

// ---- table keys ---------------------------------------------------------------------------

namespace cartovane::carscan {

bool NamedObjectMatch::operator()(const xxObject* object, std::string_view name) const {
    return object->GetName() == name;
}

std::size_t ChildKeyHash::operator()(const ChildKey& key) const noexcept {
    const std::size_t h = std::hash<std::string_view>{}(key.name);
    // The name's hash is mixed with the parent pointer, so equal names under different parents
    // usually land in different buckets.
    return h ^ (reinterpret_cast<std::uintptr_t>(key.parent) * 0x9E3779B97F4A7C15ull);
}

bool ChildKeyMatch::operator()(const xxBondable* object, const ChildKey& key) const {
    // Parent identity and name must both match, so the same name under another parent is a
    // different key.
    return object->GetParent() == key.parent && object->GetName() == key.name;
}

bool QualifiedNameMatch::operator()(const xxBondable* object, std::string_view key) const {
    const std::string& atom = object->GetName();
    const xxObject* subUnit = object->GetParent();
    const xxObject* molecule = subUnit ? subUnit->GetParent() : nullptr;
    // An object without both a parent and a grandparent never matches.
    if (!molecule) return false;
    const std::string& sub = subUnit->GetName();
    const std::string& mol = molecule->GetName();
    // The key must read molecule:sub-unit:atom; for "M_1", "ALA_2" and "CA" that is
    // "M_1:ALA_2:CA", 12 characters, checked piece by piece.
    if (key.size() != mol.size() + sub.size() + atom.size() + 2) return false;
    return key.substr(0, mol.size()) == mol && key[mol.size()] == ':' && key.substr(mol.size() + 1, sub.size()) == sub &&
           key[mol.size() + 1 + sub.size()] == ':' && key.substr(mol.size() + sub.size() + 2) == atom;
}

}  // namespace cartovane::carscan

// ---- line reader --------------------------------------------------------------------------

bool MdfLines::Next() {
    // Once the parser has run out, no further read is tried and Line() stays empty.
    const std::optional<std::string_view> line = atEnd_ ? std::nullopt : parser_.ReadLine(cs::kLineLimit);
    atEnd_ = !line;
    line_ = line.value_or(std::string_view{});
    return !atEnd_;
}

std::size_t MdfLines::LineNumber() const { return parser_.GetLineNumber(); }

bool MdfLines::NextStatement() {
    // Skips blank and comment lines; false at the end of the text.
    while (Next())
        if (!cs::IsBlankOrComment(line_)) return true;
    return false;
}

// ---- xxLoadCAR ----------------------------------------------------------------------------

xxLoadCAR::xxLoadCAR() = default;
xxLoadCAR::~xxLoadCAR() = default;

xxBool xxLoadCAR::IsFileExtension(std::string extension) const { return extension == "car"; }
std::string xxLoadCAR::GetFileExtension() const { return "car"; }
std::string xxLoadCAR::GetFileFilter() const { return "Quenzoria CAR Files (*.car) |*.car|"; }

xxBool xxLoadCAR::IsLoadable(std::istream& in) const {
    CTextIOStreamParser parser(in);
    // Only the first line, at most 255 characters, is read, and only its archive header decides;
    // the stream is rewound for the load that follows, or, when that fails, only its error flags
    // are cleared.
    const std::optional<std::string_view> line = parser.ReadLine(255);
    const bool loadable = line && cs::ArchiveOf(*line) != cs::CarArchive::None;
    if (!parser.Rewind()) in.clear();
    return loadable;
}

void xxLoadCAR::ReportError(std::int32_t messageId) {
    CfxReportError(E_UNEXPECTED, cartovane::CLSID_CARImportExport, messageId);
}

HRESULT xxLoadCAR::LoadCarMdfFile(std::istream& car, xxTreeRoot& root, const std::string& path,
                                  ISBDiagnosticsConnection* diagnostics, xxBool calculateBonds) {
    // Resets every field of the load state, so a reader used for a second file keeps nothing of
    // the first.
    static_cast<cs::LoadState&>(*this) = cs::LoadState();
    root_ = &root;
    baseName_ = cs::BaseName(path);
    // The root takes the path's base name; molecules are named after it too.
    root.SetName(baseName_);

    CTextIOStreamParser parser(car);
    std::optional<std::string_view> line = parser.ReadLine(cs::kLineLimit);
    const cs::CarArchive archive = line ? cs::ArchiveOf(*line) : cs::CarArchive::None;
    // Without an archive 2 or 3 header nothing is created and the format error is reported.
    if (archive == cs::CarArchive::None)
        return CfxReportError(E_UNEXPECTED, cartovane::CLSID_CARImportExport, msg::CARLOAD_CAR_FORMAT);

    line = parser.ReadLine(cs::kLineLimit);
    const cs::CarPeriodicity periodicity = line ? cs::PeriodicityOf(*line) : cs::CarPeriodicity::None;
    threeD_ = periodicity == cs::CarPeriodicity::ThreeD;
    twoD_ = periodicity == cs::CarPeriodicity::TwoD;
    const bool unknownPeriodicity = line && !cs::IsKnownPeriodicity(*line);
    if (unknownPeriodicity)
        AddCarProblem(2, "\"" + std::string(*line) + "\" is not a periodicity line (PBC=ON, PBC=2D or PBC=OFF); "
                         "the model is read without a cell");
    // The title is read past; its text is not kept.
    if (line) line = parser.ReadLine(cs::kLineLimit);  // the title

    // The atoms start on the line after the cell line, or where it would stand in a file
    // without one.
    std::optional<std::string_view> first;
    if (line && (threeD_ || twoD_)) {
        orientation_ = threeD_ ? xxLatticeOrientation::kXYZ : xxLatticeOrientation::kXY;
        first = FindCellLine(parser, root);
    } else if (line) {
        // Skips blank and comment lines up to the first line that could hold an atom.
        while ((line = parser.ReadLine(cs::kLineLimit)) && cs::IsBlankOrComment(*line)) {
        }
        // A cell line in a file that declares no cell is no atom line.
        if (line && cs::IsCellLine(*line)) {
            if (unknownPeriodicity) AddCarProblem(parser.GetLineNumber(), "the cell line is ignored");
            line = parser.ReadLine(cs::kLineLimit);
        }
        first = line;
    }
    // Molecules go under the symmetry system when a cell line created one, else straight under the
    // root; a periodic file whose cell line had too few numbers has no system.
    moleculeParent_ = system_ ? static_cast<xxTreeNode*>(system_) : static_cast<xxTreeNode*>(&root);
    // ReadAtoms returns an empty string on success and the problem text of the offending line on
    // failure.
    if (std::string failure = ReadAtoms(parser, first, cs::ColumnsOf(archive)); !failure.empty()) {
        // Nothing of a text that is no model is kept: the root is left as for a text of another
        // format, and the failure names the line.
        if (system_) {
            system_->Delete();
        } else {
            // The last made first: each is then the root's last child, found and erased at once.
            for (auto it = molecules_.rbegin(); it != molecules_.rend(); ++it) (*it)->Delete();
        }
        system_ = nullptr;
        molecules_.clear();
        return cs::ReportFailure(msg::CARLOAD, std::move(failure));
    }

    // The MDF is read even when the CAR ended early; when it cannot be read, bonds may be
    // calculated instead.
    ReadMdf(path, diagnostics, calculateBonds);
    // Symmetry is built only after the MDF, whose #symmetry section can replace the group name,
    // qualifier, operators and orientation.
    if (threeD_ || twoD_) BuildSymmetry(diagnostics);
    return S_OK;
}

void xxLoadCAR::AddCarProblem(std::size_t lineNumber, std::string_view problem) {
    // Each problem gets two leading spaces, ready to follow the heading sentence ReadMdf puts
    // before it.
    carProblems_ += "  " + LineProblem(lineNumber, problem);
}

std::optional<std::string_view> xxLoadCAR::FindCellLine(CTextParser& parser, xxTreeRoot& root) {
    // 0 serves as "none found yet".
    std::size_t firstOther = 0;  // the first line that is neither blank nor a comment
    while (const std::optional<std::string_view> line = parser.ReadLine(cs::kLineLimit)) {
        if (cs::IsCellLine(*line)) {
            ReadCellLine(*line, root);
            return parser.ReadLine(cs::kLineLimit);
        }
        // Only the first such line is remembered, for the case that the whole text has no cell
        // line.
        if (firstOther == 0 && !cs::IsBlankOrComment(*line)) firstOther = parser.GetLineNumber();
    }
    // No cell line at all: the atoms start at that first line, as in a file without a cell.
    if (firstOther == 0) return std::nullopt;
    // The scan above read to the end, so reaching the atoms means reading from the start again; a
    // stream that cannot rewind gives no atoms, only a noted problem.
    if (!parser.Rewind()) {
        AddCarProblem(firstOther, "the text has no cell line and cannot be read again for its atoms");
        return std::nullopt;
    }
    std::optional<std::string_view> line;
    // Reads forward until the parser's line number reaches firstOther, and returns that line.
    while ((line = parser.ReadLine(cs::kLineLimit)) && parser.GetLineNumber() < firstOther) {
    }
    return line;
}

void xxLoadCAR::ReadCellLine(std::string_view line, xxTreeRoot& root) {
    double values[6] = {};
    const std::size_t wanted = threeD_ ? 6 : 3;
    // Fewer numbers than the periodicity needs (6 in 3-D, 3 in 2-D) leave the cell unset and
    // create no system, so the model is read without symmetry.
    if (cs::ScanCellNumbers(line, values, wanted) < wanted) return;
    if (threeD_) {
        a_ = values[0];
        b_ = values[1];
        c_ = values[2];
        // Angles are stored in radians: 90 degrees becomes pi/2.
        alpha_ = values[3] * kRadiansPerDegree;
        beta_ = values[4] * kRadiansPerDegree;
        gamma_ = values[5] * kRadiansPerDegree;
    } else {
        a_ = values[0];
        b_ = values[1];
        gamma_ = values[2] * kRadiansPerDegree;
    }
    // The point group holds the place of the periodic group until the symmetry is built.
    system_ = &root.CreateChild<xxMultiScaleSymmetrySystem>(std::make_unique<xxPointGroup>());
    system_->SetID(root.GetID());
    system_->SetName(root.GetName());

    const std::optional<std::string_view> name = cs::ParenthesisedName(line);
    // Without a parenthesised name the group defaults to P1 in 3-D and p1 in 2-D.
    groupName_ = name ? std::string(*name) : std::string(threeD_ ? "P1" : "p1");
    // In 3-D an empty or "unknown" name, in any case, means the group is built from operators_
    // instead of looked up; a 2-D name is always looked up.
    if (threeD_ && (groupName_.empty() || tx::EqualsNoCase(groupName_, "unknown")))
        groupSource_ = GroupSource::Operators;
    else
        groupSource_ = GroupSource::Named;
}

xxMultiScaleMolecule& xxLoadCAR::NewMolecule() {
    xxMultiScaleMolecule& molecule = moleculeParent_->CreateChild<xxMultiScaleMolecule>();
    // Numbering is 1-based and follows creation order: with base name "water", the third molecule
    // is "water_3" with ID 3.
    const std::size_t n = molecules_.size() + 1;
    molecule.SetName(baseName_ + "_" + std::to_string(n));
    molecule.SetID(static_cast<int>(n));
    molecules_.push_back(&molecule);
    molecule_ = &molecule;
    subUnit_ = nullptr;  // the molecule's first atom starts a sub-unit
    return molecule;
}

std::string xxLoadCAR::ReadAtoms(CTextParser& parser, std::optional<std::string_view> line,
                                 const cs::CarColumns& columns) {
    // Every model gets at least one molecule, even when no atom line follows.
    NewMolecule();
    cs::CarAtomFields fields;
    static constexpr const char* kAxes[] = {"x", "y", "z"};
    for (;; line = parser.ReadLine(cs::kLineLimit)) {
        // Running out of text is not a failure: the atoms read so far are kept and a problem is
        // noted; a text with nothing but blank lines here leaves one empty molecule.
        if (!line) {
            AddCarProblem(parser.GetLineNumber(), "the text ends inside molecule " + std::to_string(molecules_.size()) +
                                                      ", which has no closing \"end\" line");
            return {};
        }
        if (cs::IsBlankOrComment(*line)) continue;
        if (line->starts_with("end")) {
            // The line after "end" opens the next molecule, whatever it holds, unless it is a
            // second "end".
            line = parser.ReadLine(cs::kLineLimit);
            if (!line || line->starts_with("end")) return {};
            NewMolecule();
        }
        cs::ParseAtomLine(*line, columns, fields);
        // A blank or comment line here is an atom line only because it follows "end"; its fields
        // are whatever they read.
        if (fields.badAxis >= 0 && !cs::IsBlankOrComment(*line)) {
            return LineProblem(parser.GetLineNumber(), std::string("the ") + kAxes[fields.badAxis] + " coordinate \"" +
                                                           std::string(fields.badText) + "\" is not a finite number");
        }
        AddAtom(fields);
    }
}

void xxLoadCAR::AddAtom(const cs::CarAtomFields& f) {
    // A new sub-unit starts on a molecule's first atom and whenever the residue number text
    // differs from the line before; a residue number seen again after another one starts a second
    // sub-unit of the same name.
    if (!subUnit_ || f.residueNumber != residueNumber_) {
        subUnit_ = &molecule_->CreateChild<xxMultiScaleSubUnit>();
        // The name is residue name, underscore, residue number: residue "ALA" number "12" gives
        // "ALA_12".
        scratch_.assign(f.residueName);
        scratch_ += '_';
        scratch_ += f.residueNumber;
        subUnit_->SetName(scratch_);
        residueNumber_.assign(f.residueNumber);
    }
    const std::string_view element = f.Element();
    xxBondable* atom = nullptr;
    xxAtom3d* atom3d = nullptr;
    // Dummies keep their symbol text as written; deuterium is made as hydrogen with isotope 2.
    switch (cs::AtomKindOf(element)) {
        case cs::CarAtomKind::Dummy: {
            xxDummy& dummy = subUnit_->CreateChild<xxDummy>();
            dummy.SetDummySymbol(std::string(element));
            atom = &dummy;
            break;
        }
        case cs::CarAtomKind::Deuterium:
            atom3d = &subUnit_->CreateChild<xxAtom3d>();
            atom3d->SetElementNumber(1);
            atom3d->SetIsotope(2);
            atom = atom3d;
            break;
        case cs::CarAtomKind::Element: {
            atom3d = &subUnit_->CreateChild<xxAtom3d>();
            // Text that names no element ("unknown" included) makes an atom of the unknown element.
            const int number = Elements().Find(element);
            atom3d->SetElementNumber(number < 0 ? 0 : number);
            atom = atom3d;
            break;
        }
    }
    ++atomCount_;
    atom->SetName(std::string(f.name));
    // IDs count atoms across all molecules from 1, and the import order runs one ahead: the first
    // atom has ID 1 and import order 2.
    atom->SetID(static_cast<int>(atomCount_));
    atom->SetImportOrder(static_cast<int>(atomCount_ + 1));
    atom->SetCharge(static_cast<double>(f.charge));
    atom->SetXYZ({f.x, f.y, f.z});
    atom->SetForcefieldType(std::string(f.type));
}

// ---- MDF ----------------------------------------------------------------------------------

void xxLoadCAR::ReadMdf(const std::string& path, ISBDiagnosticsConnection* diagnostics, bool calculateBonds) {
    // The MDF is looked for beside the CAR path, its name matched regardless of letter case; when
    // none is found the heading names the path expected.
    const std::string mdfPath = cs::CompanionMdfPath(path);
    const std::optional<std::string> file = cartovane::FindFileIgnoringCase(mdfPath);
    std::string problems = "Problems were encountered reading the Mdf file " + (file ? *file : mdfPath) + ".";
    bool failed = false;

    std::ifstream mdf;
    // Binary mode hands the parser the bytes as written, line ends included.
    if (file) mdf.open(*file, std::ios::in | std::ios::binary);
    if (!mdf.is_open()) {
        ReportError(msg::CARLOAD_MDF_FILEOPEN);
        problems += "  Unable to open the Mdf file.";
        failed = true;
    } else {
        CTextIOStreamParser parser(mdf);
        MdfLines lines(parser);
        // The first line must name format 3 or 4; it also gives the connection column passed on to
        // the section readers.
        if (!lines.Next() || cs::MdfFormatOf(lines.Line()) == 0) {
            ReportError(msg::CARLOAD_MDF_FORMAT);
            problems += "  File does not have format type 3 or 4.";
            failed = true;
        } else {
            RunSections(lines, cs::ConnectionColumnOf(lines.Line()), problems, failed);
        }
    }
    // The lookup tables are emptied once the sections are read, whatever their outcome.
    subUnits_.Clear();
    children_.Clear();
    // The CAR text's problems and the MDF's go out as one text.
    std::string posted;
    if (!carProblems_.empty()) posted = "Problems were encountered reading the Car file " + path + "." + carProblems_;
    problems += lostConnections_;
    // The count beyond kNamedLostConnections is given in one sentence instead of naming each
    // connection.
    if (lostConnectionCount_ > kNamedLostConnections)
        problems += "  " + std::to_string(lostConnectionCount_ - kNamedLostConnections) +
                    " more connections name no atom of the Car file.";
    if (failed) {
        problems += "  Loading has proceeded omitting the relevant Mdf file information.";
        // Bonds are calculated only when the caller allows it and no #topology section was read; a
        // topology read before a later section failed keeps its bonds.
        if (calculateBonds && !topologyRead_) {
            // Each child of the molecule parent that is a molecule gets ConstructBonds; other
            // children are passed over.
            for (const auto& child : moleculeParent_->Children())
                if (xxMolecule* molecule = child->As<xxMolecule>()) xxAtom::ConstructBonds(*molecule);
            problems += "  Bonds have been automatically calculated for the structure.";
        }
    }
    // The MDF text joins the warning only when something failed or a connection was lost; CAR
    // problems alone are posted without it.
    if (failed || lostConnectionCount_ > 0) posted += posted.empty() ? problems : "  " + problems;
    if (!posted.empty()) Post(diagnostics, posted);
}

void xxLoadCAR::RunSections(MdfLines& lines, std::size_t connectionColumn, std::string& problems, bool& failed) {
    // A reader that throws (a data-model call refusing what a hostile file asks) fails its section.
    auto run = [](auto&& reader) {
        // Only CfxResult is caught; the section then counts as failed, as if its reader had
        // returned false.
        try {
            return reader();
        } catch (const Cfx::CfxResult&) {
            return false;
        }
    };
    // Each section reader leaves the line that ended it; that line is examined next, so sections
    // in any order are read.
    bool held = false;
    // The first failed section ends the loop; the sections after it are not read.
    while (!failed) {
        // held means a section reader left a line not yet examined, so no new line is read this
        // time.
        if (!held && !lines.Next()) return;
        held = false;
        if (lines.AtEnd()) return;
        if (cs::IsBlankOrComment(lines.Line())) {
            // A comment line naming Dravik4 only sets dravik4_; it opens no section.
            if (lines.Line().find("Dravik4") != std::string_view::npos) dravik4_ = true;
            continue;
        }
        // The three checks are separate ifs, not else-ifs: when a section reader stops at the next
        // section's header, that header is handled in the same pass. A non-blank line that opens
        // no section is skipped.
        if (lines.Line().starts_with("#topology")) {
            held = true;
            if (run([&] { return ReadMdfTopology(lines, connectionColumn); })) {
                topologyRead_ = true;
            } else {
                ReportError(msg::CARLOAD_MDF_TOPLG);
                problems += "  An error was encountered while reading the #topology section of the file.";
                failed = true;
            }
        }
        if (lines.Line().starts_with("#symmetry")) {
            held = true;
            // A section that fails takes no effect: the group stays the one known before it.
            const GroupSource source = groupSource_;
            std::string name = groupName_, qualifier = qualifier_;
            std::vector<xxTransformMatrix> operators = operators_;
            const int orientation = orientation_;
            if (!run([&] { return ReadMdfSymmetry(lines); })) {
                groupSource_ = source;
                groupName_ = std::move(name);
                qualifier_ = std::move(qualifier);
                operators_ = std::move(operators);
                orientation_ = orientation;
                ReportError(msg::CARLOAD_MDF_SYM);
                problems += "  An error was encountered while reading the #symmetry section of the file.";
                failed = true;
            }
        }
        if (lines.Line().starts_with("#atomset")) {
            held = true;
            // Atom sets are made under the molecule parent, the symmetry system when there is one.
            if (!run([&] { return ReadMdfAtomSets(*moleculeParent_, lines); })) {
                ReportError(msg::CARLOAD_MDF_ATOMSET);
                problems += "  An error was encountered while reading the #atomset section of the file.";
                failed = true;
            }
        }
    }
}

// ---- symmetry -----------------------------------------------------------------------------

void xxLoadCAR::BuildSymmetry(ISBDiagnosticsConnection* diagnostics) {
    std::string message;
    bool built = false;
    // Without a system, because there was no usable cell line, built stays false and the failure
    // message is posted.
    if (system_) {
        try {
            built = BuildCarSymmetry(*system_, message);
        } catch (const Cfx::CfxResult&) {
            built = false;
        }
    }
    if (built) {
        // Symmetry connections are made only when a #topology section was read.
        if (topologyRead_) MakeSymmetryConnections(*system_);
    } else {
        ReportError(msg::CARLOAD_SYM_BUILD);
        message += "No symmetry has been applied.";
        Post(diagnostics, message);
    }
    if (!system_) return;
    try {
        system_->GetSymmetryDisplay().GenerateDisplay();
        xxSymmetryVisibilityUtility::MakeVisibleNTupleSets(*system_);
    } catch (const Cfx::CfxResult&) {
        // What a view shows is not part of the model; a display too large to list stays empty.
    }
}

bool xxLoadCAR::BuildCarSymmetry(xxMultiScaleSymmetrySystem& system, std::string& message) {
    std::unique_ptr<xxSymmetryDefinition> definition;
    try {
        if (threeD_) {
            std::unique_ptr<xxSpaceGroup> group;
            // A named group must be found by the factory; when it is not, the message names it, as
            // in "Space group name P99 not recognised."
            if (groupSource_ == GroupSource::Named) {
                spaceGroup_ = xxSpaceGroupFactory::Instantiate().FindSpaceGroupByName(groupName_, qualifier_);
                if (!spaceGroup_) {
                    message += "Space group name " + groupName_ + " not recognised.\n";
                    return false;
                }
                xxSymmetryCreator::CreateSymmetryDefinition(*spaceGroup_, system, group);
            } else if (groupSource_ == GroupSource::Operators) {
                group = std::make_unique<xxSpaceGroup>(system, operators_, 0);
            }
            // A group source that is neither Named nor Operators leaves no group, and false is
            // returned without a message.
            if (!group) return false;
            group->SetOrientationConvention(orientation_);
            // The cell is given in radians, as ReadCellLine stored it, after the orientation
            // convention is set and before the orientation is reset.
            group->SetCellParameters(a_, b_, c_, alpha_, beta_, gamma_, true);
            group->ResetOrientation();
            group->SetDisplayRanges(0, 1, 0, 1, 0, 1);
            definition = std::move(group);
        } else if (twoD_) {
            std::unique_ptr<xxPlaneGroup> group;
            if (groupSource_ == GroupSource::Named) {
                const xxPlaneGroupDescription* description =
                    xxPlaneGroupFactory::Instantiate().FindPlaneGroupByName(groupName_);
                if (!description) {
                    message += "Symmetry group name " + groupName_ + " not recognised.\n";
                    return false;
                }
                xxSymmetryCreator::CreateSymmetryDefinition(*description, system, group);
            } else if (groupSource_ == GroupSource::Operators) {
                group = std::make_unique<xxPlaneGroup>(system, operators_, 8);
            }
            if (!group) return false;
            group->SetOrientationConvention(orientation_);
            group->SetCellParameters(a_, b_, gamma_, true);
            group->ResetOrientation();
            group->SetDisplayRanges(0, 1, 0, 1);
            definition = std::move(group);
        } else {
            return false;
        }
        // The definition is moved into Build, which applies it to the system with tolerance_; a
        // refusal throws and ends in the catch below.
        xxSymmetryChanger::Build(system, std::move(definition), true, tolerance_, false);
    } catch (const Cfx::CfxResult&) {
        // A group the operators do not form, a cell it does not fit, a degenerate cell.
        return false;
    }
    return true;
}
