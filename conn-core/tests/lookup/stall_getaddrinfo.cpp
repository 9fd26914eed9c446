// Preloaded (LD_PRELOAD) into the lookup tests in place of the system's getaddrinfo: a lookup of
// a name ending in ".stall.test" waits, as with a resolver that never answers, until the test lets
// it go, and then finds nothing; every other lookup goes to the system's getaddrinfo.
#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <mutex>
#include <string_view>

namespace {

std::mutex mutex;
std::condition_variable changed;
int stalled = 0;
int lookups = 0;
bool released = false;

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

}  // namespace

extern "C" {

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    static const auto system_lookup =
        reinterpret_cast<GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
    {
        std::lock_guard lock(mutex);
        ++lookups;
    }
    if (node != nullptr && std::string_view(node).ends_with(".stall.test")) {
        std::unique_lock lock(mutex);
        ++stalled;
        changed.notify_all();
        changed.wait(lock, [] { return released; });
        --stalled;
        changed.notify_all();
        return EAI_NONAME;
    }
    return system_lookup(node, service, hints, res);
}

// How many lookups were asked for so far.
int tarvo_test_lookups() {
    std::lock_guard lock(mutex);
    return lookups;
}

// How many lookups wait now.
int tarvo_test_stalled_lookups() {
    std::lock_guard lock(mutex);
    return stalled;
}

// Waits until `count` lookups wait (true), or until they all went after a release.
void tarvo_test_wait_for_stalled_lookups(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [count] { return stalled == count; });
}

// Lets every waiting lookup, and every later one, go.
void tarvo_test_release_stalled_lookups() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
}

}  // extern "C"
