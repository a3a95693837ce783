#pragma once
// Calls a command the way the window shell does, from a window of a given
// label, and captures the one answer.
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "jobs/app_state.h"
#include "commands/call.h"
#include "commands/dispatcher.h"
#include "lib/state_store.h"
#include "ui_close/coordinator.h"
#include "updater/pending_update.h"

namespace testsupport {

// The process-wide states the command handlers reach, registered once per test
// program (the store keeps them for the rest of the run).
inline void ensure_process_states() {
    auto& s = lib::states();
    if (!s.has<jobs::AppState>()) s.manage(std::make_shared<jobs::AppState>());
    if (!s.has<ui_close::Coordinator>()) s.manage(std::make_shared<ui_close::Coordinator>());
    if (!s.has<updater::PendingUpdate>()) s.manage(std::make_shared<updater::PendingUpdate>());
}

// A window that records what commands asked of it.
class FakeWebview : public commands::Webview {
public:
    explicit FakeWebview(std::string label) : label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    lib::Status minimize() override { return record("minimize"); }
    lib::Result<bool> is_maximized() override {
        actions.push_back("is_maximized");
        if (maximized_query_fails) return lib::fail("no answer");
        return maximized;
    }
    lib::Status maximize() override {
        maximized = true;
        return record("maximize");
    }
    lib::Status unmaximize() override {
        maximized = false;
        return record("unmaximize");
    }
    lib::Status request_close() override { return record("close"); }

    bool maximized = false;
    bool maximized_query_fails = false;
    std::vector<std::string> actions;

private:
    lib::Status record(const char* action) {
        actions.push_back(action);
        return lib::Ok{};
    }
    std::string label_;
};

struct CallOutcome {
    bool routed = false;  // invoke_handler's answer
    commands::Answer answer;

    bool resolved() const { return answer.kind == commands::Answer::Kind::Json; }
    bool rejected() const { return answer.kind == commands::Answer::Kind::Rejected; }
    nlohmann::json value() const { return nlohmann::json::parse(answer.json); }
    // The rejection's sentence.
    std::string error() const { return rejected() ? value().get<std::string>() : std::string(); }
};

// Dispatches and waits for the answer (async commands answer from a task).
inline CallOutcome call_command(const std::string& name, commands::Body body,
                                std::shared_ptr<commands::Webview> webview = std::make_shared<FakeWebview>("main")) {
    auto promise = std::make_shared<std::promise<commands::Answer>>();
    auto answered = promise->get_future();
    commands::CommandCall call;
    call.name = name;
    call.body = std::move(body);
    call.webview = std::move(webview);
    call.reply = commands::Reply([promise](commands::Answer a) { promise->set_value(std::move(a)); });
    CallOutcome out;
    out.routed = commands::invoke_handler(std::move(call));
    out.answer = answered.get();
    return out;
}

// Dispatches as the window's thread does and returns at once: the answer
// comes through the future, whenever the command gives it.
inline std::future<commands::Answer> dispatch_command(const std::string& name, const nlohmann::json& args) {
    auto promise = std::make_shared<std::promise<commands::Answer>>();
    auto answered = promise->get_future();
    commands::CommandCall call;
    call.name = name;
    call.body = args;
    call.webview = std::make_shared<FakeWebview>("main");
    call.reply = commands::Reply([promise](commands::Answer a) { promise->set_value(std::move(a)); });
    (void)commands::invoke_handler(std::move(call));
    return answered;
}

inline CallOutcome call_command(const std::string& name, const nlohmann::json& args = nlohmann::json::object(),
                                std::shared_ptr<commands::Webview> webview = std::make_shared<FakeWebview>("main")) {
    return call_command(name, commands::Body(args), std::move(webview));
}

}  // namespace testsupport
