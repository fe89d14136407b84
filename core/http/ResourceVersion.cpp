/*
 * Fixes one validator per resource and compares later answers with it, always under m_mt so that
 * concurrent requests see a single value.
 */
#include "core/http/ResourceVersion.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

std::string ResourceVersion::validatorOf(const std::string& etag, const std::string& lastModified)
{
    const std::string tag = boost::algorithm::trim_copy(etag);
    // A weak tag such as W/"abc" falls through to Last-Modified; a strong tag is returned trimmed,
    // with its quotes.
    if (!tag.empty() && !boost::algorithm::starts_with(tag, "W/")) return tag;
    return boost::algorithm::trim_copy(lastModified);
}

std::string ResourceVersion::validator() const
{
    std::lock_guard<std::mutex> lock(m_mt);
    return m_validator;
}

bool ResourceVersion::admit(const std::string& answerValidator)
{
    std::lock_guard<std::mutex> lock(m_mt);
    // An empty known validator takes the answer's value even when that value is empty too, so the
    // next answer is again treated as the first.
    if (m_validator.empty()) {
        m_validator = answerValidator;
        return true;
    }
    return answerValidator == m_validator;
}

void ResourceVersion::forget()
{
    std::lock_guard<std::mutex> lock(m_mt);
    m_validator.clear();
}
