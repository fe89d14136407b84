#pragma once

#include <mutex>
#include <string>

// The version of a resource fetched in several requests, named by a validator: the first answer
// that carries one (a strong ETag, else Last-Modified) sets it, and every later answer must carry
// the same one, so that bytes of two versions are never put together. Later requests send it as
// If-Range. A resource whose answers carry no validator is never judged. Safe from any thread.
class ResourceVersion {
public:
    explicit ResourceVersion(std::string validator = std::string()) : m_validator(std::move(validator)) {}

    // The validator of the answer with these header values (as received, blanks around them
    // allowed): the ETag when it is a strong one (a weak one cannot be sent as If-Range), else
    // Last-Modified; empty when neither is usable.
    static std::string validatorOf(const std::string& etag, const std::string& lastModified);

    // The known validator; empty while no answer named one.
    std::string validator() const;
    // Judges an answer carrying `answerValidator`: true when it is the known version, or the
    // first one named (which is kept from then on); false when the resource changed (another or
    // no validator where one is known).
    bool admit(const std::string& answerValidator);
    // Forgets the validator: the next answer names the version again.
    void forget();

private:
    mutable std::mutex m_mt;
    std::string m_validator;
};
