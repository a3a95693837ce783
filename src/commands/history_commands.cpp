/*
 * Gives the pages their access to the transcript history. Handlers read the arguments at once, so
 * a malformed call is refused without waiting, and then pass an owning closure to answer_in_turn
 * for the storage work. Because the calls run in turn, a listing sent after a rename runs after
 * it. Most of the work is delegated to the history module; renaming is done here, as one read,
 * change and save under the history's lock.
 */
#include "commands/history_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "commands/off_main.h"
#include "history/deletion.h"
#include "history/entries.h"
#include "history/history.h"
#include "history/paging.h"
#include "history/title.h"
#include "history/updates.h"
#include "lib/text.h"
#include "logs/log.h"
#include "transcript/utterance.h"

namespace commands {
namespace {

// A clock set before 1970 gives 0; a plain cast would turn -1 into 18446744073709551615.
std::uint64_t now_seconds() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                           .count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// The body of `rename_history`: the title as stored, or the sentence.
lib::Result<nlohmann::json> rename_entry(const std::string& key, std::optional<std::uint64_t> created_at,
                                         const std::string& title) {
    // Needs no lock, as it works on the given text alone.
    const std::string normal = history::normalise_title(title);
    // Held from the lookup to the save, so another holder of this lock cannot change the entry in
    // between and have its change overwritten.
    std::lock_guard guard(history::lock());
    auto found = history::find_entry(history::transcripts_dir(), key, created_at);
    if (!found) return lib::fail(found.error());
    auto& entry = found->entry;
    // Must come before the member access below, because nlohmann throws when a string key is used
    // on an array or a plain value.
    if (!entry.is_object()) return lib::fail("запись истории повреждена");
    // A title that is empty after normalising removes the member instead of storing an empty text,
    // which brings the default name back.
    if (normal.empty())
        entry.erase("title");
    else
        entry["title"] = normal;
    // Stamped on each successful pass, even when the new title equals the old one.
    entry["updated_at"] = now_seconds();
    if (auto saved = history::save_entry(found->file, entry); !saved) return lib::fail(saved.error());
    // Tells only whether a title was set or dropped; the title itself stays out of the log.
    logs::info(std::string("история: запись переименована (") + (normal.empty() ? "имя по умолчанию" : "своё имя") +
               ")");
    // The page receives the normalised title, which may differ from what it sent; an empty text
    // means the default name.
    return nlohmann::json(normal);
}

}  // namespace

// Every body below waits for the history's lock and reads its files: it
// runs off the window's thread, in the order the pages sent the calls.

void cmd_history_list(CommandCall&& call) {
    answer_in_turn(std::move(call), [](CommandCall& c) { c.reply.resolve(nlohmann::json(history::list_entries())); });
}

void cmd_history_page(CommandCall&& call) {
    const auto raw = read_arg<std::optional<nlohmann::json>>(call, "before");
    if (!raw) return call.reply.reject(raw.error());
    // The result wraps an optional: the first star opens the result, the second the value. A call
    // without a cursor passes a null pointer. The pointer refers into `raw`, which outlives this
    // use.
    auto cursor = history::read_cursor(*raw ? &**raw : nullptr);
    if (!cursor) return call.reply.reject(args_error("before", call.name, cursor.error()));
    answer_in_turn(std::move(call), [cursor = std::move(*cursor)](CommandCall& c) {
        // The page comes as finished JSON text and is passed on without being parsed again.
        c.reply.resolve_json_text(history::history_page(cursor));
    });
}

void cmd_history_search(CommandCall&& call) {
    auto query = read_arg<std::string>(call, "query");
    if (!query) return call.reply.reject(query.error());
    answer_in_turn(std::move(call), [query = std::move(*query)](CommandCall& c) {
        c.reply.resolve_json_text(history::history_search(query));
    });
}

void cmd_history_total(CommandCall&& call) {
    answer_in_turn(std::move(call), [](CommandCall& c) { c.reply.resolve(history::history_total()); });
}

void cmd_update_history(CommandCall&& call) {
    const auto key = read_arg<std::string>(call, "key");
    if (!key) return call.reply.reject(key.error());
    // The check below catches only a value that cannot be read. An empty optional is valid and
    // travels on as "no creation time given".
    const auto created_at = read_arg<std::optional<std::uint64_t>>(call, "createdAt");
    if (!created_at) return call.reply.reject(created_at.error());
    const auto lines = read_utterances_arg(call, "utterances");
    if (!lines) return call.reply.reject(lines.error());
    const auto names = read_arg<std::vector<std::string>>(call, "names");
    if (!names) return call.reply.reject(names.error());
    const auto speakers = read_arg<std::optional<std::int64_t>>(call, "numSpeakers");
    if (!speakers) return call.reply.reject(speakers.error());
    // Captured by value, because the handler may return before the body runs and its locals would
    // be gone by then.
    answer_in_turn(std::move(call), [key = *key, created_at = *created_at, lines = *lines, names = *names,
                                     speakers = *speakers](CommandCall& c) {
        answer(c, history::update_entry_utterances(key, created_at, lines, names, speakers));
    });
}

void cmd_rename_history(CommandCall&& call) {
    const auto key = read_arg<std::string>(call, "key");
    if (!key) return call.reply.reject(key.error());
    const auto created_at = read_arg<std::optional<std::uint64_t>>(call, "createdAt");
    if (!created_at) return call.reply.reject(created_at.error());
    const auto title = read_arg<std::string>(call, "title");
    if (!title) return call.reply.reject(title.error());
    answer_in_turn(std::move(call), [key = *key, created_at = *created_at, title = *title](CommandCall& c) {
        // rename_entry takes the history's lock itself, so this body must not hold it already.
        answer(c, rename_entry(key, created_at, title));
    });
}

void cmd_delete_history(CommandCall&& call) {
    const auto key = read_arg<std::string>(call, "key");
    if (!key) return call.reply.reject(key.error());
    const auto created_at = read_arg<std::optional<std::uint64_t>>(call, "createdAt");
    if (!created_at) return call.reply.reject(created_at.error());
    const auto with_video = read_arg<std::optional<bool>>(call, "withVideo");
    if (!with_video) return call.reply.reject(with_video.error());
    // A missing `withVideo` counts as false: the recording is included in the deletion only when
    // the page asks for it explicitly.
    answer_in_turn(std::move(call),
                   [key = *key, created_at = *created_at, with_video = with_video->value_or(false)](CommandCall& c) {
                       const auto deleted = history::delete_entry(key, created_at, with_video);
                       if (!deleted) return c.reply.reject(deleted.error());
                       c.reply.resolve(*deleted);
                   });
}

}  // namespace commands
