#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libsecret/secret.h>
#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/own_file.h"
#include "platform/protect.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

using Key = std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_KEYBYTES>;

constexpr unsigned char kVersion = 1;
constexpr const char* kKeyAttribute = "purpose";
constexpr const char* kKeyAttributeValue = "sealing-key";

const SecretSchema* key_schema() {
    static const SecretSchema schema = {
            "app.velmora.Velmora.SealingKey",
            SECRET_SCHEMA_NONE,
            {{kKeyAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
            0,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr};
    return &schema;
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Without a session bus, asking for the Secret Service would try to launch one.
bool session_bus_likely() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st {};
    return ::stat((fs::path(runtime) / "bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string to_hex(const Key& key) {
    std::string out(key.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), key.data(), key.size());
    out.pop_back();
    return out;
}

bool from_hex(const char* text, Key& key) {
    if (!text || std::strlen(text) != key.size() * 2) return false;
    std::size_t written = 0;
    return sodium_hex2bin(key.data(), key.size(), text, key.size() * 2, nullptr, &written, nullptr) == 0 &&
           written == key.size();
}

// Reads an existing key file: a regular file of ours holding exactly the key.
// Nothing when there is no file; an error when it is there but unusable.
lib::Result<std::optional<Key>> read_key_file(const fs::path& file) {
    const auto opened = open_own_file(file);
    if (!opened) {
        if (opened.error() == std::errc::no_such_file_or_directory) return std::optional<Key>();
        if (opened.error() == not_regular_file() || opened.error() == std::errc::is_a_directory)
            return lib::fail(std::string("файл ключа защиты чужой или не файл"));
        return lib::fail("ключ защиты не читается: " + opened.error().message());
    }
    const int fd = opened->fd();
    Key key{};
    std::string failure;
    if (opened->owner() != ::getuid())
        failure = "файл ключа защиты чужой или не файл";
    else if (opened->size() != key.size())
        failure = "файл ключа защиты повреждён";
    else {
        // A key that others could read is closed again.
        if ((opened->mode() & 077) != 0) (void)::fchmod(fd, 0600);
        std::size_t got = 0;
        while (got < key.size()) {
            const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got != key.size()) failure = "файл ключа защиты повреждён";
    }
    if (!failure.empty()) {
        sodium_memzero(key.data(), key.size());
        return lib::fail(failure);
    }
    return std::optional<Key>(key);
}

// Makes a new key file; when another thread or process made one first, theirs wins.
lib::Result<Key> create_key_file(const fs::path& file) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    Key key{};
    randombytes_buf(key.data(), key.size());
    const fs::path temp = file.parent_path() / (".key." + std::to_string(::getpid()) + "." +
                                                std::to_string(randombytes_uniform(1u << 30)) + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return lib::fail(errno_text("не удалось создать ключ защиты"));
    std::size_t put = 0;
    bool ok = true;
    while (put < key.size()) {
        const ssize_t n = ::write(fd, key.data() + put, key.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        put += static_cast<std::size_t>(n);
    }
    std::string failure;
    if (!ok)
        failure = errno_text("не удалось записать ключ защиты");
    else if (::fsync(fd) != 0)
        failure = errno_text("не удалось записать ключ защиты");
    ::close(fd);
    if (failure.empty() && ::link(temp.c_str(), file.c_str()) != 0 && errno != EEXIST)
        failure = errno_text("не удалось сохранить ключ защиты");
    ::unlink(temp.c_str());
    sodium_memzero(key.data(), key.size());
    if (!failure.empty()) return lib::fail(failure);
    auto stored = read_key_file(file);
    if (!stored) return lib::fail(stored.error());
    if (!*stored) return lib::fail("не удалось сохранить ключ защиты");
    return **stored;
}

enum class ServiceAnswer { Found, Missing, Silent };

ServiceAnswer lookup_service_key(Key& key) {
    GError* error = nullptr;
    gchar* text =
            secret_password_lookup_sync(key_schema(), nullptr, &error, kKeyAttribute, kKeyAttributeValue, nullptr);
    if (error) {
        g_error_free(error);
        return ServiceAnswer::Silent;
    }
    if (!text) return ServiceAnswer::Missing;
    const bool ok = from_hex(text, key);
    secret_password_free(text);
    // A damaged entry is not replaced: that would lose every value sealed with it.
    return ok ? ServiceAnswer::Found : ServiceAnswer::Silent;
}

bool store_service_key(const Key& key) {
    GError* error = nullptr;
    std::string hex = to_hex(key);
    const gboolean stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Velmora", hex.c_str(),
                                                       nullptr, &error, kKeyAttribute, kKeyAttributeValue, nullptr);
    sodium_memzero(hex.data(), hex.size());
    if (error) g_error_free(error);
    return stored;
}

// The user's key; `create` makes one when there is none yet.
lib::Result<Key> user_key(bool create, const fs::path& file) {
    if (!sodium_ready()) return lib::fail("библиотека шифрования не запустилась");
    auto from_file = read_key_file(file);
    if (!from_file) return lib::fail(from_file.error());
    if (*from_file) return **from_file;
    if (session_bus_likely()) {
        Key key{};
        switch (lookup_service_key(key)) {
            case ServiceAnswer::Found:
                return key;
            case ServiceAnswer::Missing:
                if (!create) return lib::fail("ключа защиты нет в хранилище секретов");
                randombytes_buf(key.data(), key.size());
                if (store_service_key(key) && lookup_service_key(key) == ServiceAnswer::Found) return key;
                break;
            case ServiceAnswer::Silent:
                break;
        }
    }
    if (!create) return lib::fail("ключа защиты нет");
    return create_key_file(file);
}

}  // namespace

lib::Result<std::string> protect_data(std::string_view plain, std::string_view purpose, const fs::path& key_file) {
    auto key = user_key(true, key_file);
    if (!key) return lib::fail(key.error());
    std::string out(
            1 + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES,
            '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    bytes[0] = kVersion;
    unsigned char* nonce = bytes + 1;
    randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &written,
                                               reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                               reinterpret_cast<const unsigned char*>(purpose.data()), purpose.size(),
                                               nullptr, nonce, key->data());
    sodium_memzero(key->data(), key->size());
    out.resize(1 + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + written);
    return out;
}

lib::Result<std::string> unprotect_data(std::string_view sealed, std::string_view purpose, const fs::path& key_file) {
    constexpr std::size_t kHead = 1 + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    if (sealed.size() < kHead + crypto_aead_xchacha20poly1305_ietf_ABYTES ||
        static_cast<unsigned char>(sealed[0]) != kVersion)
        return lib::fail("неизвестный формат защищённых данных");
    auto key = user_key(false, key_file);
    if (!key) return lib::fail(key.error());
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
    std::string out(sealed.size() - kHead - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long written = 0;
    const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(out.data()), &written, nullptr, bytes + kHead, sealed.size() - kHead,
            reinterpret_cast<const unsigned char*>(purpose.data()), purpose.size(), bytes + 1, key->data());
    sodium_memzero(key->data(), key->size());
    if (rc != 0) {
        sodium_memzero(out.data(), out.size());
        return lib::fail("защищённые данные не открываются этим ключом");
    }
    out.resize(written);
    return out;
}

}  // namespace platform
