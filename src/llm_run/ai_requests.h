#pragma once
// The calling side of a chat or a summary: every check that can fail at once,
// then the request slot and a worker thread that reports through events.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "llm_run/summary_opts.h"

namespace llm_run {

inline constexpr const char* kNoModel = "Не выбрана модель — задайте её в настройках AI";
inline constexpr const char* kRecordGone =
        "Расшифровки этой записи больше нет на диске — похоже, запись удалили. Откройте её заново из истории";
inline constexpr const char* kUnreadable = "Расшифровка записи не читается";

// The argument when it is not blank, else the configured model of the provider.
lib::Result<std::string> pick_model(const nlohmann::json& settings, const std::string& provider,
                                    const std::optional<std::string>& model);
// The preset's body; the built-in retell instruction when none fits.
std::string prompt_body(const nlohmann::json& settings, const std::string& id);
// The preset's title; "Промпт" when none fits.
std::string prompt_title(const nlohmann::json& settings, const std::string& id);

struct ChatRequest {
    std::string key;
    std::uint64_t gen = 0;
    std::string question;
    std::optional<std::string> prompt_id;
    std::optional<SummaryOpts> options;
    std::optional<std::string> model;
};
lib::Status ai_chat(const ChatRequest& request);

struct SummaryRequest {
    std::string key;
    std::uint64_t gen = 0;
    std::optional<std::string> prompt_id;
    std::optional<SummaryOpts> options;
    std::optional<std::string> model;
    std::optional<std::string> body;
};
lib::Status ai_summarize(const SummaryRequest& request);

struct EditRequest {
    std::string key;
    std::uint64_t gen = 0;
    std::string instruction;
    std::optional<std::string> model;
};
lib::Status ai_edit_transcript(const EditRequest& request);

}  // namespace llm_run
