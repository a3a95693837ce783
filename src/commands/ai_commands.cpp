#include "commands/ai_commands.h"

#include "commands/args.h"
#include "commands/off_main.h"
#include "config/config.h"
#include "llm/key_store.h"
#include "llm_run/ai_config.h"
#include "llm_run/ai_store.h"
#include "llm_run/balance.h"
#include "llm_run/local_fit.h"
#include "llm_run/provider_check.h"
#include "llm_run/prompts.h"
#include "llm_run/request_slot.h"
#include "offload/offload.h"
#include "ollama/catalog.h"
#include "ollama/models.h"
#include "ollama/server.h"

namespace commands {
namespace {

// The async commands: the blocking body on the pool, answered from there.
void answer_pooled(CommandCall& call, std::function<lib::Result<nlohmann::json>()> body) {
    const auto outcome = offload::run<nlohmann::json>(std::move(body)).get();
    if (!outcome) return call.reply.reject(outcome.error());
    call.reply.resolve(*outcome);
}

lib::Result<nlohmann::json> as_null(const lib::Status& status) {
    if (!status) return lib::fail(status.error());
    return nlohmann::json();
}

// The entry is found and rewritten under the history's lock: off the
// window's thread, in turn with the history's other commands.
void clear_ai_member(CommandCall&& call, nlohmann::json patch) {
    const auto key = read_arg<std::string>(call, "key");
    if (!key) return call.reply.reject(key.error());
    answer_in_turn(std::move(call), [key = *key, patch = std::move(patch)](CommandCall& c) {
        answer(c, llm_run::ai_store_update(key, patch));
    });
}

// {provider, baseUrl} of the provider checks.
struct ProviderArgs {
    std::string provider;
    std::optional<std::string> base_url;
};
lib::Result<ProviderArgs> read_provider_args(const CommandCall& call) {
    auto provider = read_arg<std::string>(call, "provider");
    if (!provider) return lib::fail(provider.error());
    auto base_url = read_arg<std::optional<std::string>>(call, "baseUrl");
    if (!base_url) return lib::fail(base_url.error());
    return ProviderArgs{std::move(*provider), std::move(*base_url)};
}

}  // namespace

void cmd_ai_config(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        answer_pooled(c, []() -> lib::Result<nlohmann::json> { return llm_run::ai_config(); });
    });
}

void cmd_ai_test(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        auto args = read_provider_args(c);
        if (!args) return c.reply.reject(args.error());
        answer_pooled(c, [args = std::move(*args)]() -> lib::Result<nlohmann::json> {
            auto verdict = llm_run::ai_test(args.provider, args.base_url);
            if (!verdict) return lib::fail(verdict.error());
            return nlohmann::json(*verdict);
        });
    });
}

void cmd_ai_list_models(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        auto args = read_provider_args(c);
        if (!args) return c.reply.reject(args.error());
        answer_pooled(c, [args = std::move(*args)]() -> lib::Result<nlohmann::json> {
            auto models = llm_run::ai_list_models(args.provider, args.base_url);
            if (!models) return lib::fail(models.error());
            return nlohmann::json(*models);
        });
    });
}

void cmd_ai_balance(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        auto provider = read_arg<std::string>(c, "provider");
        if (!provider) return c.reply.reject(provider.error());
        answer_pooled(c, [id = std::move(*provider)] { return llm_run::ai_balance(id); });
    });
}

void cmd_ai_local_fit(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        answer_pooled(c, []() -> lib::Result<nlohmann::json> { return llm_run::ai_local_fit(); });
    });
}

void cmd_set_llm_key(CommandCall&& call) {
    const auto provider = read_arg<std::string>(call, "provider");
    if (!provider) return call.reply.reject(provider.error());
    const auto key = read_arg<std::string>(call, "key");
    if (!key) return call.reply.reject(key.error());
    answer(call, llm::store_key(*provider, *key));
}

void cmd_ai_prompts_save(CommandCall&& call) {
    const auto prompts = read_arg<nlohmann::json>(call, "prompts");
    if (!prompts) return call.reply.reject(prompts.error());
    if (!prompts->is_array()) return call.reply.reject("Ожидался список промптов");
    config::Config saved;
    const auto stored = config::update([&](config::Config& settings) {
        config::set_path(settings, "ai.prompts", *prompts);
        saved = settings;
    });
    if (!stored) return call.reply.reject(stored.error());
    call.reply.resolve(llm_run::prompt_lists(saved));
}

void cmd_ai_status(CommandCall&& call) { call.reply.resolve(llm_run::status()); }

void cmd_ai_cancel(CommandCall&& call) {
    llm_run::cancel_running();
    call.reply.resolve(nullptr);
}

void cmd_ai_chat_clear(CommandCall&& call) { clear_ai_member(std::move(call), {{"chat", nlohmann::json::array()}}); }

void cmd_ai_summary_clear(CommandCall&& call) { clear_ai_member(std::move(call), {{"summary", nullptr}}); }

void cmd_hw_probe(CommandCall&& call) {
    call.reply.resolve(ollama::hardware_verdict(ollama::gpu_memory(), ollama::free_vram()));
}

void cmd_ollama_wake(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        answer_pooled(c, []() -> lib::Result<nlohmann::json> { return ollama::wake(); });
    });
}

void cmd_ollama_catalog(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        answer_pooled(c, []() -> lib::Result<nlohmann::json> { return ollama::catalog(); });
    });
}

void cmd_ollama_remove(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        const auto model = read_arg<std::string>(c, "model");
        if (!model) return c.reply.reject(model.error());
        answer_pooled(c, [name = *model] { return as_null(ollama::remove(name)); });
    });
}

void cmd_ollama_pull(CommandCall&& call) {
    const auto model = read_arg<std::string>(call, "model");
    if (!model) return call.reply.reject(model.error());
    answer(call, ollama::start_pull(*model));
}

}  // namespace commands
