#pragma once
// The saved game's byte form of the player record: one [MS-NRBF] stream, laid out exactly as
// .NET's BinaryFormatter writes the record, and read back from any valid arrangement.
#include "account/records/records.hpp"
#include "platform/nrbf/nrbf.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace tazo {

// The display name of the .NET assembly that holds the record types, written in the
// stream's BinaryLibrary record. A .NET reader must be able to load an assembly of this name.
inline constexpr std::string_view kRecordsLibraryName =
    "TazoRecords, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null";

namespace ExtensionMethodes {

nrbf::Bytes SetToByte(const PlayerDetailInformation& playerDetail,
                      std::string_view libraryName = kRecordsLibraryName);

// `playerDetail` only names the type; its value is not used. Throws nrbf::Error for bytes that
// are not a valid stream and for a stream whose root is not a PlayerDetailInformation.
PlayerDetailInformation ConvertByte(const PlayerDetailInformation& playerDetail,
                                    std::span<const std::uint8_t> by);

// The same reading with explicit bounds on what the decoder may hold.
PlayerDetailInformation ConvertByte(std::span<const std::uint8_t> by, const nrbf::ReadLimits& limits);

}  // namespace ExtensionMethodes
}  // namespace tazo
