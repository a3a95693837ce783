#pragma once
// One command call from a page, as the window shell hands it to the dispatcher,
// and the one-shot channel on which it is answered.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "platform/picture_under.h"

namespace commands {

using Bytes = std::vector<std::uint8_t>;

// The arguments: a JSON value (an object of camelCase keys) or a raw byte payload.
using Body = std::variant<nlohmann::json, Bytes>;

// What reaches the page.
struct Answer {
    enum class Kind {
        Json,      // resolved; `json` holds the result's JSON text
        Bytes,     // resolved with raw bytes (an array buffer in the page)
        Rejected,  // rejected; `json` holds the rejection value's JSON text
        Released,  // dropped unanswered: the shell answers for the dispatcher
    };
    Kind kind = Kind::Released;
    std::string json;
    Bytes bytes;
};

// Answered exactly once: a second answer is ignored, and a reply destroyed
// unanswered sends Released.
class Reply {
public:
    using Sink = std::function<void(Answer)>;

    Reply() = default;
    explicit Reply(Sink sink);
    Reply(Reply&& other) noexcept;
    Reply& operator=(Reply&& other) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    void resolve(const nlohmann::json& value);
    void resolve_json_text(std::string text);
    void resolve_bytes(Bytes bytes);
    // Rejects with one sentence (sent as a JSON string).
    void reject(std::string_view sentence);
    void reject_value(const nlohmann::json& value);
    bool answered() const { return !sink_; }

private:
    void send(Answer answer);
    Sink sink_;
};

// The window whose page sent the call. The shell implements it over its host;
// tests use a fake. Every operation acts on this window only.
class Webview {
public:
    virtual ~Webview() = default;
    virtual const std::string& label() const = 0;
    virtual lib::Status minimize() = 0;
    virtual lib::Result<bool> is_maximized() = 0;
    virtual lib::Status maximize() = 0;
    virtual lib::Status unmaximize() = 0;
    // An ordinary close request, as the window's own close button.
    virtual lib::Status request_close() = 0;
    // A picture under the window's page, and taken away; any thread.
    virtual lib::Status show_picture_under(const std::string& id, platform::PictureUnder picture) {
        (void)id, (void)picture;
        return lib::fail("здесь нет окон");
    }
    virtual void hide_picture_under(const std::string& id) { (void)id; }
};

struct CommandCall {
    std::string name;  // compared byte for byte
    Body body;
    std::shared_ptr<Webview> webview;  // never null for a call from a page
    Reply reply;
    // The capability entries the shell resolved; carried and released with the call.
    std::shared_ptr<const void> grants;

    // The calling window's label: the only label a command may act on.
    const std::string& label() const { return webview->label(); }
};

}  // namespace commands
