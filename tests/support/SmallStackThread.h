#pragma once

#include <pthread.h>

#include <functional>
#include <stdexcept>

namespace zel::test
{
/** Runs f to completion on a new thread with a small stack, as many hosts give their worker
    threads: code that recurses on untrusted input overflows it and crashes the test. */
inline void runOnSmallStack (const std::function<void()>& f, size_t stackBytes = 256 * 1024)
{
    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstacksize (&attributes, stackBytes);

    pthread_t thread;
    auto* work = const_cast<std::function<void()>*> (&f);
    const int created = pthread_create (
        &thread, &attributes,
        [] (void* arg) -> void*
        {
            (*static_cast<std::function<void()>*> (arg))();
            return nullptr;
        },
        work);
    pthread_attr_destroy (&attributes);

    if (created != 0)
        throw std::runtime_error ("cannot start a small-stack thread");

    pthread_join (thread, nullptr);
}
} // namespace zel::test
