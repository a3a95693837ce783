/*
 * Turns a transcript into a summary, in one request if it fits a byte budget chosen by provider,
 * otherwise in stages. The staged way condenses each chunk, merges neighbouring condensations
 * while they are too large together, and streams the final text from what is left. Intermediate
 * requests go through request_in_thread and never reach the pages as text; only the final pass
 * streams. When the model refuses a text as too long, or its token count shows that it read only
 * part of it, the budget is halved and the split made anew. The budget, in bytes, is the state
 * that ties these stages together.
 */
#include "llm_run/summarizer.h"

#include <algorithm>
#include <chrono>
#include <numeric>

#include "config/config.h"
#include "llm/wait_clock.h"
#include "llm_run/chunking.h"
#include "llm_run/request_once.h"
#include "llm_run/stream_chat.h"
#include "logs/log.h"
#include "ollama/server.h"

namespace llm_run {
namespace {

using llm::ChatMessage;
using llm::LlmError;
using Json = nlohmann::json;
using SummaryOutcome = lib::Result<std::string, LlmError>;

// Used here only for comparison with the window of the loaded model.
constexpr std::size_t kOllamaWindow = 8192;

const char* const kMapSystem =
        "Сожми фрагмент длинного разговора примерно в пять раз. Оставь только факты, решения, договорённости, имена и "
        "числа; воду, повторы и вежливые обороты выброси. Не пересказывай реплику за репликой и не переписывай текст "
        "целиком — это сжатие, а не расшифровка. Выводов о разговоре целиком не делай: это только часть.";
const char* const kReduceSystem = "Объедини пересказы соседних кусков разговора в один, без повторов. Ничего не теряй.";

// Sentences of the options that are on, in table order with single spaces between them; an empty
// string when none is on.
std::string instructions(const SummaryOpts& o) {
    const std::vector<std::pair<bool, const char*>> table = {
            {o.sections, "Раздели ответ на смысловые разделы с заголовками."},
            {o.bullets, "Пиши списком, а не сплошным текстом."},
            {o.actions, "В конце добавь раздел «Что делать дальше» со списком задач."},
            {o.key_only, "Только самое важное. Подробности и детали опусти."},
            {o.timestamps,
             "Ставь таймкод из текста в квадратных скобках там, где начинается то, о чём пишешь: в списке — в начале "
             "пункта, в связном тексте — в начале абзаца или предложения. Если таймкода для этого места в тексте нет — "
             "просто не ставь его и ни словом не упоминай, что таймкодов нет."}};
    std::string out;
    for (const auto& [on, sentence] : table)
        if (on) out += (out.empty() ? "" : " ") + std::string(sentence);
    return out;
}

// An empty code means Russian, like "ru". Any code other than "ru" and "en" falls to the last
// line, which follows the language of the transcript.
std::string language_line(const std::string& lang) {
    if (lang.empty() || lang == "ru") return "Пиши ответ целиком на русском языке. Ни одного слова на других языках.";
    if (lang == "en") return "Write the entire answer in English only.";
    return "Пиши ответ на том языке, на котором говорят в расшифровке. Весь ответ — на одном языке.";
}

// Each non-empty result starts with a space, because it is appended straight to the map and reduce
// system prompts. Without it the intermediate requests would be free to drop the marks that the
// final pass needs.
std::string keep_sentence(const SummaryOpts& o) {
    if (o.timestamps && o.speakers)
        return " Таймкоды в квадратных скобках и имена говорящих переноси в пересказ дословно, как они стоят в тексте.";
    if (o.timestamps) return " Таймкоды в квадратных скобках переноси в пересказ дословно, как они стоят в тексте.";
    if (o.speakers) return " Имена говорящих переноси в пересказ дословно, как они стоят в тексте.";
    return "";
}

// One token per 12 bytes of source, within limits: 24,000 bytes give 2,000 tokens, 360,000 would
// give 30,000 and are held to 3,000, and anything under 6,000 bytes gets 500.
std::uint32_t answer_tokens(std::size_t input_bytes) {
    return static_cast<std::uint32_t>(std::clamp<std::size_t>(input_bytes / 12, 500, 3000));
}

LlmError cancelled() { return LlmError::other(llm::kCancelledText); }
bool raised(const llm::CancelFlag& cancel) { return cancel && cancel->load(); }

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
    return out;
}

// Splits at "\n", drops one "\r" before it and keeps empty lines inside the text: "a\r\n\nb" gives
// "a", "" and "b". A newline at the very end adds no empty line.
std::vector<std::string> lines_of(const std::string& piece) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < piece.size()) {
        auto end = piece.find('\n', from);
        if (end == std::string::npos) end = piece.size();
        std::string line = piece.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        from = end + 1;
    }
    return lines;
}

// The server cut the prompt when it counted fewer tokens than a byte count / 8.
bool input_cut(const llm::LlmEndpoint& endpoint, const llm::ChatReply& reply, std::size_t bytes) {
    // For example, 12,288 bytes / 8 is 1,536, so a count of 1,500 means that part of the text went
    // unread. A missing or zero count proves nothing and passes as uncut, as does a reply from any
    // other server.
    return endpoint.is_ollama && reply.prompt_tokens && *reply.prompt_tokens > 0 && bytes / 8 > *reply.prompt_tokens;
}

// The starting size of a chunk in bytes, and how often the map phase may halve it.
struct Budget {
    std::size_t bytes = 0;
    int halvings = 0;  // the map phase's allowance
};

// Hosted providers with a fixed address start large and may shrink five times; local servers and
// addresses given by the user start at 24,000 bytes. Ollama starts at 12,288, which two halvings
// in the map phase bring to 3,072.
Budget budget_for(const llm::LlmEndpoint& endpoint) {
    if (endpoint.is_ollama) return {12288, 2};
    const auto& row = llm::provider_by_id(endpoint.provider);
    // The id is compared again because the lookup returns a row in any case, and that row may
    // belong to another provider.
    if (row.id == endpoint.provider && !row.local && !row.fixed_base_url.empty()) return {360000, 5};
    return {24000, 2};
}

// Logs when the loaded model's window differs from the one the requests ask for.
void check_ollama_window(const llm::LlmEndpoint& endpoint, const std::string& model) {
    // The status path hangs off the server's root, so a "/v1" ending has to go first.
    const std::string base = llm::strip_v1(llm::trim_trailing_slashes(endpoint.base_url));
    const auto answer = ollama::read_status(base, "/api/ps");
    // The check only feeds the log, so a server that doesn't tell leaves the summary to go ahead.
    if (!answer) return;
    const Json& value = *answer;
    if (!value.is_object() || !value.contains("models") || !value["models"].is_array()) return;
    const auto window = ollama_context_length(value["models"], model);
    if (window && *window != kOllamaWindow)
        logs::warn("нейронка: окно Ollama " + std::to_string(*window) + ", а просили " + std::to_string(kOllamaWindow) +
                   " — детектор обрезки слеп");
}

// Made for a single run: budget_ only shrinks once run() has set it. The constructor's arguments
// are mostly kept as references, so they must outlive the object.
class Summarizer {
public:
    Summarizer(const AiEventTarget& target, const llm::LlmEndpoint& endpoint, const std::string& model,
               const std::vector<std::string>& lines, const std::string& prompt, const SummaryOpts& options,
               const llm::CancelFlag& cancel)
        : target_(target),
          endpoint_(endpoint),
          model_(model),
          lines_(lines),
          prompt_(prompt),
          cancel_(cancel),
          instructions_(instructions(options)),
          language_(language_line(options.lang)),
          keep_(keep_sentence(options)),
          text_(joined(lines, "\n")) {
        const Json settings = config::load();
        const Json* think = settings.is_object() && settings.contains("ai") && settings["ai"].is_object() &&
                                            settings["ai"].contains("think")
                                    ? &settings["ai"]["think"]
                                    : nullptr;
        // Affects the final pass only; the intermediate requests switch thinking off in ask().
        think_ = think && think->is_boolean() && think->get<bool>();
    }

    SummaryOutcome run() {
        if (auto woke = wake(); !woke) return lib::fail(woke.error());
        const Budget start = budget_for(endpoint_);
        budget_ = start.bytes;
        halving_limit_ = start.halvings;
        const std::size_t total = text_.size();
        logs::info("конспект: " + std::to_string(total / 1024) + " КБ текста, " + llm::url_host(endpoint_.base_url) +
                   " " + model_ + ", " +
                   (total <= budget_ ? std::string("одним заходом")
                                     : "по частям до " + std::to_string(budget_ / 1024) + " КБ"));
        // This count serves the notice; map_reduce splits again by the budget that holds at that
        // moment.
        const std::size_t n = total <= budget_ ? 1 : split_chunks(lines_, budget_).size();
        progress("plan", 0, "", "", long_notice(endpoint_.is_ollama, model_, total, budget_, n));
        if (total <= budget_) {
            auto whole = single_pass();
            if (!whole) return lib::fail(whole.error());
            // The result holds an optional: a value is the finished summary, and an empty one
            // means that single_pass has halved the budget and the map phase takes over.
            if (*whole) return std::move(**whole);
        }
        return map_reduce();
    }

private:
    void progress(const std::string& phase, double pct, const std::string& note, const std::string& step,
                  const std::string& detail) {
        emit_progress(target_, phase, pct, note, step, detail);
    }

    // Does nothing for other providers. An Ollama on another machine is never launched from here,
    // only asked about its window.
    lib::Result<void, LlmError> wake() {
        if (!endpoint_.is_ollama) return {};
        if (llm::is_local_url(endpoint_.base_url) && !ollama::probe(endpoint_.base_url)) {
            progress("wake", 0, "Запускаю Ollama…", "Запускаю Ollama", "");
            if (auto woke = ollama::launch(endpoint_.base_url, cancel_); !woke) return lib::fail(woke.error());
        }
        check_ollama_window(endpoint_, model_);
        return {};
    }

    // Shared by both ways: the text is either the transcript itself or the joined condensations.
    // The language line stands at the very end of the user message, after the long text.
    lib::Result<llm::ChatReply, LlmError> final_pass(const std::string& text) {
        const std::vector<ChatMessage> messages = {{"system", prompt_ + "\n\n" + instructions_},
                                                   {"user", text + "\n\n" + language_}};
        const llm::ChatOptions options{endpoint_.is_ollama ? 2048u : 2000u, think_, false};
        return stream_chat(target_, endpoint_, model_, messages, options, cancel_);
    }

    // The summary, or nothing when the map phase has to take over.
    lib::Result<std::optional<std::string>, LlmError> single_pass() {
        progress("final", 0.1, "", "Модель читает расшифровку", "");
        auto reply = final_pass(text_);
        if (reply) {
            // Only the transcript's bytes are counted, without the prompt, so the estimate errs
            // towards calling the input whole.
            if (!input_cut(endpoint_, *reply, text_.size())) return std::optional(std::move(reply->text));
            // Halved before notice() is called, since the notice counts pieces by the new budget:
            // 12,288 becomes 6,144. This halving isn't charged to the map phase's allowance.
            budget_ /= 2;
            progress("map", 0, "текст не влез целиком — дроблю на части", "Целиком не влезло — делю на части",
                     notice(true));
            return std::optional<std::string>();
        }
        // Splitting can help only against a text that is too long; every other error ends the run.
        if (reply.error().kind != LlmError::Kind::TooLong) return lib::fail(reply.error());
        budget_ /= 2;
        progress("map", 0, "текст не влез — дроблю на части", "Целиком не влезло — делю на части",
                 notice(endpoint_.is_ollama));
        return std::optional<std::string>();
    }

    std::string notice(bool is_ollama) const {
        return long_notice(is_ollama, model_, text_.size(), budget_, split_chunks(lines_, budget_).size());
    }

    // source_bytes is the size of the text to condense, without prompts, and sets the limit on the
    // answer.
    lib::Result<llm::ChatReply, LlmError> ask(const std::string& system, const std::string& user,
                                              std::size_t source_bytes) {
        const std::vector<ChatMessage> messages = {{"system", system}, {"user", user}};
        const llm::ChatOptions options{answer_tokens(source_bytes), false, true};
        return request_in_thread(endpoint_, model_, messages, options, cancel_);
    }

    // A rate-limited request waits its turn in 200 ms steps, watching the flag.
    bool waited(std::uint64_t retry_after) {
        // Five steps make a second: a wait of 7 s is 35 steps. The cap of 150 steps holds any wait
        // to 30 s, and 0 returns at once.
        const std::uint64_t steps = std::min<std::uint64_t>(retry_after * 5, 150);
        for (std::uint64_t i = 0; i < steps; ++i) {
            if (raised(cancel_)) return false;
            llm::wait_clock().sleep_for(std::chrono::milliseconds(200));
        }
        return true;
    }

    // Restart tells map_reduce to drop everything and split again with half the budget; Done means
    // the chunk's results are complete.
    enum class Step { Done, Restart };
    // depth counts how many times this piece has been halved on its way from the original chunk.
    struct Item {
        std::string piece;
        int depth;
    };

    // One chunk into its parts; Restart when the budget has to shrink.
    lib::Result<Step, LlmError> map_chunk(const std::string& chunk, std::size_t k, std::size_t n, int halvings,
                                          std::vector<std::string>& results) {
        // Last in, first out: with the first half on top, it and its own halves are finished
        // before the second half is touched, which keeps the results in the order of the talk.
        std::vector<Item> stack = {{chunk, 0}};
        const std::string system = kMapSystem + keep_;
        while (!stack.empty()) {
            const Item item = std::move(stack.back());
            stack.pop_back();
            if (raised(cancel_)) return lib::fail(cancelled());
            const std::string user = item.piece + "\n\n" + language_;
            auto reply = ask(system, user, item.piece.size());
            if (!reply) {
                const LlmError& error = reply.error();
                if (error.kind == LlmError::Kind::RateLimit) {
                    if (!waited(error.retry_after)) return lib::fail(cancelled());
                    // Goes back on top with the same depth, so waiting changes neither the order
                    // nor the number of splits left.
                    stack.push_back(item);
                    continue;
                }
                if (error.kind != LlmError::Kind::TooLong) return lib::fail(error);
                // With the allowance spent, a refused text ends the run, since there is no reply
                // to go on with.
                if (halvings >= halving_limit_) return lib::fail(LlmError::other(kTooSmallContext));
                progress("map", 0, "текст не влез — дроблю мельче", "", "");
                return Step::Restart;
            }
            // Unlike a refusal, a cut input still brought a reply, so once the allowance is spent
            // that reply is used. Both messages are counted here, as the server's count covers the
            // whole prompt.
            if (halvings < halving_limit_ && input_cut(endpoint_, *reply, system.size() + user.size())) {
                progress("map", 0, "модель обрезала текст — уменьшаю куски", "", "");
                return Step::Restart;
            }
            // cut is about the answer reaching its own limit, not about the input. When the piece
            // is split, its partial answer is dropped and both halves are asked anew.
            if (reply->cut && split_cut_piece(item.piece, item.depth, k, stack)) continue;
            if (reply->cut)
                logs::warn("конспект: кусок " + std::to_string(k) + " из " + std::to_string(n) + " оборван" +
                           (endpoint_.is_ollama ? " по длине ответа" : " даже после дробления") +
                           " — итог будет неполным");
            results.push_back(std::move(reply->text));
        }
        return Step::Done;
    }

    // Puts both halves of a cut-off piece on the stack, the first on top.
    bool split_cut_piece(const std::string& piece, int depth, std::size_t k, std::vector<Item>& stack) {
        // Three levels allow at most eight pieces from one chunk. Ollama's answers aren't split at
        // all: the partial text is kept and a warning logged.
        if (depth >= 3 || endpoint_.is_ollama) return false;
        const auto lines = lines_of(piece);
        if (lines.size() < 2) return false;
        // The first half gets the smaller share: 5 lines become 2 and 3. Two lines at least are
        // needed for both halves to have one.
        const std::size_t c = lines.size() / 2;
        const std::string first = joined({lines.begin(), lines.begin() + c}, "\n");
        const std::string second = joined({lines.begin() + c, lines.end()}, "\n");
        // Happens when a half is one empty line; the piece then stays whole and its cut answer is
        // used.
        if (first.empty() || second.empty()) return false;
        logs::info("конспект: кусок " + std::to_string(k) + " не уложился в ответ — делю пополам");
        stack.push_back({second, depth + 1});
        stack.push_back({first, depth + 1});
        return true;
    }

    SummaryOutcome map_reduce() {
        std::vector<std::string> parts;
        // Counts only the restarts of this loop, so a halving already made by single_pass leaves
        // the full allowance.
        for (int halvings = 0;;) {
            // A smaller budget moves the borders of the chunks, so results from the earlier split
            // can't be mixed with new ones.
            parts.clear();
            const auto chunks = split_chunks(lines_, budget_);
            const std::size_t n = chunks.size();
            bool restart = false;
            for (std::size_t k = 1; k <= n && !restart; ++k) {
                if (raised(cancel_)) return lib::fail(cancelled());
                // Dividing by n + 1 leaves room for the later stages: with 4 chunks the values are
                // 0, 0.2, 0.4 and 0.6, always below the 0.8 of merging.
                progress("map", static_cast<double>(k - 1) / static_cast<double>(n + 1),
                         "Длинная запись, читаю по частям: " + std::to_string(k) + " из " + std::to_string(n),
                         "Часть " + std::to_string(k) + " из " + std::to_string(n), "");
                std::vector<std::string> results;
                auto step = map_chunk(chunks[k - 1], k, n, halvings, results);
                if (!step) return lib::fail(step.error());
                restart = *step == Step::Restart;
                // Results of a chunk that asked for a restart are left out, as they may cover only
                // part of it.
                if (!restart) parts.insert(parts.end(), results.begin(), results.end());
            }
            if (!restart) break;
            budget_ /= 2;
            ++halvings;
        }
        if (auto reduced = reduce(parts); !reduced) return lib::fail(reduced.error());
        if (raised(cancel_)) return lib::fail(cancelled());
        progress("final", 0.9, "собираю итог", "Модель читает пересказы частей", "");
        auto reply = final_pass(joined(parts, "\n\n"));
        if (!reply) return lib::fail(reply.error());
        return reply->text;
    }

    // Replaces parts in place with fewer, merged ones until they fit the budget together. A single
    // part is never merged, and parts that fit from the start cause no request.
    lib::Result<void, LlmError> reduce(std::vector<std::string>& parts) {
        const std::string system = kReduceSystem + keep_;
        for (int merges = 0; parts.size() >= 2; ++merges) {
            // The 2 stands for the blank line put between parts: three parts of 4,000 bytes count
            // as 12,006 and fit into 12,288.
            const std::size_t size = std::accumulate(parts.begin(), parts.end(), std::size_t{0},
                                                     [](std::size_t sum, const auto& p) { return sum + p.size() + 2; });
            // Six rounds at most. A model that doesn't shorten the text would otherwise keep this
            // going, so the final pass then takes what there is.
            if (size <= budget_ || merges > 5) break;
            if (raised(cancel_)) return lib::fail(cancelled());
            progress("reduce", 0.8, "свожу части", "Свожу пересказы частей", "");
            std::vector<std::string> merged;
            // Neighbours are taken in threes, which keeps the order: 7 parts go as 3, 3 and 1 and
            // come back as 3.
            for (std::size_t i = 0; i < parts.size(); i += 3) {
                const std::vector<std::string> run(parts.begin() + i, parts.begin() + std::min(i + 3, parts.size()));
                std::size_t bytes = 0;
                for (const auto& p : run) bytes += p.size();
                auto reply = ask(system, joined(run, "\n\n") + "\n\n" + language_, bytes);
                if (!reply) return lib::fail(reply.error());
                merged.push_back(std::move(reply->text));
            }
            parts = std::move(merged);
        }
        return {};
    }

    const AiEventTarget& target_;
    const llm::LlmEndpoint& endpoint_;
    const std::string& model_;
    const std::vector<std::string>& lines_;
    const std::string& prompt_;
    const llm::CancelFlag& cancel_;
    const std::string instructions_;
    const std::string language_;
    const std::string keep_;
    const std::string text_;
    bool think_ = false;
    // In bytes. Halved by single_pass and map_reduce, and read by the split, the notice and the
    // merging.
    std::size_t budget_ = 0;
    int halving_limit_ = 0;
};

// Ollama treats a name without a tag as ":latest", so both spellings have to compare equal. The 7
// is the length of that ending.
std::string without_latest(std::string name) {
    while (name.ends_with(":latest")) name.resize(name.size() - 7);
    return name;
}

}  // namespace

// Blocks until the summary is ready, failed or cancelled. The arguments outlive the temporary
// object, which is what its references rely on.
SummaryOutcome summarize(const AiEventTarget& target, const llm::LlmEndpoint& endpoint, const std::string& model,
                         const std::vector<std::string>& lines, const std::string& prompt, const SummaryOpts& options,
                         const llm::CancelFlag& cancel) {
    return Summarizer(target, endpoint, model, lines, prompt, options, cancel).run();
}

// Takes the "models" array of the status reply. Gives nothing for a value that isn't an array, for
// a model that isn't listed, or when no matching entry has an unsigned context_length.
std::optional<std::uint64_t> ollama_context_length(const Json& models, const std::string& model) {
    if (!models.is_array()) return std::nullopt;
    for (const auto& item : models) {
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) continue;
        const auto& name = item["name"].get_ref<const std::string&>();
        // "qwen:latest" matches "qwen", while "qwen:7b" doesn't, because only the ":latest" ending
        // is dropped.
        if (name != model && without_latest(name) != without_latest(model)) continue;
        // A matching entry without a usable number doesn't end the search; a later one may still
        // supply it.
        if (item.contains("context_length") && item["context_length"].is_number_unsigned())
            return item["context_length"].get<std::uint64_t>();
    }
    return std::nullopt;
}

}  // namespace llm_run
