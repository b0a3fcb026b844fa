// A bound on work that may hang: reading a pipe no one writes to, or a device that never ends.
// Such a read cannot be called off, so work that has not returned in time ends the test process
// with a failure instead of holding the test run for ever.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <thread>

namespace cvtest {

template <class Work>
void FinishesWithin(std::chrono::seconds limit, const char* what, Work&& work) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread runner([done, &work] {
        try {
            work();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    if (finished.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "Failure: %s did not finish within %lld s; it hangs.\n", what,
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    runner.join();
    finished.get();
}

}  // namespace cvtest
