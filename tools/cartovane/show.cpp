/*
 * Prints an object tree as indented plain lines or as one JSON document, in both cases walking the
 * tree on an explicit stack. Each plain line holds an object's indentation, class, quoted name, ID
 * and description values, plus a frame summary on the shown trajectory. In JSON the outcome,
 * diagnostics and optional trajectory come first. Then each object opens on entering, with its
 * class, name, ID, assigned properties, description members and a children array, and leaving
 * closes it.
 */
#include "tools/cartovane/show.h"

#include <vector>

#include "tools/cartovane/describe.h"
#include "tools/cartovane/output.h"

namespace cartovane::tool {

namespace {

void PropertyValue(JsonWriter& json, const xxPropertyBase& p, const xxObject& object) {
    // The property's text is parsed back by its type, so JSON gets a boolean, integer, number or
    // array. Text that does not parse, or a property of any other type, is written as a string.
    std::string text = p.GetFromDifferentType(object);
    xxPoint3d point;
    double number = 0;
    int integer = 0;
    unsigned natural = 0;
    bool flag = false;
    switch (p.Type()) {
    case xxValueType::Bool:
        if (xxValueText::FromText(text, flag)) return json.Bool(flag);
        break;
    case xxValueType::Int:
        if (xxValueText::FromText(text, integer)) return json.Integer(integer);
        break;
    case xxValueType::UnsignedInt:
    case xxValueType::Color:  // its packed 0xAARRGGBB
        if (xxValueText::FromText(text, natural)) return json.Integer(natural);
        break;
    case xxValueType::Double:
        if (xxValueText::FromText(text, number)) return json.Number(number);
        break;
    case xxValueType::Point3d:
        if (xxValueText::FromText(text, point)) return json.Point(point);
        break;
    case xxValueType::Matrix3x3:
        if (xxMatrix3x3 tensor; xxValueText::FromText(text, tensor)) return json.Numbers(tensor.Values());  // row by row
        break;
    default:
        break;
    }
    json.String(text);
}

// Walks the tree in document order on a stack of its own, as a model may nest deeper than the
// call stack reaches: enter(object, depth) before the object's children, leave() after them.
template <class Enter, class Leave>
void Walk(const xxObject& root, Enter enter, Leave leave) {
    struct Open {
        const xxTreeNode* node;  // null for an object without children
        std::size_t next = 0;    // its child to enter next
    };
    std::vector<Open> open;
    auto visit = [&](const xxObject& object) {
        // Depth is the stack size before the push: the root is entered at 0 and its children at 1.
        enter(object, open.size());
        open.push_back({object.As<xxTreeNode>()});
    };
    visit(root);
    while (!open.empty()) {
        Open& top = open.back();
        // Each pop calls leave once, after all of that object's descendants, so every enter has
        // its leave. An object that is no tree node is popped at once.
        if (top.node && top.next < top.node->NumChildren()) {
            // top is not used after visit, because visit's push may move the stack.
            visit(top.node->GetChild(top.next++));
        } else {
            open.pop_back();
            leave();
        }
    }
}

// Class, name, ID and properties, then the description's members; the children's array stays open.
void BeginObjectJson(JsonWriter& json, DescriptionPrinter& description, const xxObject& object) {
    json.BeginObject();
    json.Key("class");
    json.String(object.GetClass().GetName());
    json.Key("name");
    json.String(object.GetName());
    json.Key("id");
    json.Integer(object.GetID());
    json.Key("properties");
    json.BeginObject();
    for (const xxPropertyBase* p : object.PropertyTemplates()) {
        // Only properties assigned on this object are written; with none, "properties" is written
        // as {}.
        if (!p->IsAssigned(object)) continue;
        json.Key(p->Name());
        PropertyValue(json, *p, object);
    }
    json.EndObject();
    DescribeObject(object, description);
    json.Key("children");
    json.BeginArray();
}

void PrintLine(BlockWriter& out, DescriptionPrinter& description, const xxObject& object, std::size_t depth,
               const ShownFrame* shown) {
    // Class Atom, name C1 and ID 7 at depth 1 give two spaces, then Atom "C1" #7, then the
    // description's values on the same line.
    out.Spaces(2 * depth);
    out.Put(object.GetClass().GetName());
    if (!object.GetName().empty()) {
        out.Put(" \"");
        out.Put(object.GetName());
        out.Put('"');
    }
    out.Put(" #");
    out.Integer(object.GetID());
    DescribeObject(object, description);
    // The object is compared by address, so only the shown trajectory object gets the summary.
    if (shown && shown->trajectory == &object) {
        out.Put(" type \"");
        out.Put(shown->type);
        out.Put("\" frame ");
        out.Integer(shown->frame);
        out.Put(" of ");
        out.Integer(shown->frames);
    }
    out.Put('\n');
}

void TrajectoryJson(JsonWriter& json, const ShownFrame& shown) {
    if (!shown.trajectory) return json.Null();
    json.BeginObject();
    TrajectoryMembers(json, shown.type, shown.frames);
    json.Key("frame");
    // A frame of 0 or less is written as null.
    if (shown.frame > 0) json.Integer(shown.frame);
    else json.Null();
    ResultMembers(json, shown.results);
    json.EndObject();
}

}  // namespace

void PrintTree(std::ostream& out, const xxObject& root, const ShownFrame* shown) {
    BlockWriter writer(out);
    DescriptionPrinter description(writer);
    Walk(
        root, [&](const xxObject& object, std::size_t depth) { PrintLine(writer, description, object, depth, shown); },
        [] {});
}

void PrintJson(std::ostream& out, const Outcome& outcome, const std::vector<host::DiagnosticMessage>& diagnostics,
               const xxObject* root, const ShownFrame* shown) {
    BlockWriter writer(out);
    JsonWriter json(writer);
    json.BeginObject();
    OutcomeMembers(json, outcome, diagnostics);
    // The trajectory member is present only when a frame is shown. When that frame has no
    // trajectory, its value is null.
    if (shown) {
        json.Key("trajectory");
        TrajectoryJson(json, *shown);
    }
    json.Key("document");
    if (root) {
        // The printer shares the block writer and the JSON writer, so its members go into
        // whichever object BeginObjectJson has open.
        DescriptionPrinter description(writer, &json);
        Walk(
            *root, [&](const xxObject& object, std::size_t) { BeginObjectJson(json, description, object); },
            [&] {
                json.EndArray();
                json.EndObject();
            });
    } else {
        json.Null();
    }
    json.EndObject();
    // The block writer flushes when it leaves scope, after this newline.
    writer.Put('\n');
}

}  // namespace cartovane::tool
