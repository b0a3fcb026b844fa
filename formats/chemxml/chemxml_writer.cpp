/*
 * Turns a data model document into ChemistryXML, streaming each element as soon as it is built.
 * The constructor refuses a null or periodic document and any atom at a non-finite position, and
 * chooses between writing by top-level molecules or writing the whole content flat. Write then
 * gathers the atoms, bonds and pi systems once per molecule, or once for the document. GiveIds
 * numbers them in a first pass and WriteContent writes them in a second pass that must walk the
 * content in the same order. Ids are "ID" plus a number given on first use and kept per object, so
 * an object met again keeps its id.
 */
#include "formats/chemxml/chemxml_writer.h"

#include <algorithm>
#include <ostream>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "cfx/cfx.h"
#include "datamodel/value_types.h"
#include "formats/chemxml/chemxml_reader.h"
#include "utilities/export_utilities.h"

namespace cartovane::chemxml {

namespace {

// Climbs every ancestor, not just the parent, so a molecule nested in another molecule also counts
// as having one.
bool HasMoleculeAncestor(const xxObject& object) {
    for (const xxTreeNode* p = object.GetParent(); p; p = p->GetParent())
        if (p->IsA(xxMolecule::classType)) return true;
    return false;
}

// A null end is neither an atom nor a pi system, so a bond with a missing end is neither an atom
// bond nor a pi bond.
bool IsAtom(const xxBondable* end) { return end && end->IsA(xxAtom::classType); }
bool IsPiSystem(const xxBondable* end) { return end && end->IsA(xxPiSystem::classType); }

// The format has atoms and pi systems only: a bond to a dummy would name an id the file never
// defines, and the file could not be read back.
bool IsAtomBond(const xxBondableInteraction& bond) {
    const auto ends = bond.GetAtoms();
    return IsAtom(ends[0]) && IsAtom(ends[1]);
}
bool IsPiBond(const xxBondableInteraction& bond) {
    const auto ends = bond.GetAtoms();
    // Exactly one end must be a pi system and the other an atom; a bond between two pi systems is
    // not a pi bond.
    return (IsPiSystem(ends[0]) && IsAtom(ends[1])) || (IsAtom(ends[0]) && IsPiSystem(ends[1]));
}

}  // namespace

// WriteNumber's returned end pointer less the buffer start gives the length with the "ID" prefix
// included; for number 42 the text is "ID42" and size_ is 4.
DMToChemistryXML::IdText::IdText(int number) : text_{'I', 'D'} {
    size_ = static_cast<std::size_t>(text::WriteNumber(text_.data() + 2, text_.data() + text_.size(), number) - text_.data());
}

// The first call for an object stores next_ and advances it, so numbers start at 1 and follow
// first use; a later call for the same object returns its stored number.
int DMToChemistryXML::NumberOf(const xxObject& object) {
    bool added = false;
    int& number = numbers_.FindOrAddRecord(&object, added);
    if (added) number = next_++;
    return number;
}

// Builds a space-separated list, e.g. numbers 3 then 7 give "ID3 ID7".
void DMToChemistryXML::Append(std::string& list, int number) {
    if (!list.empty()) list += ' ';
    list += IdText(number);
}

// The throw sits inside the initializer because document_ is a reference and must be bound before
// the body runs.
DMToChemistryXML::DMToChemistryXML(const xxTreeRoot* document)
    : document_(document ? *document : throw Cfx::CfxResult(E_POINTER, "must provide a document to save")) {
    root_ = &tree_.CreateDocumentElement("chemistryDoc");
    if (exportUtilities::GetPeriodicity(document_) != 0)
        throw xmlException("Unable to save periodic systems using this file format.");

    // By molecules only when every object written stands inside one: otherwise bonds between
    // molecules, or loose objects, would be left out. A molecule inside a molecule is written
    // as part of the outer one.
    bool everythingInAMolecule = true;
    std::size_t objects = 0;
    // Counts every descendant to size the number table. Only atoms, bonds and pi systems decide
    // whether everything lies in a molecule; other objects are ignored for that choice.
    document_.ForEachDescendent([&](xxObject& object) {
        ++objects;
        if (object.IsA(xxMolecule::classType)) {
            if (!HasMoleculeAncestor(object)) molecules_.push_back(static_cast<const xxMolecule*>(&object));
        } else if (object.IsA(xxAtom::classType) || object.IsA(xxBond::classType) ||
                   object.IsA(xxPiSystem::classType)) {
            // The reader refuses such a position, so the file would not read back.
            if (object.IsA(xxAtom::classType) && !static_cast<const xxAtom&>(object).GetXYZ().IsFinite())
                throw xmlException("Unable to save atom \"" + object.GetName() +
                                   "\": its position is not a finite number.");
            everythingInAMolecule = everythingInAMolecule && HasMoleculeAncestor(object);
        }
        return true;
    });
    // With any stray atom, bond or pi system, the document is written flat instead, with no
    // molecule elements.
    if (!everythingInAMolecule) molecules_.clear();
    numbers_.Reserve(objects);  // more than get ids: the table need not regrow

    // The order must match the members of Names; the attributes named "atom" and "piSystem" fill
    // atomOfPiBond and piSystemOfPiBond.
    names_ = {&tree_.InternElementClass("molecule"),       &tree_.InternElementClass("atom"),
              &tree_.InternElementClass("formalCharge"),   &tree_.InternElementClass("bond"),
              &tree_.InternElementClass("piSystem"),       &tree_.InternElementClass("piBond"),
              &tree_.InternAttributeClass("id"),           &tree_.InternAttributeClass("atoms"),
              &tree_.InternAttributeClass("bonds"),        &tree_.InternAttributeClass("piSystems"),
              &tree_.InternAttributeClass("piBonds"),      &tree_.InternAttributeClass("coord3DX"),
              &tree_.InternAttributeClass("coord3DY"),     &tree_.InternAttributeClass("coord3DZ"),
              &tree_.InternAttributeClass("atomicNumber"), &tree_.InternAttributeClass("numerator"),
              &tree_.InternAttributeClass("denominator"),  &tree_.InternAttributeClass("bondType"),
              &tree_.InternAttributeClass("atom"),         &tree_.InternAttributeClass("piSystem")};
}

// saver_ points at this stack object only for the duration of Write; Written uses it.
bool DMToChemistryXML::Write(std::ostream& out, int encoding, int header) {
    xmlTreeAndLeafTextSaver saver(out, tree_, false);
    saver_ = &saver;
    saver.BeginSave(encoding, header);
    if (molecules_.empty()) {
        Content content = Gather(document_);
        Lists lists;
        GiveIds(content, lists);
        WriteContent(content);
    }
    // The molecule's id is taken first, so it numbers before its content; for example, the first
    // molecule is ID1 and its first atom is ID2.
    for (const xxMolecule* molecule : molecules_) {
        // The molecule's element comes before its content and lists it: the ids are given first.
        xmlElement& element = NewElement(*names_.molecule);
        element.AddAttribute(*names_.id, Id(*molecule));
        Content content = Gather(*molecule);
        Lists lists;
        GiveIds(content, lists);
        if (!content.atoms.empty()) element.AddAttribute(*names_.atoms, lists.atoms);
        if (!content.bonds.empty()) element.AddAttribute(*names_.bonds, lists.bonds);
        // piBonds is added whenever there are pi systems, even as an empty list.
        if (!content.piSystems.empty()) {
            element.AddAttribute(*names_.piSystems, lists.piSystems);
            element.AddAttribute(*names_.piBonds, lists.piBonds);
        }
        // The molecule element is sent and freed before its content, so the atoms and bonds become
        // its siblings in the file, not its children.
        Written(element);
        WriteContent(content);
    }
    saver.EndSave();
    saver_ = nullptr;
    return static_cast<bool>(out);
}

// Separate ifs rather than else-ifs, so an object of several classes lands in each matching list.
DMToChemistryXML::Content DMToChemistryXML::Gather(const xxTreeNode& parent) {
    Content content;
    parent.ForEachDescendent([&](xxObject& object) {
        if (object.IsA(xxAtom::classType)) content.atoms.push_back(static_cast<const xxAtom*>(&object));
        if (object.IsA(xxBond::classType)) content.bonds.push_back(static_cast<const xxBond*>(&object));
        if (object.IsA(xxPiSystem::classType)) content.piSystems.push_back(static_cast<const xxPiSystem*>(&object));
        return true;
    });
    return content;
}

// Every id is given here, before its first element is written, in the order the elements
// themselves once gave them.
void DMToChemistryXML::GiveIds(Content& content, Lists& lists) {
    // Numbering order: atoms, then atom bonds (bond, second end, first end), then pi systems with
    // their bond lists, then pi bonds (bond, atom end, pi-system end).
    content.atomNumbers.reserve(content.atoms.size());
    for (const xxAtom* atom : content.atoms) {
        content.atomNumbers.push_back(NumberOf(*atom));
        Append(lists.atoms, content.atomNumbers.back());
    }
    for (const xxBond* bond : content.bonds) {
        // Bonds to pi systems or dummies get no number here and no entry in bondNumbers.
        if (!IsAtomBond(*bond)) continue;
        const auto ends = bond->GetAtoms();
        if (!ends[0] || !ends[1]) throw Cfx::CfxResult(E_POINTER, "must provide valid bond and element");
        const int number = NumberOf(*bond);
        // Ends without an id yet (outside the content) get theirs second end first, as in the
        // files written so far.
        const int second = NumberOf(*ends[1]);
        content.bondNumbers.push_back({number, NumberOf(*ends[0]), second});
        Append(lists.bonds, number);
    }
    for (const xxPiSystem* piSystem : content.piSystems) {
        NumberOf(*piSystem);
        // PiSystemBonds numbers the bonds it lists through Append, so this call must happen in
        // this pass, before any element is written.
        content.piSystemBonds.push_back(PiSystemBonds(*piSystem));
        Append(lists.piSystems, *piSystem);
    }
    for (const xxPiSystem* piSystem : content.piSystems)
        for (const xxBondableInteraction* bond : piSystem->GetBonds())
            if (!bond->IsPiSystemBond() && bond->IsA(xxBond::classType) && IsPiBond(*bond)) {
                const auto ends = bond->GetAtoms();
                // The atom end is numbered before the pi-system end, in the same order in which
                // WritePiBond asks for their ids.
                const bool firstIsPiSystem = ends[0]->IsA(xxPiSystem::classType);
                NumberOf(*bond);
                NumberOf(*ends[firstIsPiSystem ? 1 : 0]);
                NumberOf(*ends[firstIsPiSystem ? 0 : 1]);
                Append(lists.piBonds, *bond);
            }
}

void DMToChemistryXML::WriteContent(const Content& content) {
    for (std::size_t i = 0; i < content.atoms.size(); ++i) WriteAtom(*content.atoms[i], content.atomNumbers[i]);
    // bondNumbers holds only atom bonds, so this counter advances only on the same IsAtomBond test
    // GiveIds used; the two loops must skip identical bonds or the numbers pair with the wrong
    // bond.
    std::size_t written = 0;
    for (const xxBond* bond : content.bonds)
        if (IsAtomBond(*bond)) WriteBond(*bond, content.bondNumbers[written++]);
    for (std::size_t i = 0; i < content.piSystems.size(); ++i)
        WritePiSystem(*content.piSystems[i], content.piSystemBonds[i]);
    // A pi system's links to its members are not bonds of the file; its bonds to coordinated
    // atoms are its pi bonds.
    for (const xxPiSystem* piSystem : content.piSystems)
        for (const xxBondableInteraction* bond : piSystem->GetBonds())
            if (!bond->IsPiSystemBond() && bond->IsA(xxBond::classType) && IsPiBond(*bond))
                WritePiBond(static_cast<const xxBond&>(*bond));
}

xmlElement& DMToChemistryXML::NewElement(const xmlElementClass& cls) {
    return root_->ChildElement(root_->CreateChildElement(cls));
}

// Sends the element and one level of children (the formal charge), then frees every child of the
// document element. The reference is invalid afterwards.
void DMToChemistryXML::Written(xmlElement& element) {
    saver_->BeginElement(element);
    for (std::size_t i = 0; i < element.ChildCount(); ++i) {
        saver_->BeginElement(element.ChildElement(i));
        saver_->EndElement(element.ChildElement(i));
    }
    saver_->EndElement(element);
    root_->PurgeFirstChildren(root_->ChildCount());
}

void DMToChemistryXML::WriteAtom(const xxAtom& atom, int number) {
    xmlElement& element = NewElement(*names_.atom);
    element.AddAttribute(*names_.id, IdText(number));
    const xxPoint3d p = atom.GetXYZ();
    element.AddAttribute(*names_.coord3DX, ToString(p.x));
    element.AddAttribute(*names_.coord3DY, ToString(p.y));
    element.AddAttribute(*names_.coord3DZ, ToString(p.z));
    element.AddAttribute(*names_.atomicNumber, ToString(static_cast<unsigned>(atom.GetElement().number)));
    const auto* atom3d = atom.As<xxAtom3d>();
    // An atom that is not an xxAtom3d gets a default-constructed rational as its charge.
    const xxRational charge = atom3d ? atom3d->GetFormalCharge() : xxRational{};
    xmlElement& formalCharge = element.ChildElement(element.CreateChildElement(*names_.formalCharge));
    formalCharge.AddAttribute(*names_.numerator, ToString(charge.numerator));
    formalCharge.AddAttribute(*names_.denominator, ToString(charge.denominator));
    Written(element);
}

void DMToChemistryXML::WriteBond(const xxBond& bond, const std::array<int, 3>& numbers) {
    xmlElement& element = NewElement(*names_.bond);
    element.AddAttribute(*names_.id, IdText(numbers[0]));
    // text_ is reused, so each bond does not allocate a new string; the list is first end then
    // second end, e.g. "ID2 ID3".
    text_ = std::string_view(IdText(numbers[1]));
    text_ += ' ';
    text_ += IdText(numbers[2]);
    element.AddAttribute(*names_.atoms, text_);
    element.AddAttribute(*names_.bondType, BondTypeKeyword(bond.GetBondType()));
    Written(element);
}

std::string DMToChemistryXML::PiSystemBonds(const xxPiSystem& piSystem) {
    // The members through the membership links, then the bonds among them in the order of the
    // pairs (i, j), found through the members' own bonds.
    std::vector<const xxBondable*> members;
    // From each membership link, the atom end is taken; a link with no atom end adds no member.
    for (const xxPiSystemBond* link : piSystem.GetPiSystemBonds()) {
        const auto ends = link->GetAtoms();
        if (ends[0] && ends[0]->IsA(xxAtom::classType)) members.push_back(ends[0]);
        else if (ends[1] && ends[1]->IsA(xxAtom::classType)) members.push_back(ends[1]);
    }
    std::unordered_map<const xxBondable*, std::size_t> index;
    // try_emplace keeps the first index of a member that appears more than once.
    for (std::size_t i = 0; i < members.size(); ++i) index.try_emplace(members[i], i);
    std::vector<std::tuple<std::size_t, std::size_t, const xxBondableInteraction*>> found;
    for (std::size_t i = 0; i < members.size(); ++i) {
        for (const xxBondableInteraction* bond : members[i]->GetBonds()) {
            if (bond->IsPiSystemBond() || !bond->IsA(xxBond::classType)) continue;
            const auto it = index.find(bond->GetPartner(*members[i]));
            // Each bond between two members is met once from each end; keeping only j >= i keeps
            // one of the two, e.g. members a(0) and b(1) record a–b from a only.
            if (it != index.end() && it->second >= i) found.emplace_back(i, it->second, bond);
        }
    }
    // Sorts by the member pair alone, so the list follows (i, j) order, not the order in which the
    // bonds were met.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    std::string bonds;
    for (const auto& [i, j, bond] : found) Append(bonds, *bond);
    return bonds;
}

void DMToChemistryXML::WritePiSystem(const xxPiSystem& piSystem, const std::string& bonds) {
    xmlElement& element = NewElement(*names_.piSystem);
    element.AddAttribute(*names_.id, Id(piSystem));
    element.AddAttribute(*names_.bonds, bonds);
    Written(element);
}

void DMToChemistryXML::WritePiBond(const xxBond& bond) {
    const auto ends = bond.GetAtoms();
    xmlElement& element = NewElement(*names_.piBond);
    element.AddAttribute(*names_.id, Id(bond));
    // Whichever end is the pi system, the atom goes in the "atom" attribute and the pi system in
    // "piSystem".
    const bool firstIsPiSystem = ends[0]->IsA(xxPiSystem::classType);
    element.AddAttribute(*names_.atomOfPiBond, Id(*ends[firstIsPiSystem ? 1 : 0]));
    element.AddAttribute(*names_.piSystemOfPiBond, Id(*ends[firstIsPiSystem ? 0 : 1]));
    Written(element);
}

}  // namespace cartovane::chemxml
