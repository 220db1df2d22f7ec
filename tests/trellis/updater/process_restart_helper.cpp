// Restarts itself once through restart_self, then prints its pid and arguments.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "trellis/updater/process.h"

int main(int argc, char** argv) {
    if (!std::getenv("UPDATER_RESTARTED")) {
        setenv("UPDATER_RESTARTED", std::to_string(getpid()).c_str(), 1);
        trellis::updater::ExitHooks hooks;
        hooks.on_before_exit = [] { std::printf("cleanup\n"); };
        auto failed = trellis::updater::restart_self(hooks);
        std::fprintf(stderr, "%s\n", failed.error().c_str());
        return 1;
    }
    std::printf("restarted %s pid %d", std::getenv("UPDATER_RESTARTED"), static_cast<int>(getpid()));
    for (int i = 1; i < argc; ++i) std::printf(" [%s]", argv[i]);
    std::printf("\n");
    return 0;
}
