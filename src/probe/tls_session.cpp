#include "probe/tls_session.h"

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "core/trust_file.h"
#include "probe/socket.h"
#include "probe/tls_module_api.h"

#if !defined(YOTRA_TLS_MODULE_INSTALLED) || !defined(YOTRA_TLS_MODULE_FROM_BIN)
#error "the build names where the TLS module is installed"
#endif

namespace {

constexpr const char* kModuleName = "yotra-tls.so";

// The module is mapped while a session of it is open or opening, and unloaded after the last:
// between checks minutes apart a TLS account keeps none of GnuTLS's memory.
std::mutex module_mu;
void* module_handle = nullptr;
const YotraTlsApi* module_api = nullptr;
int module_sessions = 0;
std::string module_override;

const YotraTlsIo program_io{read_some, send_some};

// The running program's folder, with its slash; empty when it cannot be told.
std::string program_folder()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return {};
    }
    std::string exe(path, static_cast<std::size_t>(length));
    return exe.substr(0, exe.rfind('/') + 1);
}

// Whether a session ended since the window last gave its memory back.
std::atomic<bool> memory_to_release{false};

// The module for one more session, loaded when none is open; null with the reason in *error.
const YotraTlsApi* acquire_module(std::string* error)
{
    std::lock_guard lock(module_mu);
    if (module_api != nullptr) {
        ++module_sessions;
        return module_api;
    }
    // Beside the program (a build folder); then where an installation with the same layout put
    // it, wherever its prefix (`cmake --install --prefix` elsewhere than configured); then the
    // configured place.
    const std::string folder = program_folder();
    const std::string places[] = {
        module_override.empty() ? (folder.empty() ? std::string() : folder + kModuleName) : module_override,
        module_override.empty() && !folder.empty() ? folder + YOTRA_TLS_MODULE_FROM_BIN : std::string(),
        module_override.empty() ? std::string(YOTRA_TLS_MODULE_INSTALLED) : std::string()};
    std::string first_problem;
    for (const std::string& place : places) {
        if (place.empty()) {
            continue;
        }
        void* handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        const char* problem = nullptr;
        if (handle == nullptr) {
            problem = ::dlerror();
        } else if (auto fn = reinterpret_cast<YotraTlsApiFn>(::dlsym(handle, "yotra_tls_api"));
                   fn == nullptr) {
            problem = "not a TLS module of this program";
        } else if (const YotraTlsApi* api = fn(&program_io);
                   api == nullptr || api->version != kYotraTlsApiVersion) {
            problem = "a TLS module of another version";
        } else {
            module_handle = handle;
            module_api = api;
            module_sessions = 1;
            return api;
        }
        if (handle != nullptr) {
            ::dlclose(handle);
        }
        if (first_problem.empty()) {
            first_problem = problem != nullptr ? problem : place;
        }
    }
    *error = std::string("the TLS module cannot be loaded: ") + first_problem;
    return nullptr;
}

// One session fewer; after the last the module goes, and with it GnuTLS (a killed run still
// ends its own session, on its own thread).
void release_module()
{
    std::lock_guard lock(module_mu);
    if (--module_sessions > 0) {
        return;
    }
    module_api = nullptr;
    ::dlclose(module_handle);
    module_handle = nullptr;
    // The pages of the parsed trust store, freed, would otherwise stay with the process until
    // the next check over TLS, minutes later, reused them.
    ::malloc_trim(0);
    memory_to_release = true;
}

class ModuleChannel final : public ByteChannel {
  public:
    ModuleChannel(const YotraTlsApi* api, void* session) : api_(api), session_(session) {}
    ~ModuleChannel() override
    {
        api_->close(session_);
        release_module();
    }
    ModuleChannel(const ModuleChannel&) = delete;
    ModuleChannel& operator=(const ModuleChannel&) = delete;

    int read_byte(char* place) override { return api_->read_byte(session_, place); }
    void write_bytes(const char* bytes, std::size_t count) override
    {
        api_->write_bytes(session_, bytes, count);
    }
    bool pending() const override { return api_->pending(session_) > 0; }

  private:
    const YotraTlsApi* api_;
    void* session_;
};

} // namespace

void set_tls_module(const char* path)
{
    std::lock_guard lock(module_mu);
    module_override = path != nullptr ? path : "";
}

TlsStart start_tls(int sock, const std::string& host, const std::string& cafile)
{
    end_tls(sock);
    TlsStart r;
    // Read before anything is loaded: a cafile that cannot serve ends the check at once.
    std::string extra;
    if (!cafile.empty() && !read_trust_file(cafile, &extra, &r.reason)) {
        return r;
    }
    if (!cafile.empty() && extra.empty()) {
        r.reason = cafile + ": empty, no certificate in it";
        return r;
    }
    const YotraTlsApi* api = acquire_module(&r.reason);
    if (api == nullptr) {
        return r;
    }
    int result = yotra_tls_failed;
    char reason[256] = "";
    void* opened = api->open(sock, host.c_str(), extra.data(), extra.size(), &result, reason, sizeof reason);
    if (opened == nullptr) {
        release_module();
        switch (result) {
        case yotra_tls_certificate:
            r.result = TlsStart::Result::certificate;
            break;
        case yotra_tls_not_tls:
            r.result = TlsStart::Result::not_tls;
            break;
        default:
            r.result = TlsStart::Result::failed;
            break;
        }
        r.reason = reason;
        return r;
    }
    std::unique_ptr<ByteChannel> channel(new (std::nothrow) ModuleChannel(api, opened));
    if (channel == nullptr) {
        api->close(opened);
        release_module();
        r.reason = "out of memory";
        return r;
    }
    attach_channel(sock, std::move(channel));
    r.result = TlsStart::Result::secured;
    return r;
}

void end_tls(int sock)
{
    end_channel(sock);
}

void release_tls_memory()
{
    // What the check's thread still held in its own malloc cache reaches the arena only when the
    // thread ends, after its last trim; by the caller's time it has ended.
    if (memory_to_release.exchange(false)) {
        ::malloc_trim(0);
    }
}
