#include "src/run_app.h"

#include <pthread.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <system_error>

#include "src/dispatcher.h"
#include "src/setup_app.h"
#include "trellis/base/line_writer.h"
#include "trellis/core/backend_factory.h"

namespace varnix {

namespace {

// A stack of known size for building the context, whatever the platform's default for new
// threads.
constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

class StackSizeAttr {
public:
    explicit StackSizeAttr(std::size_t size) : init_rc_(pthread_attr_init(&attr_)) {
        rc_ = init_rc_ != 0 ? init_rc_ : pthread_attr_setstacksize(&attr_, size);
    }
    ~StackSizeAttr() {
        if (init_rc_ == 0) pthread_attr_destroy(&attr_);
    }
    StackSizeAttr(const StackSizeAttr&) = delete;
    StackSizeAttr& operator=(const StackSizeAttr&) = delete;

    int rc() const { return rc_; }
    const pthread_attr_t* get() const { return &attr_; }

private:
    pthread_attr_t attr_;
    int init_rc_;
    int rc_;
};

struct ContextJob {
    ContextFactory make_context;
    AssetTable assets;
    std::optional<AppContext> context;
    std::string failure;
};

void* build_context(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    pthread_setname_np(pthread_self(), "varnix-context");
    try {
        job->context.emplace(job->make_context(std::move(job->assets)));
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown exception";
    }
    return nullptr;
}

// The error is the whole line to write.
std::expected<AppContext, std::string> context_on_own_thread(ContextFactory make_context) {
    ContextJob job{std::move(make_context), embedded_assets(), std::nullopt, {}};
    pthread_t thread;
    StackSizeAttr attr(context_stack_size);
    int rc = attr.rc();
    if (rc == 0) rc = pthread_create(&thread, attr.get(), build_context, &job);
    if (rc != 0)
        return std::unexpected("unable to create thread with 8MiB stack: " + std::generic_category().message(rc));
    if (rc = pthread_join(thread, nullptr); rc != 0) job.failure = std::generic_category().message(rc);
    if (!job.context) return std::unexpected("creating the application context failed: " + job.failure);
    return std::move(*job.context);
}

}  // namespace

trellis::Builder app_builder() {
    trellis::Builder builder;
    builder.setup(setup_app);
    builder.invoke_handler(dispatch_command);
    return builder;
}

int run_app() {
#if defined(__GLIBC__)
    // glibc gives each thread that allocates an arena of its own, up to eight per core, and each
    // keeps pages resident that the others could use. Few of this process's threads allocate
    // much (the page processes are programs of their own and unaffected): two arenas are plenty.
    mallopt(M_ARENA_MAX, 2);
#endif
    return run_app(trellis::make_default_backend(), build_app_context);
}

int run_app(std::unique_ptr<trellis::Backend> backend, ContextFactory make_context) {
    trellis::Builder builder = app_builder();
    auto context = context_on_own_thread(std::move(make_context));
    if (!context) {
        trellis::write_line(stderr, context.error());
        return trellis::fatal_exit_code;
    }
    auto app = builder.build(std::move(*context), std::move(backend));
    if (!app) {
        trellis::write_line(stderr, "error while running varnix: " + app.error());
        return trellis::fatal_exit_code;
    }
    return app->run();
}

}  // namespace varnix
