// Error and Result<T>: the one error type, which every fallible call returns.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora {

// What went wrong. The order is part of the interface.
enum class ErrorKind : std::uint8_t {
    NuclideName,       // a string is not a single nuclide
    UnknownNuclide,    // a nuclide absent from the decay tables
    InsufficientData,  // a quantity the material's inputs cannot determine
    UnknownLimitSet,   // no limit set registered under a name
    Ingrowth,          // a cooling series clears, then climbs back
    NoVerdict,         // a set has no limit for any of a material's activity
    Io,                // a file named by the caller cannot be read
    Invalid,           // any other invalid argument or inconsistent input
    Internal,          // a defect of the build (embedded data that does not load)
    OutOfMemory,       // an allocation failed
    OutOfRange,        // a quantity the inputs give is beyond the range of a double
};

// The failure value of every fallible operation of the library. It owns its
// message, which is a complete sentence; its display form is that message and
// nothing else. An UnknownNuclide error also carries the canonical name.
class Error {
public:
    static Error nuclide_name(std::string message);
    static Error unknown_nuclide(std::string name, std::string message);
    static Error insufficient_data(std::string message);
    static Error no_verdict(std::string message);
    static Error unknown_limit_set(std::string message);
    static Error ingrowth(std::string message);
    static Error io(std::string message);
    static Error invalid(std::string message);
    // A mass, density, atom count or activity that the material's amounts,
    // density or volume put beyond the range of a double: the inputs are each
    // finite, what follows from them is not.
    static Error out_of_range(std::string message);
    static Error internal(std::string message);
    // "out of memory": short enough to be made without allocating.
    static Error out_of_memory() noexcept;

    ErrorKind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    // The canonical nuclide name of an UnknownNuclide error, empty otherwise.
    const std::string& name() const noexcept { return name_; }
    // The same error with `context` written before its message.
    Error in_context(std::string_view context) const;

    friend bool operator==(const Error&, const Error&) = default;

private:
    Error(ErrorKind kind, std::string name, std::string message)
        : kind_(kind), name_(std::move(name)), message_(std::move(message)) {}

    ErrorKind kind_;
    std::string name_;
    std::string message_;
};

std::ostream& operator<<(std::ostream& out, const Error& error);

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return fail(Error::invalid(...));`
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// Runs `work`, which returns a Result, and reports an allocation that fails
// inside it as an OutOfMemory error: no exception leaves the library.
template <class Work>
auto reporting_allocation_failure(Work&& work) noexcept -> decltype(work()) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {  // a string or vector asked for more than it can hold
    }
    return fail(Error::out_of_memory());
}

}  // namespace velmora
