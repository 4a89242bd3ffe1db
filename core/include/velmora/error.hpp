#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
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
    Io,                // a file named by the caller cannot be read
    Invalid,           // any other invalid argument or inconsistent input
    Internal,          // a defect of the build (embedded data that does not load)
};

// The failure value of every fallible operation of the library. It owns its
// message, which is a complete sentence; its display form is that message and
// nothing else. An UnknownNuclide error also carries the canonical name.
class Error {
public:
    static Error nuclide_name(std::string message);
    static Error unknown_nuclide(std::string name, std::string message);
    static Error insufficient_data(std::string message);
    static Error unknown_limit_set(std::string message);
    static Error ingrowth(std::string message);
    static Error io(std::string message);
    static Error invalid(std::string message);
    static Error internal(std::string message);

    ErrorKind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    // The canonical nuclide name of an UnknownNuclide error, empty otherwise.
    const std::string& name() const noexcept { return name_; }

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

}  // namespace velmora
