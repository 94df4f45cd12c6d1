#pragma once

#include "base/EnumText.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <utility>

namespace kelvandrum {

// The shape every error family shares. A family is
//
//     class FooError final : public Error<FooError, FooErrorCase> {
//     public:
//         static constexpr EnumText<Case> caseNames[] = {{Case::a, "a"}, ...};
//         explicit FooError(Case c) : Error(c) {}
//     };
//
// kind() is the case, caseName() its name for log lines, describe() the short lower-case text the
// family gives (its case name where it has none), and what() the same text as UTF-8. Two errors are
// equal when their case and description are, so a payload that the description carries (a status
// code, a path) takes part.
template<typename Family, typename CaseType>
class Error : public std::exception
{
public:
    using Case = CaseType;

    Case kind() const { return m_case; }
    static const char *caseName(Case c) { return textOf(Family::caseNames, c); }
    const char *caseName() const { return caseName(m_case); }
    const QString &describe() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

    friend bool operator==(const Family &a, const Family &b)
    {
        return a.kind() == b.kind() && a.describe() == b.describe();
    }

protected:
    explicit Error(Case c) : Error(c, QString::fromLatin1(caseName(c))) {}
    Error(Case c, QString description)
        : m_case(c), m_description(std::move(description)), m_what(m_description.toUtf8())
    {
    }

private:
    Case m_case;
    QString m_description;
    QByteArray m_what;
};

} // namespace kelvandrum
