// Errors as values: a chain of messages, outermost context first.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace kestro {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // An error of the machine rather than of the input: memory ran out.
    static Error out_of_memory(std::string message) {
        Error e(std::move(message));
        e.out_of_memory_ = true;
        return e;
    }
    bool is_out_of_memory() const { return out_of_memory_; }

    // Wraps this error in an outer context message.
    Error context(std::string outer) && {
        chain_.insert(chain_.begin(), std::move(outer));
        return std::move(*this);
    }

    const std::vector<std::string>& chain() const { return chain_; }

    // The chain written out, outermost first, joined by ": ".
    std::string to_string() const {
        std::string out;
        for (std::size_t i = 0; i < chain_.size(); ++i) {
            if (i) out += ": ";
            out += chain_[i];
        }
        return out;
    }

private:
    std::vector<std::string> chain_;
    bool out_of_memory_ = false;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}

inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}

}  // namespace kestro
