// The numbers of the two Granvex layouts and the stream reads the parser and the field loader
// share; inside the library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/stream.h"

namespace granvex {

inline constexpr std::string_view kParameterMagic = "granvex_par";
inline constexpr std::string_view kFrameMagic = "GVXB";
inline constexpr std::uint32_t kVersion = 1;
// "GVXB", version, step, nx, ny, nz, spacing, field count, inclusion count.
inline constexpr std::size_t kHeaderSize = 40;
// id, x, y, z, radius.
inline constexpr std::size_t kInclusionSize = 36;
inline constexpr std::size_t kMaxNameLength = 255;
// Host streams count positions in 32 bits.
inline constexpr std::uint64_t kMaxFileSize = 4294967295u;

// A failed stream call as its result (Cfx::MakeResultFromHresult), thrown.
void CheckStream(HRESULT hr);
// Up to count bytes; fewer only at the stream's end.
std::uint64_t ReadFully(ISBStream& stream, void* to, std::uint64_t count);
// To offset from the stream's start, past 2^31 too.
void SeekTo(ISBStream& stream, std::uint64_t offset);

}  // namespace granvex
