#pragma once

#include <memory>

// The Avahi client library's event-loop interface; only its address crosses this header.
struct AvahiPoll;

namespace kelvandrum {

// Drives an Avahi client from the Qt event loop of the thread that makes it: file watches become
// QSocketNotifiers and time-outs become single-shot QTimers. Every Avahi object made with api()
// must be freed before this object goes.
class AvahiPoll final
{
public:
    AvahiPoll();
    ~AvahiPoll();
    AvahiPoll(const AvahiPoll &) = delete;
    AvahiPoll &operator=(const AvahiPoll &) = delete;

    const ::AvahiPoll *api() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kelvandrum
