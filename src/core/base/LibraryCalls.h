#pragma once

#include <dlfcn.h>

namespace kelvandrum {

// For a library opened at its first use instead of being linked: sets `call` to its function of
// that name, and says whether it has one.
template <typename Call>
bool findCall(void *library, const char *name, Call &call)
{
    call = reinterpret_cast<Call>(dlsym(library, name));
    return call != nullptr;
}

} // namespace kelvandrum
