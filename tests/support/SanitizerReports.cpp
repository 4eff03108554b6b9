// In every test program: a sanitizer's report goes to the standard error the program started
// with, also while a case has standard error captured. A capture puts a file there, and a
// report that ends the process would stay in that file, out of the test's output.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

using SetReportFd = void (*)(void*);

// Each sanitizer runtime in the process keeps its own report file (GCC links AddressSanitizer
// and UndefinedBehaviorSanitizer as two), so each is pointed at the saved descriptor.
int PointRuntime(dl_phdr_info* info, std::size_t, void* fd) {
    const char* const name = info->dlpi_name;
    if (name == nullptr || std::strstr(name, "san.so") == nullptr) return 0;
    if (void* const runtime = dlopen(name, RTLD_LAZY | RTLD_NOLOAD)) {
        if (const auto set = reinterpret_cast<SetReportFd>(dlsym(runtime, "__sanitizer_set_report_fd"))) set(fd);
        dlclose(runtime);
    }
    return 0;
}

// Saved before any case runs; not inherited by the programs the cases start.
const bool kReportsPointed = [] {
    const int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return false;
    dl_iterate_phdr(&PointRuntime, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
    return true;
}();

}  // namespace
