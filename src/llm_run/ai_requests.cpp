/*
 * Starts chats, summaries and transcript edits. Each entry point checks its input, loads settings
 * and record through load_request, and fills a job that owns all its data. Only then does it take
 * the request slot and hand the job to a detached thread. An error found before that point goes
 * back to the caller directly; what happens later reaches the pages as events. The slot is taken
 * last so that no early return has to give it back.
 */
#include "llm_run/ai_requests.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "config/config.h"
#include "lib/text.h"
#include "llm/providers.h"
#include "llm_run/chat_worker.h"
#include "llm_run/edit_worker.h"
#include "llm_run/prompts.h"
#include "llm_run/summary_worker.h"
#include "llm_run/utterances.h"
#include "logs/log.h"
#include "record_files/lookup.h"

namespace llm_run {
namespace {

using Json = nlohmann::json;

constexpr const char* kRetell =
        "Перескажи разговор кратко и по делу: о чём говорили, какие проблемы назвали, какие решения предложили и к "
        "чему пришли. Отдельно отметь, что осталось нерешённым. Не выдумывай того, чего в тексте нет, и не приписывай "
        "людям задачи: если никто ничего не поручал, раздела с исполнителями быть не должно.";

// Gives nullptr when "ai" is absent or no object. The pointer leads into `settings` and is valid
// only as long as that value.
const Json* ai_member(const Json& settings, const char* name) {
    if (!settings.is_object() || !settings.contains("ai") || !settings["ai"].is_object()) return nullptr;
    const Json& ai = settings["ai"];
    return ai.contains(name) ? &ai[name] : nullptr;
}

// Only a missing or non-string id gives the default; any other string goes on to resolve_endpoint
// as it is.
std::string provider_id(const Json& settings) {
    const Json* provider = ai_member(settings, "provider");
    return provider && provider->is_string() ? provider->get<std::string>() : "polza";
}

// The string member of the first preset with this id.
std::optional<std::string> preset_text(const Json& settings, const std::string& id, const char* member) {
    for (const auto& p : load_prompts(settings)) {
        if (!p.is_object() || !p.contains("id") || !p["id"].is_string() || p["id"] != id) continue;
        if (p.contains(member) && p[member].is_string()) return p[member].get<std::string>();
        // The first preset with the id settles the matter: without a string member the caller's
        // fallback applies, and later presets are not searched.
        return std::nullopt;
    }
    return std::nullopt;
}

// What both requests read of the transcript and the settings.
struct Loaded {
    // Kept so that prompts and the think flag come from the same settings the endpoint and model
    // were chosen from.
    Json settings;
    llm::LlmEndpoint endpoint;
    std::string model;
    Json record;
    std::vector<transcript::Utterance> utterances;
    // Either the complete list of names or empty.
    std::vector<std::string> names;
};

// The order of the checks decides which error the user sees: the endpoint first, then the model,
// then the record. `gone` lets a caller word the missing record its own way.
lib::Result<Loaded> load_request(const std::string& key, const std::optional<std::string>& model,
                                 const char* gone = kRecordGone) {
    Loaded out;
    out.settings = config::load();
    const std::string provider = provider_id(out.settings);
    auto endpoint = llm::resolve_endpoint(out.settings, provider, std::nullopt);
    if (!endpoint) return lib::fail(endpoint.error());
    out.endpoint = std::move(*endpoint);
    auto picked = pick_model(out.settings, provider, model);
    if (!picked) return lib::fail(picked.error());
    out.model = std::move(*picked);
    auto record = record_files::load_record(key);
    if (!record) {
        logs::warn("нейронка: записи нет на диске: " + key);
        return lib::fail(gone);
    }
    out.record = std::move(*record);
    const bool object = out.record.is_object();
    // A record without "utterances" is parsed as an empty list, not refused here; the summary and
    // the edit make their own checks for emptiness.
    auto utterances =
            parse_utterances(object && out.record.contains("utterances") ? out.record["utterances"] : Json::array());
    if (!utterances) return lib::fail(kUnreadable);
    out.utterances = std::move(*utterances);
    if (object && out.record.contains("names") && out.record["names"].is_array()) {
        for (const auto& name : out.record["names"]) {
            // One wrong element drops the whole list, so ["A", 3, "B"] leaves no names instead of
            // a shortened list with shifted positions.
            if (!name.is_string()) {
                out.names.clear();
                break;
            }
            out.names.push_back(name.get<std::string>());
        }
    }
    return out;
}

// Runs the worker on a thread of its own; a thread the system refuses frees the slot.
template <class Job, class Worker>
lib::Status start_worker(Job job, Worker worker) {
    // The job is moved into the thread because the caller returns at once and nothing may refer to
    // its locals. The lambda is mutable so that the job can be moved on to the worker. Starting a
    // thread throws when the system has none to give; no worker then exists to free the slot, so
    // it is freed here.
    try {
        std::thread([job = std::move(job), worker]() mutable { worker(std::move(job)); }).detach();
    } catch (const std::system_error& e) {
        end_request();
        return lib::fail(std::string("Не удалось запустить запрос к нейронке: ") + e.what());
    }
    return lib::Ok{};
}

}  // namespace

lib::Result<std::string> pick_model(const Json& settings, const std::string& provider,
                                    const std::optional<std::string>& model) {
    // A blank argument counts as no choice and falls through to the settings.
    if (model) {
        if (std::string trimmed = text::trim(*model); !trimmed.empty()) return trimmed;
    }
    // Ollama keeps its model in "ai.ollama.model" and the other providers share "ai.model", so a
    // switch between the two does not carry a model name across.
    const Json* configured = provider == "ollama" ? nullptr : ai_member(settings, "model");
    if (provider == "ollama") {
        const Json* ollama = ai_member(settings, "ollama");
        configured = ollama && ollama->is_object() && ollama->contains("model") ? &(*ollama)["model"] : nullptr;
    }
    if (configured && configured->is_string())
        if (std::string trimmed = text::trim(configured->get<std::string>()); !trimmed.empty()) return trimmed;
    return lib::fail(kNoModel);
}

std::string prompt_body(const Json& settings, const std::string& id) {
    return preset_text(settings, id, "body").value_or(kRetell);
}

std::string prompt_title(const Json& settings, const std::string& id) {
    return preset_text(settings, id, "title").value_or("Промпт");
}

lib::Status ai_chat(const ChatRequest& request) {
    const std::string question = text::trim(request.question);
    // An empty id means no preset. With a preset the question may be empty, since the preset's
    // body is the request.
    const bool preset_mode = request.prompt_id && !request.prompt_id->empty();
    if (!preset_mode && question.empty()) return lib::fail("Пустой вопрос");
    auto loaded = load_request(request.key, request.model);
    if (!loaded) return lib::fail(loaded.error());
    ChatJob job;
    job.key = request.key;
    // These moves leave loaded->settings and loaded->record untouched; both are still read below.
    job.endpoint = std::move(loaded->endpoint);
    job.utterances = std::move(loaded->utterances);
    job.names = std::move(loaded->names);
    job.options = request.options.value_or(SummaryOpts{});
    const Json& record = loaded->record;
    // Without a stored array the job keeps its initial conversation, and plan_chat treats anything
    // but an array as no history.
    if (record.is_object() && record.contains("ai") && record["ai"].is_object() && record["ai"].contains("chat") &&
        record["ai"]["chat"].is_array())
        job.conversation = record["ai"]["chat"];
    if (preset_mode) {
        const std::string body = prompt_body(loaded->settings, *request.prompt_id);
        // The model gets the full instruction while the conversation shows something short. Preset
        // "Tasks" with no question sends the body and shows "Tasks"; with the question "Who?" it
        // sends the body, a blank line and "Who?", and shows "Who?".
        job.request_text = question.empty() ? body : body + "\n\n" + question;
        job.display_text = question.empty() ? prompt_title(loaded->settings, *request.prompt_id) : question;
    } else {
        job.request_text = job.display_text = question;
    }
    const Json* think = ai_member(loaded->settings, "think");
    job.think = think && think->is_boolean() && think->get<bool>();
    job.model = std::move(loaded->model);
    // The last step that can be refused before the thread starts; from here the slot is held.
    auto guard = begin_request(request.key, "chat", request.gen);
    if (!guard) return lib::fail(guard.error());
    job.guard = std::move(*guard);
    return start_worker(std::move(job), run_chat);
}

lib::Status ai_summarize(const SummaryRequest& request) {
    auto loaded = load_request(request.key, request.model);
    if (!loaded) return lib::fail(loaded.error());
    bool any_text = false;
    // Utterances may exist and still hold only spaces, so the text is looked at, not the count.
    for (const auto& u : loaded->utterances) any_text = any_text || !text::trim(u.text).empty();
    if (!any_text) return lib::fail("В записи нет текста — суммаризировать нечего");
    SummaryJob job;
    job.key = request.key;
    job.endpoint = std::move(loaded->endpoint);
    job.model = std::move(loaded->model);
    job.utterances = std::move(loaded->utterances);
    job.names = std::move(loaded->names);
    job.options = request.options.value_or(SummaryOpts{});
    // The default preset is used only when no id came at all. An id that no preset has still
    // works, as prompt_body falls back to the built-in instruction.
    job.prompt_id = request.prompt_id ? *request.prompt_id : default_prompt_id(loaded->settings);
    // The caller's own text wins over any preset, and the id "own" marks the summary as made
    // without one. Blank text counts as none.
    if (const std::string own = request.body ? text::trim(*request.body) : std::string(); !own.empty()) {
        job.prompt = own;
        job.prompt_id = "own";
    } else {
        job.prompt = prompt_body(loaded->settings, job.prompt_id);
    }
    auto guard = begin_request(request.key, "summary", request.gen);
    if (!guard) return lib::fail(guard.error());
    job.guard = std::move(*guard);
    return start_worker(std::move(job), run_summary);
}

lib::Status ai_edit_transcript(const EditRequest& request) {
    const std::string instruction = text::trim(request.instruction);
    if (instruction.empty()) return lib::fail("Не сказано, что именно поправить");
    auto loaded = load_request(request.key, request.model, "Расшифровки этой записи больше нет на диске");
    if (!loaded) return lib::fail(loaded.error());
    if (loaded->utterances.empty()) return lib::fail("В этой записи нечего править");
    EditJob job;
    job.key = request.key;
    job.endpoint = std::move(loaded->endpoint);
    job.utterances = std::move(loaded->utterances);
    // Puts the utterances in order of time; the stable sort keeps the stored order where starts
    // are equal, so the result is the same on each run.
    std::stable_sort(job.utterances.begin(), job.utterances.end(),
                     [](const auto& a, const auto& b) { return a.start < b.start; });
    job.instruction = instruction;
    job.model = std::move(loaded->model);
    auto guard = begin_request(request.key, "edit", request.gen);
    if (!guard) return lib::fail(guard.error());
    job.guard = std::move(*guard);
    return start_worker(std::move(job), run_edit);
}

}  // namespace llm_run
