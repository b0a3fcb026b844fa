/*
 * Saves and loads a data-model object tree as a binary stream. The stream holds a 4-byte header
 * with the trailer's position, then the objects' values in save order, then a trailer with the
 * packed bit table and the class type of every identified object. CBinaryDMExporter buffers its
 * output in one block, numbers objects as they are registered, and patches the header last in
 * WriteTrailer. CBinaryDMImporter reads the header and trailer first, checks every class, builds
 * one record per identifier, and then seeks back to the data. Values carry no names and table bits
 * are consumed strictly in turn, so both sides must make the same calls in the same order.
 */
#include "documents/binary_serializer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "base/text.h"
#include "cfx/cfx.h"
#include "datamodel/object.h"
#include "datamodel/stable_numbers.h"
#include "frame/component_io.h"

namespace cartovane {

namespace {

// True only for std::vector<bool>, whose packed storage cannot be copied as raw memory, so such
// arrays take their own path in PutArray and GetArray.
template <class C>
inline constexpr bool kIsBitVector = std::is_same_v<C, std::vector<bool>>;

// A stream that cannot be this document: always E_UNEXPECTED with what is wrong.
[[noreturn]] void Damaged(std::string_view format, std::initializer_list<std::string_view> args = {}) {
    throw Cfx::CfxResult(E_UNEXPECTED, Cfx::CfxFormat(format, args));
}

std::string Number(std::uint64_t n) { return std::to_string(n); }

// Out of line, so that a count's read keeps no room for the message.
[[noreturn, gnu::noinline]] void Overcount(std::uint64_t n, std::uint64_t at) {
    Damaged("A count of %1 at position %2 is more than the document holds", {Number(n), Number(at)});
}

}  // namespace

// ---- the stream --------------------------------------------------------------------------------

std::uint64_t CBinaryDMSerializer::StreamPosition() {
    // Asks the stream for its offset by seeking zero bytes from the current position.
    ULONG position = 0;
    CheckHost(stream_.Seek(0, SB_SEEK_CUR, &position));
    return position;
}

void CBinaryDMSerializer::StreamSeek(std::uint64_t position) {
    // Positions above binary::kMaxPosition are refused before the narrowing cast to LONG, matching
    // the 4-byte trailer position in the header.
    if (position > binary::kMaxPosition) throw Cfx::CfxResult(E_UNEXPECTED, "The document is too large for the binary stream");
    CheckHost(stream_.Seek(static_cast<LONG>(position), SB_SEEK_SET, nullptr));
}

// ---- the writer --------------------------------------------------------------------------------

CBinaryDMExporter::CBinaryDMExporter(ISBStream& stream)
    : CBinaryDMSerializer(stream), block_(std::make_unique_for_overwrite<unsigned char[]>(kBlockBytes)) {}

CBinaryDMExporter::~CBinaryDMExporter() = default;

void CBinaryDMExporter::Flush() {
    // Never more than the reader could reach again.
    if (Position() > binary::kMaxPosition) throw Cfx::CfxResult(E_UNEXPECTED, "The document is too large for the binary stream");
    // An empty block writes nothing, so Flush may be called again at no cost.
    const std::size_t n = used_;
    if (!n) return;
    ULONG written = 0;
    CheckHost(stream_.Write(block_.get(), static_cast<ULONG>(n), &written));
    // A short write is E_FAIL, the stream's own failure, unlike the E_UNEXPECTED kept for
    // documents that cannot be read.
    if (written != n) throw Cfx::CfxResult(E_FAIL, "The stream took only part of the document");
    // flushed_ is the stream offset at which the block starts, so it moves past the bytes just
    // written and the block starts empty.
    flushed_ += n;
    used_ = 0;
}

void CBinaryDMExporter::PutRaw(const void* data, std::size_t n) {
    // Written as a subtraction from the room left, since used_ never exceeds kBlockBytes; a huge n
    // then cannot wrap the sum around.
    if (n <= kBlockBytes - used_) [[likely]] {
        text::CopyShort(block_.get() + used_, data, n);  // mostly names and types
        used_ += n;
        return;
    }
    PutRawAcross(data, n);
}

// Fills the block piece by piece and flushes it whenever it is full. For example, with 10 bytes of
// room a run of 25 bytes puts 10, flushes, then puts 15.
void CBinaryDMExporter::PutRawAcross(const void* data, std::size_t n) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (n) {
        if (used_ == kBlockBytes) Flush();
        const std::size_t part = std::min(n, kBlockBytes - used_);
        std::memcpy(block_.get() + used_, bytes, part);
        used_ += part;
        bytes += part;
        n -= part;
    }
}

template <class T>
void CBinaryDMExporter::PutNumber(T value) {
    // Flushing first means a number never straddles two blocks, so binary::PutNumber can write it
    // in one place.
    if (sizeof(T) > kBlockBytes - used_) Flush();
    binary::PutNumber(block_.get() + used_, value);
    used_ += sizeof(T);
}

// Only sizes the record map and the class list ahead; no object is registered.
void CBinaryDMExporter::Reserve(std::size_t objects) {
    records_.Reserve(objects);
    classTypes_.reserve(objects);
}

// header_ keeps the placeholder's offset for WriteTrailer to patch. If the save stops early,
// kUnfinished stays there and ReadHeaderAndTrailer reports it.
void CBinaryDMExporter::WriteHeaderPlaceholder() {
    flushed_ = header_ = StreamPosition();
    used_ = 0;
    headerWritten_ = true;
    PutNumber(binary::kUnfinished);
}

void CBinaryDMExporter::WriteTrailer() {
    if (!headerWritten_) throw Cfx::CfxResult(E_UNEXPECTED, "The binary stream has no header");
    // The trailer starts here, before its bit count; this offset is what the header will hold.
    const std::uint64_t trailer = Position();
    // The reader takes the header as a uint32 and the bit count as an int32, so both must fit
    // before anything is written.
    if (trailer > binary::kMaxPosition || bits_.Cursor() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        throw Cfx::CfxResult(E_UNEXPECTED, "The document is too large for the binary stream");
    // The trailer's order must match ReadHeaderAndTrailer: bit count, bit table bytes, an 8-byte
    // class count, then one class type per identifier, 1 upward.
    Put<int>("CurrPosition", static_cast<int>(bits_.Cursor()));
    WriteBytes("BitSize", bits_.Finish(), static_cast<std::size_t>(binary::BitTableBytes(bits_.Cursor())));
    PutCount(classTypes_.size());
    for (std::uint32_t type : classTypes_) PutNumber(type);
    // The buffered bytes go out before the seek back; otherwise they would land after the header
    // instead of at the end.
    Flush();
    // The placeholder is overwritten with the trailer's offset, which marks the save as finished.
    StreamSeek(header_);
    unsigned char field[4];
    binary::PutNumber(field, static_cast<std::uint32_t>(trailer));
    ULONG written = 0;
    CheckHost(stream_.Write(field, sizeof field, &written));
    if (written != sizeof field) throw Cfx::CfxResult(E_FAIL, "The stream took only part of the document");
    CheckHost(host::FlushFileStream(&stream_));  // a file's failure shows now, not at its commit
}

// records_ holds one record per object met. Identifiers are 1-based positions in classTypes_, and
// 0 stands for null or for no identifier. A reference met first draws its identifier at once, so
// the later save of that object keeps the same number.
std::uint32_t CBinaryDMExporter::Register(const xxSerializable* object, Kind kind, const xxSerializable* parent) {
    if (!object) return 0;
    bool inserted = false;
    Record& r = records_.FindOrAddRecord(object, inserted);
    // A further reference returns the identifier already drawn, which is 0 for an object saved
    // only without one.
    if (!inserted) return kind == kReferenced ? r.id : Reregister(r, *object, kind, parent);
    r.kind = kind;
    r.parent = parent;
    // An object saved without an identifier draws none and adds no class to the table.
    if (kind == kWithoutId) return 0;
    return r.id = NewIdentifier(*object);
}

// An object met before, now saved.
std::uint32_t CBinaryDMExporter::Reregister(Record& r, const xxSerializable& object, Kind kind, const xxSerializable* parent) {
    // Loading one object twice, or under two owners, could not be undone.
    const bool identified = kind == kChild || kind == kWithId;
    if (identified && (r.kind == kChild || r.kind == kWithId)) throw Cfx::CfxResult(E_UNEXPECTED, "Object saved twice");
    r.parent = parent;
    // For example, an object first referenced and then saved WithId becomes kWithId and keeps its
    // number. An object saved WithoutId twice stays kWithoutId, with its parent updated.
    if (r.kind == kReferenced || identified) r.kind = kind;
    // An object first saved without one gets its identifier when it is saved with one.
    if (!r.id && identified) r.id = NewIdentifier(object);
    return r.id;
}

// The identifier is the new length of classTypes_, so the first object gets 1 and the reader's
// record i takes classTypes_[i-1]. The limit keeps every identifier below the uint32 maximum.
std::uint32_t CBinaryDMExporter::NewIdentifier(const xxSerializable& object) {
    if (classTypes_.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
        throw Cfx::CfxResult(E_UNEXPECTED, "The document is too large for the binary stream");
    classTypes_.push_back(object.ClassType());
    return static_cast<std::uint32_t>(classTypes_.size());
}

// stack_ holds the chain of objects being saved. The Pop guard pops even when Save throws, so Top
// and GetParentObject stay in step.
void CBinaryDMExporter::SaveWithin(const xxSerializable& object) {
    stack_.push_back(&object);
    struct Pop {
        std::vector<const xxSerializable*>& stack;
        ~Pop() { stack.pop_back(); }
    } pop{stack_};
    object.Save(*this);
}

template <class K, class T>
void CBinaryDMExporter::Put(const char*, const T& value) {
    // K chooses the encoding and T is the stored type. Bool kinds become one bit in the table,
    // other truth kinds one byte, texts an 8-byte count plus raw bytes, and the rest fixed-width
    // numbers. The name is not written.
    if constexpr (std::is_same_v<K, bool>) {
        bits_.Append(value);
    } else if constexpr (xxIsBoolKind<K>) {
        PutNumber(static_cast<std::uint8_t>(value ? 1 : 0));
    } else if constexpr (std::is_same_v<T, std::string>) {
        PutCount(value.size());
        PutRaw(value.data(), value.size());
    } else {
        PutNumber(value);
    }
}

template <class K, class T>
void CBinaryDMExporter::PutWithDefault(const char* name, const T& value, const T& defaultValue) {
    // Non-bool values write a presence bit and then the value only when it differs from the
    // default; GetWithDefault mirrors this bit for bit.
    if constexpr (std::is_same_v<K, bool>) {
        bits_.Append(value);  // the value itself, whatever the default
    } else {
        const bool differs = binary::DiffersFromDefault(value, defaultValue);
        WriteAttributePresence("InternalRW", differs);
        if (differs) Put<K>(name, value);
    }
}

template <class K, class C>
void CBinaryDMExporter::PutArray(const char* name, const C& values) {
    using V = typename C::value_type;
    // Bit vectors store their bit count and then packed 32-bit words. Other truth lists use a byte
    // each, vectors whose memory matches the stream form go as one raw run, and anything else goes
    // element by element through Put.
    if constexpr (std::is_same_v<K, bool> && kIsBitVector<C>) {
        PutCount(values.size());
        binary::PackBits(values, scratch_);
        for (std::uint32_t word : scratch_) PutNumber(word);
    } else if constexpr (std::is_same_v<V, bool>) {  // a list of truth values: a byte each
        PutCount(values.size());
        for (const bool b : values) PutNumber(static_cast<std::uint8_t>(b ? 1 : 0));
    } else if constexpr (std::is_same_v<C, std::vector<V>> && binary::kSameInMemory<V>) {
        PutCount(values.size());
        PutRaw(values.data(), values.size() * sizeof(V));
    } else {
        PutCount(values.size());
        for (const V& v : values) Put<V>(name, v);
    }
}

// No count is written, so the reader must ask for the same byteCount.
void CBinaryDMExporter::WriteBytes(const char*, const void* data, std::size_t byteCount) { PutRaw(data, byteCount); }

// Only the identifier is written; the object's data goes wherever the object itself is saved.
void CBinaryDMExporter::WriteReference(const char*, const xxSerializable* object) {
    PutNumber(Register(object, kReferenced, nullptr));
}

// The identifiers are gathered in scratch_ first, so they can be written as one raw run when
// uint32 already has the stream's form.
void CBinaryDMExporter::WriteReferenceCollection(const char*, const xxReferenceCollection& collection) {
    const std::size_t n = collection.Count();
    scratch_.resize(n);
    for (std::size_t i = 0; i < n; ++i) scratch_[i] = Register(collection.At(i), kReferenced, nullptr);
    PutCount(n);
    if constexpr (binary::kSameInMemory<std::uint32_t>) {
        PutRaw(scratch_.data(), n * sizeof(std::uint32_t));
    } else {
        for (std::uint32_t id : scratch_) PutNumber(id);
    }
}

// A null template is written as 0, which ReadPropertyTemplates turns back into null.
void CBinaryDMExporter::WritePropertyTemplates(const char*, const std::vector<const xxPropertyBase*>& templates) {
    PutCount(templates.size());
    for (const xxPropertyBase* p : templates) PutNumber(p ? xxPropertyTemplateNumber(*p) : std::uint32_t{0});
}

// A null child writes identifier 0 and nothing else. The child's recorded parent is the object
// being saved now.
void CBinaryDMExporter::SaveChildObject(const xxSerializable* object) {
    PutNumber(Register(object, kChild, Top()));
    if (object) SaveWithin(*object);
}

// WithId writes the identifier before the body. WithoutId only records kind and parent.
// Unregistered adds no record, so GetSavedParent gives null for an object met only that way.
void CBinaryDMExporter::SaveObject(const xxSerializable& object, xxSaveKind kind) {
    switch (kind) {
    case xxSaveKind::WithId: PutNumber(Register(&object, kWithId, Top())); break;
    case xxSaveKind::WithoutId: Register(&object, kWithoutId, Top()); break;
    case xxSaveKind::Unregistered: break;
    }
    SaveWithin(object);
}

// Inline parts keep no identifier, as in the XML documents; the reader still notifies them.
void CBinaryDMExporter::SaveObjectInline(const xxSerializable* object) {
    if (object) SaveObject(*object, xxSaveKind::WithoutId);
}

// The top of stack_ is the object being saved and the entry below it is its parent; with fewer
// than two entries there is none.
const xxSerializable* CBinaryDMExporter::GetParentObject() const {
    return stack_.size() < 2 ? nullptr : stack_[stack_.size() - 2];
}

const xxSerializable* CBinaryDMExporter::GetSavedParent(const xxSerializable& object) const {
    const Record* r = records_.Find(&object);
    return r ? r->parent : nullptr;
}

void CBinaryDMExporter::WriteProperty(const xxPropertyBase& property, const xxObject& object) {
    property.SaveTyped(object, *this);
}

void CBinaryDMExporter::WriteProperties(const xxTemplateList& list, const xxObject& object) {
    // The 0 presences since the last value are counted and go to the bit table with the next 1,
    // before its value, which may put bits of its own there (a bool).
    const std::uint32_t assigned = object.AssignedMask();
    // Set bits of the mask map through placeOf to template places. Each value appends the 0s since
    // `next` followed by its 1: for next 0 and place 3, Append(8, 4) gives three 0s and a 1, and
    // next becomes 4.
    if (const std::uint32_t bits = list.orderedBits) {
        unsigned next = 0;  // the place after the last value written
        // left &= left - 1 clears the lowest set bit, so each assigned ordered bit is visited
        // once, lowest first.
        for (std::uint32_t left = assigned & bits; left; left &= left - 1) {
            const unsigned place = list.placeOf[static_cast<std::size_t>(std::countr_zero(left))];
            bits_.Append(std::uint64_t{1} << (place - next), place - next + 1);
            next = place + 1;
            list.templates[place]->SaveTypedOwned(object, *this);
        }
        // The templates after the last value written each get a 0.
        bits_.Append(0, static_cast<unsigned>(list.templates.size()) - next);
        return;
    }
    // absent counts the pending 0s and is flushed at 64, so no Append takes more than 64 bits. For
    // example, 70 absent properties then a present one give Append(0, 64), then Append(1 << 6, 7).
    unsigned absent = 0;
    for (const xxPropertyBase* p : list.templates) {
        if (!(assigned & p->Mask())) {
            if (++absent < 64) continue;
            bits_.Append(0, absent);
            absent = 0;
            continue;
        }
        bits_.Append(std::uint64_t{1} << absent, absent + 1);
        absent = 0;
        p->SaveTypedOwned(object, *this);
    }
    bits_.Append(0, absent);
}

// ---- the reader --------------------------------------------------------------------------------

CBinaryDMImporter::CBinaryDMImporter(ISBStream& stream)
    : CBinaryDMSerializer(stream), block_(std::make_unique_for_overwrite<unsigned char[]>(kBlockBytes)) {}

CBinaryDMImporter::~CBinaryDMImporter() {
    // Each record's weak reference unlinks from its object, and the objects lie apart in memory:
    // they are fetched a few records ahead. The references go first, as in a record's own
    // destruction.
    if (unlinked_) return;  // by NotifyAllObjectsLoaded
    const std::size_t n = records_.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kFetchAhead < n) __builtin_prefetch(records_[i + kFetchAhead].weak.GetObject());
        records_[i].weak.Reset();
    }
}

// base_ becomes the stream offset of the block. Emptying at_, end_ and stop_ makes the next read
// fill from the new position.
void CBinaryDMImporter::SeekTo(std::uint64_t position) {
    StreamSeek(position);
    base_ = position;
    at_ = end_ = stop_ = 0;
}

// Called only once the block is used up, so base_ steps over the old block's end_ bytes. A read of
// nothing, or of more than was asked, counts as a damaged stream.
void CBinaryDMImporter::Fill() {
    ULONG got = 0;
    CheckHost(stream_.Read(block_.get(), static_cast<ULONG>(kBlockBytes), &got));
    if (got == 0 || got > kBlockBytes) Damaged("The stream ends before the document does");
    base_ += end_;
    at_ = 0;
    end_ = got;
    SetStop();
}

// Bytes between at_ and stop_ are taken with no further checks. Any longer run goes through
// GetRawFromStream, which checks Remaining first.
void CBinaryDMImporter::GetRaw(void* out, std::size_t n) {
    if (!n) return;  // out may be null then
    // Most runs are a short text that lies in the block.
    if (n <= stop_ - at_) {
        std::memcpy(out, block_.get() + at_, n);
        at_ += n;
        return;
    }
    GetRawFromStream(out, n);
}

// The whole run is checked against Remaining before any byte is copied, so an overlong count fails
// before reading. The error names the trailer when the limit is the trailer.
[[gnu::noinline]] void CBinaryDMImporter::GetRawFromStream(void* out, std::size_t n) {
    if (n > Remaining()) {
        if (limit_ == trailer_) Damaged("The document's data runs past the trailer at %1", {Number(trailer_)});
        Damaged("The stream ends before the document does");
    }
    auto* bytes = static_cast<unsigned char*>(out);
    while (n) {
        if (at_ == end_) {
            // A large run goes straight into place.
            if (n >= kBlockBytes) {
                ULONG got = 0;
                // Each direct read asks for at most 0x40000000 bytes; the loop continues with the
                // rest.
                CheckHost(stream_.Read(bytes, static_cast<ULONG>(std::min<std::size_t>(n, 0x40000000u)), &got));
                if (got == 0 || got > n) Damaged("The stream ends before the document does");
                // base_ steps over the emptied block and the bytes read directly. The block stays
                // empty, so the next read calls Fill.
                base_ += end_ + got;
                at_ = end_ = 0;
                bytes += got;
                n -= got;
                continue;
            }
            Fill();
        }
        const std::size_t part = std::min(n, end_ - at_);
        std::memcpy(bytes, block_.get() + at_, part);
        at_ += part;
        bytes += part;
        n -= part;
    }
    // stop_ is worked out again for the block now held, so later reads can use the fast path.
    SetStop();
}

// A number inside the checked part of the block is decoded in place. Otherwise its bytes come
// through GetRawFromStream, which may span two blocks.
template <class T>
T CBinaryDMImporter::GetNumber() {
    if (sizeof(T) <= stop_ - at_) {
        const T value = binary::GetNumber<T>(block_.get() + at_);
        at_ += sizeof(T);
        return value;
    }
    unsigned char bytes[sizeof(T)];
    GetRawFromStream(bytes, sizeof bytes);
    return binary::GetNumber<T>(bytes);
}

// Each is the least number of bytes an item takes, and dividing Remaining avoids an overflowing
// product. For example, with 100 bytes left and Each 4, a count of 25 passes and 26 fails.
template <std::size_t Each>
std::size_t CBinaryDMImporter::GetCount() {
    const auto n = GetNumber<std::uint64_t>();
    // Position() - 8 is the offset of the count itself, which was just read.
    if (n > Remaining() / Each) Overcount(n, Position() - 8);
    return static_cast<std::size_t>(n);
}

void CBinaryDMImporter::BitsUsedUp() const {
    Damaged("The document's bit table is used up after %1 bits", {Number(bits_.Count())});
}

bool CBinaryDMImporter::TakeBit() {
    if (!bits_.HasNext()) BitsUsedUp();
    return bits_.Take();
}

// Only xxObject instances are referenceable and get a weak reference.
CBinaryDMImporter::Record& CBinaryDMImporter::NewRecord(xxSerializable* object) {
    return NewRecord(object, object && object->IsA(xxObject::classType));
}

CBinaryDMImporter::Record& CBinaryDMImporter::NewRecord(xxSerializable* object, bool isObject) {
    Record& r = records_.emplace_back();
    Bind(r, object, isObject);
    return r;
}

// The weak reference is set only for xxObject; other serializables are held by their raw pointer
// alone.
void CBinaryDMImporter::Bind(Record& r, xxSerializable* object, bool isObject) {
    r.object = object;
    r.referenceable = isObject;
    if (isObject) r.weak.Reset(static_cast<xxObject*>(object));
}

// r.unmade is the tableClasses_ index plus 1, and 0 means the record's object exists.
void CBinaryDMImporter::Make(Record& r, std::uint32_t id) {
    const TableClass& table = tableClasses_[r.unmade - 1];
    const xxClass& cls = *table.cls;
    std::unique_ptr<xxClassInstance> instance = cls.CreateNew();
    // When the instance has exactly the table's class, the cached IsA answer is used; otherwise
    // IsA is asked again.
    const bool isObject = &instance->GetClass() == &cls ? table.object : static_cast<bool>(instance->IsA(xxObject::classType));
    xxSerializable* object = isObject ? static_cast<xxObject*>(instance.get()) : dynamic_cast<xxSerializable*>(instance.get());
    if (!object) Damaged("Object %1 is of the class %2, which cannot be loaded", {Number(id), cls.GetName()});
    // The instance is released only after the check, so a failing class lets the unique_ptr
    // destroy it.
    instance.release();
    r.unmade = 0;
    r.owned.reset(object);
    Bind(r, object, isObject);
}

void CBinaryDMImporter::NotInTable(std::uint32_t id) const {
    Damaged("The object identifier %1 is not in the class table of %2", {Number(id), Number(classes_)});
}

// limit_ is the stream size while the header and trailer are read, and trailer_ is 0 meanwhile, so
// overruns report plain stream end.
void CBinaryDMImporter::ReadHeaderAndTrailer(xxSerializable& root) {
    const std::uint64_t start = StreamPosition();
    ULONG size = 0;
    CheckHost(stream_.GetSize(&size));
    base_ = start;
    at_ = end_ = stop_ = 0;
    limit_ = size;
    trailer_ = 0;
    // The checks run in order: a save that never finished, a position beyond kMaxPosition, a
    // position inside the header, and a trailer whose fixed part passes the stream's end.
    const auto trailer = GetNumber<std::uint32_t>();
    if (trailer == binary::kUnfinished) Damaged("The document's save never finished");
    if (trailer > binary::kMaxPosition) Damaged("The trailer position %1 lies beyond the stream's reach", {Number(trailer)});
    if (trailer < start + binary::kHeaderBytes) Damaged("The trailer position %1 lies inside the header", {Number(trailer)});
    if (trailer + binary::kTrailerFixedBytes > size)
        Damaged("The trailer position %1 lies beyond the stream's %2 bytes", {Number(trailer), Number(size)});

    SeekTo(trailer);
    const auto bitCount = GetNumber<std::int32_t>();
    if (bitCount < 0) Damaged("The bit count %1 is negative", {std::to_string(bitCount)});
    const std::uint64_t bitBytes = binary::BitTableBytes(static_cast<std::uint64_t>(bitCount));
    // Subtracting 8 leaves room for the class count that follows the bit table.
    if (bitBytes > Remaining() - 8) Damaged("The bit count %1 is more than the stream holds", {Number(static_cast<std::uint64_t>(bitCount))});
    std::vector<unsigned char> bits(static_cast<std::size_t>(bitBytes));
    GetRaw(bits.data(), bits.size());
    bits_.Assign(std::move(bits), static_cast<std::uint64_t>(bitCount));

    const auto classes = GetNumber<std::uint64_t>();
    // Table entry 0 must be the root's class, so an empty table cannot be this document.
    if (classes == 0) Damaged("The document has no objects");
    if (classes > Remaining() / 4) Damaged("The class count %1 is more than the stream holds", {Number(classes)});
    std::vector<std::uint32_t> types(static_cast<std::size_t>(classes));
    if constexpr (binary::kSameInMemory<std::uint32_t>) {
        GetRaw(types.data(), types.size() * sizeof(std::uint32_t));
    } else {
        for (std::uint32_t& type : types) type = GetNumber<std::uint32_t>();
    }

    // Every class is checked before any object is made, each once: a document has a few
    // classes, met again and again (molecule, atom, atom, bond, ...).
    struct Checked {
        const xxClass* cls;
        bool treeRoot, object;  // what IsA answers, asked once
        std::size_t first;      // the table index of its first object
    };
    std::vector<Checked> checked;
    std::unordered_map<std::uint32_t, std::size_t> byType;  // index into checked
    // found[i] is the index into checked of table entry i's class.
    std::vector<std::uint32_t> found(types.size());          // index into checked
    // The last class met under each of a few slots of its type: the classes of a document take
    // turns, so the index is asked only when a slot's class changes.
    constexpr std::size_t kSlots = 16;
    std::array<std::uint32_t, kSlots> recent;
    // The largest value marks an empty slot, since it fails slot < checked.size().
    recent.fill(std::numeric_limits<std::uint32_t>::max());
    for (std::size_t i = 0; i < types.size(); ++i) {
        std::uint32_t& slot = recent[types[i] % kSlots];
        // For example, types 7, 23, 7 share slot 7 (both are 7 mod 16). The third entry finds 23's
        // index there, so it asks byType, which already has 7.
        if (slot < checked.size() && checked[slot].cls->TypeId() == types[i]) {
            found[i] = slot;
            continue;
        }
        const auto [it, added] = byType.try_emplace(types[i], checked.size());
        const std::size_t last = it->second;
        if (added) {
            const xxClass* cls = xxClass::FindClassByTypeIfExists(types[i]);
            if (!cls) Damaged("Object %1 is of the unknown class type %2", {Number(i + 1), Number(types[i])});
            // Identifier 1 must be of the root's own class.
            if (i == 0 && cls != &root.GetClass())
                Damaged("The document's root is a %1 but the stream's root is a %2", {root.GetClass().GetName(), cls->GetName()});
            // Tree-root classes bind to the given root and are never made, so they alone may be
            // abstract.
            const bool treeRoot = cls->IsA(xxTreeRoot::classType);
            if (!treeRoot && cls->IsAbstract())
                Damaged("Object %1 is of the abstract class %2", {Number(i + 1), cls->GetName()});
            checked.push_back({cls, treeRoot, static_cast<bool>(cls->IsA(xxObject::classType)), i});
        }
        found[i] = static_cast<std::uint32_t>(last);
        slot = static_cast<std::uint32_t>(last);
    }

    // tableClasses_ keeps the order of checked, so unmade = k + 1 finds the class again.
    tableClasses_.clear();
    for (const Checked& c : checked) tableClasses_.push_back({c.cls, c.object});

    classes_ = 0;
    table_ = nullptr;
    records_.clear();
    // The extra entry is record 0, a null record for identifier 0, and table entry i becomes
    // record i + 1.
    records_.reserve(types.size() + 1);
    NewRecord(nullptr);
    // Every entry of a tree-root class binds to the root given; the others wait, unmade, until
    // first needed.
    for (const std::uint32_t k : found) {
        if (checked[k].treeRoot) {
            NewRecord(&root).root = true;
            continue;
        }
        records_.emplace_back().unmade = k + 1;
    }
    classes_ = static_cast<std::uint32_t>(classes);
    table_ = &records_.front();  // reserved above, so in one chunk
    // The first object of each class is made now, in table order, so that a class whose objects
    // cannot be loaded fails before any data is read.
    for (const Checked& c : checked)
        if (!c.treeRoot) Make(table_[c.first + 1], static_cast<std::uint32_t>(c.first + 1));
    // Data starts after the 4-byte header and may not run into the trailer. Setting trailer_ makes
    // such overruns name the trailer.
    trailer_ = trailer;
    SeekTo(start + 4);
    limit_ = trailer;
    SetStop();
}

// A load matches the save only if the data stops exactly at the trailer and every bit of the table
// was taken.
void CBinaryDMImporter::CheckEverythingRead() {
    if (Position() != trailer_)
        Damaged("The document's data ends at %1, not at the trailer at %2", {Number(Position()), Number(trailer_)});
    if (bits_.HasNext())
        Damaged("The document used %1 of its %2 bits", {Number(bits_.Cursor()), Number(bits_.Count())});
}

void CBinaryDMImporter::NotifyAllObjectsLoaded() {
    // While notifying_ is set, HasAttribute and ReadProperties read nothing. The Done guard clears
    // it even when a call throws. Record 0 is skipped as the null record.
    notifying_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{notifying_};
    for (std::size_t i = 1; i < records_.size(); ++i) {
        // Every live object is called, and the objects lie apart in memory.
        if (i + kFetchAhead < records_.size()) __builtin_prefetch(records_[i + kFetchAhead].object);
        Record& r = records_[i];
        // One neither read nor referred to is still told, as every object of the table is.
        if (r.unmade) Make(r, static_cast<std::uint32_t>(i));
        if (!Alive(r)) continue;
        frames_.push_back(r.object);
        struct Pop {
            std::vector<xxSerializable*>& frames;
            ~Pop() { frames.pop_back(); }
        } pop{frames_};
        r.object->OnAllObjectsLoaded(*this);
        // Unlinked while the object is at hand, rather than by the destructor's pass over them all.
        r.weak.Reset();
    }
    // Set only after the whole pass: if any call throws, the destructor still resets every
    // record's weak reference.
    unlinked_ = true;
}

// True when any class in the table is, or derives from, typeId.
bool CBinaryDMImporter::TableHasClassOf(unsigned typeId) const {
    return std::any_of(tableClasses_.begin(), tableClasses_.end(), [&](const TableClass& c) { return c.cls->IsA(typeId); });
}

void CBinaryDMImporter::LoadWithin(xxSerializable& object) {
    // frames_ counts the nesting of Load calls, so a document nested too deep fails before
    // recursing further.
    if (frames_.size() >= binary::kMaxDepth)
        Damaged("The document's objects nest deeper than %1 levels", {Number(binary::kMaxDepth)});
    frames_.push_back(&object);
    struct Pop {
        std::vector<xxSerializable*>& frames;
        ~Pop() { frames.pop_back(); }
    } pop{frames_};
    object.Load(*this);
}

template <class K, class T>
void CBinaryDMImporter::Get(const char*, T& value) {
    if constexpr (std::is_same_v<K, bool>) {
        value = TakeBit();
    } else if constexpr (xxIsBoolKind<K>) {
        value = GetNumber<std::uint8_t>() != 0;
    } else if constexpr (std::is_same_v<T, std::string>) {
        // Most texts are short and lie in the block with their count, which then needs no
        // other check.
        if (sizeof(std::uint64_t) <= stop_ - at_) {
            const auto n = binary::GetNumber<std::uint64_t>(block_.get() + at_);
            // The text must lie wholly in the checked part of the block after its count. Comparing
            // against the room left cannot overflow, however large n is.
            if (n <= stop_ - at_ - sizeof(std::uint64_t)) {
                // Appended to the emptied text: assign's general replace costs more than the
                // copy of a short text.
                value.clear();
                value.append(reinterpret_cast<const char*>(block_.get() + at_ + sizeof(std::uint64_t)), n);
                at_ += sizeof(std::uint64_t) + n;
                return;
            }
        }
        // Otherwise the count is checked at one byte per character before the text is sized.
        const std::size_t n = GetCount<1>();
        value.resize(n);
        GetRaw(value.data(), n);
    } else {
        value = GetNumber<T>();
    }
}

template <class K, class T, class D>
void CBinaryDMImporter::GetWithDefault(const char* name, T& value, const D& defaultValue) {
    if constexpr (std::is_same_v<K, bool>) {
        value = TakeBit();
    } else if (HasAttribute("InternalRW")) {
        Get<K>(name, value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        // In place, with no text made to be moved.
        value.clear();
        value.append(defaultValue);
    } else {
        value = T(defaultValue);
    }
}

template <class K, class C>
void CBinaryDMImporter::GetArray(const char* name, C& values) {
    using V = typename C::value_type;
    values.clear();
    if constexpr (std::is_same_v<K, bool> && kIsBitVector<C>) {
        const auto bits = GetNumber<std::uint64_t>();
        // The words are 32 bits each and are checked against what is left, and the error names the
        // bit count's own position.
        const std::uint64_t words = binary::BitVectorWords(bits);
        if (words > Remaining() / 4)
            Damaged("A bit vector of %1 bits at position %2 is more than the document holds", {Number(bits), Number(Position() - 8)});
        scratch_.resize(static_cast<std::size_t>(words));
        for (std::uint32_t& word : scratch_) word = GetNumber<std::uint32_t>();
        values.reserve(static_cast<std::size_t>(bits));
        for (std::uint64_t j = 0; j < bits; ++j) values.push_back(binary::WordBit(scratch_, j));
    } else if constexpr (std::is_same_v<V, bool>) {
        const std::size_t n = GetCount<1>();
        for (std::size_t i = 0; i < n; ++i) values.push_back(GetNumber<std::uint8_t>() != 0);
    } else if constexpr (std::is_same_v<V, std::string>) {
        // Each text takes at least its 8-byte count, hence GetCount<8>.
        const std::size_t n = GetCount<8>();
        values.reserve(n);
        for (std::size_t i = 0; i < n; ++i) Get<V>(name, values.emplace_back());
    } else if constexpr (std::is_same_v<C, std::vector<V>> && binary::kSameInMemory<V>) {
        const std::size_t n = GetCount<sizeof(V)>();
        values.resize(n);
        GetRaw(values.data(), n * sizeof(V));
    } else {
        const std::size_t n = GetCount<sizeof(V)>();
        for (std::size_t i = 0; i < n; ++i) values.push_back(GetNumber<V>());
    }
}

void CBinaryDMImporter::ReadBytes(const char*, void* buffer, std::size_t byteCount) { GetRaw(buffer, byteCount); }

// The name is ignored: the order of calls is the only key to the next presence bit.
bool CBinaryDMImporter::HasAttribute(const char*) {
    if (notifying_) return false;  // the data has been read
    return TakeBit();
}

bool CBinaryDMImporter::ReadPropertyIfPresent(const xxPropertyBase& property, xxObject& object) {
    if (!HasAttribute(property.Name())) return false;
    property.LoadTyped(object, *this);
    return true;
}

// For example, take word 0b1010 with first 0. Bit 1 skips to at + 2 and loads template 1, then bit
// 3 skips to at + 4 and loads template 3. Once the word is spent, the rest of its k bits are
// skipped.
void CBinaryDMImporter::ReadProperties(std::span<const xxPropertyBase* const> templates, xxObject& object) {
    if (notifying_) return;  // the data has been read
    // Most presences are 0: they are taken a word at a time, and the 1s of a word in turn. A
    // value read may take bits of its own (a bool), after which the word is taken again.
    const std::size_t n = templates.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint64_t left = bits_.Count() - bits_.Cursor();
        if (!left) BitsUsedUp();
        // At most 56 bits are looked at, never past the table's end nor past the last template.
        const auto k = static_cast<unsigned>(std::min<std::uint64_t>({56, left, n - i}));
        std::uint64_t word = bits_.Peek() & ((std::uint64_t{1} << k) - 1);
        const std::uint64_t at = bits_.Cursor();  // where the word's bit 0 lies
        const std::size_t first = i;                // the template of bit 0
        for (;;) {
            if (!word) {
                bits_.Skip(at + k - bits_.Cursor());
                i = first + k;
                break;
            }
            const auto bit = static_cast<unsigned>(std::countr_zero(word));
            bits_.Skip(at + bit + 1 - bits_.Cursor());
            i = first + bit + 1;
            templates[first + bit]->LoadTypedOwned(object, *this);
            // If the value just loaded took bits of its own, the cursor has moved on, so the word
            // is peeked again from there with i already advanced.
            if (bits_.Cursor() != at + bit + 1) break;
            word &= word - 1;
        }
    }
}

// Identifier 0 gives null. An unmade record is made on its first reference, and a record whose
// object Alive rejects gives null.
xxSerializable* CBinaryDMImporter::Referenced(std::uint32_t id) {
    if (id == 0) return nullptr;
    Record& r = RecordOf(id);
    if (r.unmade) Make(r, id);
    if (!Alive(r)) return nullptr;
    // From now on references hold this object, so ReadContainedObject keeps it rather than putting
    // the caller's object in its place.
    r.handedOut = true;
    return r.object;
}

void CBinaryDMImporter::ReadReference(const char*, xxSerializable*& object) {
    object = Referenced(GetNumber<std::uint32_t>());
}

void CBinaryDMImporter::ReadReferenceCollection(const char*, xxReferenceCollection& collection) {
    const std::size_t n = GetCount<4>();
    scratch_.resize(n);
    if constexpr (binary::kSameInMemory<std::uint32_t>) {
        GetRaw(scratch_.data(), n * sizeof(std::uint32_t));
    } else {
        for (std::uint32_t& id : scratch_) id = GetNumber<std::uint32_t>();
    }
    // All identifiers are read before the collection is touched.
    collection.Clear();
    collection.Reserve(n);
    for (std::uint32_t id : scratch_) collection.Append(Referenced(id));
}

void CBinaryDMImporter::ReadPropertyTemplates(const char*, std::vector<const xxPropertyBase*>& templates) {
    const std::size_t n = GetCount<4>();
    scratch_.resize(n);
    for (std::uint32_t& number : scratch_) number = GetNumber<std::uint32_t>();
    templates.clear();
    templates.reserve(n);
    for (std::uint32_t number : scratch_) {
        // Number 0 gives a null template, as WritePropertyTemplates wrote it; any other number
        // must be known.
        const xxPropertyBase* p = number ? xxPropertyTemplateByNumber(number) : nullptr;
        if (number && !p) Damaged("The property template number %1 is unknown", {Number(number)});
        templates.push_back(p);
    }
}

void CBinaryDMImporter::ReadContainedObject(xxSerializable& object, xxSerializable*, xxSaveKind kind) {
    // The record's class must match the object being loaded into, and each identifier loads once.
    if (kind == xxSaveKind::WithId) {
        const auto id = GetNumber<std::uint32_t>();
        Record& r = RecordOf(id);
        if (r.loaded) Damaged("Object %1 is loaded twice", {Number(id)});
        const xxClass& cls = ClassOf(r);
        if (&cls != &object.GetClass())
            Damaged("Object %1 is a %2 in the document but loads into a %3",
                    {Number(id), cls.GetName(), object.GetClass().GetName()});
        if (r.unmade) {
            // Its table object was never needed.
            r.unmade = 0;
            Bind(r, &object, object.IsA(xxObject::classType));
        } else if (r.object != &object) {
            if (r.handedOut) {
                // References already hold the class table's object; this one gets its own record.
                NewRecord(&object).loaded = true;
            } else {
                // Nothing refers to the table's object yet, so it is destroyed and the record
                // points at the caller's object.
                r.owned.reset();
                r.object = &object;
                r.referenceable = object.IsA(xxObject::classType);
                r.weak.Reset(r.referenceable ? static_cast<xxObject*>(&object) : nullptr);
            }
        }
        r.loaded = true;
    } else if (kind == xxSaveKind::WithoutId) {
        // A record past the table, so NotifyAllObjectsLoaded still tells the object. An
        // Unregistered object gets no record and is only loaded.
        NewRecord(&object).loaded = true;
    }
    LoadWithin(object);
}

void CBinaryDMImporter::MergeAttributes(xxSerializable& object, xxSerializable& owner) {
    // Merging is allowed only into the object being loaded now; the merged object is read as one
    // without an identifier.
    if (&owner != GetCurrentObject()) throw Cfx::CfxResult(E_UNEXPECTED, "Unable to merge attributes for requested object");
    ReadContainedObject(object, &owner, xxSaveKind::WithoutId);
}

void CBinaryDMImporter::ReadReferencedChild(std::unique_ptr<xxSerializable>& child) {
    child.reset();
    // The child is reset first, so identifier 0 leaves it null.
    const auto id = GetNumber<std::uint32_t>();
    if (id == 0) return;
    Record& r = RecordOf(id);
    if (r.root) Damaged("The document's root is read as the child %1", {Number(id)});
    // A child's record must still own its object or be unmade. Once ownership moves to the child,
    // a second read of the same identifier fails here.
    if (r.loaded || (!r.owned && !r.unmade)) Damaged("Object %1 is read as a child twice", {Number(id)});
    if (r.unmade) Make(r, id);
    r.loaded = true;
    LoadWithin(*r.object);
    child = std::move(r.owned);
}

}  // namespace cartovane
