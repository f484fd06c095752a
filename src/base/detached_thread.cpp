/*
 * Runs a caller's function on a detached pthread. The starter prepares the attributes, moves the
 * function to the heap and passes its raw address to the entry routine, which takes ownership and
 * destroys the function on the new thread once the call returns.
 */
#include "base/detached_thread.h"

#include <pthread.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/system_error.h"

namespace lumeran {

namespace {

// Destroys the attributes on every path out of the start.
struct ThreadAttributes {
    pthread_attr_t attr;
    // Set only after pthread_attr_init succeeds, since destroying attributes that were never
    // initialised is undefined.
    bool made = false;
    ~ThreadAttributes() {
        if (made) pthread_attr_destroy(&attr);
    }
};

void* run_body(void* raw) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
    (*body)();
    return nullptr;
}

}  // namespace

Status start_detached_thread(std::size_t stack_bytes, std::function<void()> body) {
    ThreadAttributes attributes;
    if (int rc = pthread_attr_init(&attributes.attr); rc != 0) return system_error("cannot create thread", rc);
    attributes.made = true;
    if (int rc = pthread_attr_setstacksize(&attributes.attr, stack_bytes); rc != 0)
        return system_error("cannot set thread stack size", rc);
    if (int rc = pthread_attr_setdetachstate(&attributes.attr, PTHREAD_CREATE_DETACHED); rc != 0)
        return system_error("cannot create thread", rc);
    // The body needs a heap address because this function may return before the new thread reads
    // it.
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_t thread;
    if (int rc = pthread_create(&thread, &attributes.attr, run_body, owned.get()); rc != 0)
        return system_error("cannot create thread", rc);
    owned.release();  // the thread owns the body now
    return {};
}

}  // namespace lumeran
