#pragma once
// Small file operations shared by every subsystem. Stateless except for the
// counter that names temporary files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/result.h"
#include "platform/own_file.h"

namespace fsutil {

using SysStatus = lib::Result<void, std::error_code>;

// The whole file as bytes.
lib::Result<std::string, std::error_code> read_file(const std::filesystem::path& path);

// What is left to read of an open file, as bytes; the file stays open.
lib::Result<std::string, std::error_code> read_all(int fd);

// The most a file of the program's own (queue, settings, journals, history
// entries) may hold: anything larger was not written by it.
inline constexpr std::uint64_t kWorkFileLimit = 64ull << 20;

// How a reader of the program's own file takes a link at the file's name.
enum class Links {
    // A work file only the program writes (queue, journals, history): a link
    // in its place was never it.
    Refuse,
    // A file a user may keep as a link into a dotfiles folder (settings,
    // saved voices): the regular file it leads to is read.
    Follow,
};

// One of the program's own files whole, read the one safe way: a regular
// file only, never waited on (a FIFO or a device put in its place, or led
// to by a followed link, is refused at once), and at most `limit` bytes; the
// kind and size are judged on what was opened.
// Errors: the system's (a missing file is ENOENT, a folder EISDIR, a link
// loop ELOOP), or one of the two below.
lib::Result<std::string, std::error_code> read_work_file(const std::filesystem::path& path,
                                                         std::uint64_t limit = kWorkFileLimit,
                                                         Links links = Links::Refuse);

// One of the program's own files opened for reading as read_work_file opens
// it (a regular file only, never waited on), for a reader that takes only a
// part of it (a tail, a header); the descriptor is the caller's to close.
lib::Result<int, std::error_code> open_work_file(const std::filesystem::path& path, Links links = Links::Refuse);

// The same, refused (is_too_large) when it holds more than `limit` bytes, with
// its size and time as opened: for a reader that reads it whole into a
// buffer of its own (read_opened).
lib::Result<platform::OwnFile, std::error_code> open_bounded_work_file(const std::filesystem::path& path,
                                                                       std::uint64_t limit,
                                                                       Links links = Links::Refuse);

// The whole of a file opened so, into `into`, which has room for the size it
// had when opened: the bytes read (fewer when it was cut short meanwhile).
// A file written on meanwhile is refused rather than read in part.
lib::Result<std::size_t, std::error_code> read_opened(const platform::OwnFile& file, char* into);

// Appends `bytes` to one of the program's own work files, created when
// missing: no link is followed and nothing waits, and anything but a regular
// file in its place is refused (the refusal is_refused_work_file knows).
SysStatus append_work_file(const std::filesystem::path& path, std::string_view bytes);

// What read_work_file refuses by its kind: a FIFO, a device or a link in the
// file's place, or a file larger than the limit. Such a file is the
// program's no more; it is set aside, not read again. (A folder in its place
// is left alone: nothing can be written there either.)
bool is_refused_work_file(const std::error_code& error);
// Of those, a file larger than the limit.
bool is_too_large(const std::error_code& error);

// What keeps a work file that is there from being read at all: a refused
// kind, no rights, a read error. Such a file is set aside rather than written
// over. (A missing one is not there; a folder in its place is left alone.)
bool is_unusable_work_file(const std::error_code& error);

// Why a work file read whole is not used: its bytes are not what the
// program writes there (not its JSON, nested past reason, not UTF-8).
std::error_code damaged_work_file();

// Moves a work file that cannot be used out of the program's way, to
// "<name>.broken" or the first free numbered name beside it (an earlier one
// is kept), and logs one WARN line in Russian: `what`, why it was not read,
// and where it went. A file that cannot be moved is left and said so; false
// then.
bool set_aside(const std::filesystem::path& file, std::string_view what, const std::error_code& why);
// The same for a file read whole whose content is damaged: `why` says how.
bool set_aside(const std::filesystem::path& file, std::string_view what, std::string_view why);

// Replaces the file with exactly `bytes`: readers and crashes see either the
// old or the new content, never a mix. Parent folders are created. A link at
// `path` is replaced as any file is, unless `links` follows it: then the
// link stays and the file write_target names is written. A followed save
// keeps what it writes over: the rights and owner (a file whose owner the
// program cannot keep, or that it may not write, is refused untouched), and
// a file with other hard links is written in place, not replaced.
SysStatus write_atomic(const std::filesystem::path& path, std::string_view bytes, Links links = Links::Refuse);

// Where a followed save of `path` lands: the path itself, or the file its
// link leads to, link by link; a link to a file not there yet leads to where
// it is to be made, when that folder is there. `place` is that file, or
// where the way to it failed; `error` the system's (the folder missing is
// ENOENT, a loop ELOOP), or a kind that is no regular file.
struct WriteTarget {
    std::filesystem::path place;
    std::error_code error;
};
WriteTarget write_target(const std::filesystem::path& path);

// prefix + name + suffix, with `name` cut short (at a whole UTF-8 character,
// never to nothing) where needed so that it is one name the file system of
// `folder` takes and `folder` joined with it stays within the system's longest
// path: work and temporary files beside a user's file fit whatever name the
// user gave it.
std::string fitted_name(const std::filesystem::path& folder, std::string_view prefix, std::string_view name,
                        std::string_view suffix);

// Name of the next temporary file beside `target` ("<name>.<pid>-<n>.tmp",
// the name cut short as fitted_name does).
std::filesystem::path next_temp_name(const std::filesystem::path& target);

// Opens a fresh temporary file beside `target` (created exclusively) and
// returns its descriptor; the name is stored in `temp`.
lib::Result<int, std::error_code> create_temp_beside(const std::filesystem::path& target, std::filesystem::path& temp);

// Flushes a written file and publishes it under `target` with its folder synced.
SysStatus commit_temp(int fd, const std::filesystem::path& temp, const std::filesystem::path& target);

// Rename that waits out a file briefly held elsewhere: 30 tries, 100 ms apart.
SysStatus rename_retry(const std::filesystem::path& from, const std::filesystem::path& to);

// `folder/name`, or "stem (n).ext" for the first free n in 2..999; EEXIST
// when every one is taken. Only a hint: a file may take the name before the
// caller uses it, so new files are published with the two calls below.
lib::Result<std::filesystem::path, std::error_code> free_name(const std::filesystem::path& folder,
                                                              std::string_view name);

// Moves `from` to `folder/name` or the first free numbered name (as
// free_name), never replacing a file: a name taken meanwhile moves on to the
// next number. EEXIST when all of them are taken. Returns the path given.
lib::Result<std::filesystem::path, std::error_code> move_to_free_name(const std::filesystem::path& from,
                                                                      const std::filesystem::path& folder,
                                                                      std::string_view name);

// Writes `bytes` as a new file named as move_to_free_name does, atomically:
// the name appears only with its whole content.
lib::Result<std::filesystem::path, std::error_code> write_new(const std::filesystem::path& folder,
                                                              std::string_view name, std::string_view bytes);

std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

// "N МБ" below a gigabyte, else "N,N ГБ" (decimal units).
std::string human_size(std::uint64_t bytes);

std::filesystem::path desktop_dir();

// Whether something is at `path`; an unreadable place counts as nothing.
bool path_exists(const std::filesystem::path& path);
// Whether a directory entry is at `path`, a link to nothing included.
bool entry_exists(const std::filesystem::path& path);

// An absolute local path the program accepts as a user folder (no URLs, no
// unexpanded variables).
bool is_plain_folder_path(const std::filesystem::path& path);

// Creates and removes a fresh probe file in the folder.
SysStatus probe_writable(const std::filesystem::path& folder);

}  // namespace fsutil
