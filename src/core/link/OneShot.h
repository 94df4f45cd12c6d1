#pragma once

namespace kelvandrum {

// A once-only guard for an operation that several events (a socket signal, a timer) may race to
// finish: the first event to claim it acts, later ones are dropped. Everything of the link runs on
// the main thread, so a plain flag is enough.
class OneShot final
{
public:
    // True for the first caller only.
    bool claim()
    {
        if (m_used)
            return false;
        m_used = true;
        return true;
    }
    bool used() const { return m_used; }

private:
    bool m_used = false;
};

} // namespace kelvandrum
