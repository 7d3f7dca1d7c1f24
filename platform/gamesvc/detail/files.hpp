#pragma once
// File helpers of the games-services layer: whole-file reads, crash-safe replacement and the
// base64 forms used in its files and tokens.
#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gamesvc::detail {

// The whole file, or none when it does not exist. Other read errors throw gamesvc::Error.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Replaces `path` so that a reader sees either the old or the new content, never a mix:
// write a temporary file beside it, fsync it, rename it over the target, fsync the folder.
// Parent folders are created. Throws gamesvc::Error.
void write_file_atomic(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644);

// Creates `path` with `content` only if it does not exist yet (temporary file, fsync, link).
// Returns false when another writer got there first; the existing file is left alone.
bool create_file_exclusive(const std::filesystem::path& path, std::string_view content, mode_t mode);

// Called after the temporary file is complete and before it replaces the target; tests use it
// to stop a writer at the worst moment. Empty by default.
void set_before_replace_hook(void (*hook)(const std::filesystem::path& target));

// Wall-clock time in milliseconds since the epoch, as the stored files record it.
std::int64_t now_ms();

std::string base64_encode(const std::uint8_t* data, std::size_t size);
// Throws gamesvc::Error on characters outside the alphabet or a bad length.
std::vector<std::uint8_t> base64_decode(std::string_view text);
// The URL-safe alphabet without padding, as JWTs use it.
std::string base64url_encode(const std::uint8_t* data, std::size_t size);
std::string base64url_encode(std::string_view text);

}  // namespace gamesvc::detail
