/*
 * Each factory builds an Error from a kind, a nuclide name and a message; only unknown_nuclide
 * fills the name, and every other factory leaves it empty. in_context makes a copy whose message
 * has a context string put in front, keeping the kind and the name. Streaming an Error writes its
 * message alone.
 */
#include "velmora/error.hpp"

#include <ostream>

namespace velmora {

Error Error::nuclide_name(std::string message) { return {ErrorKind::NuclideName, {}, std::move(message)}; }
Error Error::unknown_nuclide(std::string name, std::string message) {
    return {ErrorKind::UnknownNuclide, std::move(name), std::move(message)};
}
Error Error::insufficient_data(std::string message) { return {ErrorKind::InsufficientData, {}, std::move(message)}; }
Error Error::unknown_limit_set(std::string message) { return {ErrorKind::UnknownLimitSet, {}, std::move(message)}; }
Error Error::ingrowth(std::string message) { return {ErrorKind::Ingrowth, {}, std::move(message)}; }
Error Error::no_verdict(std::string message) { return {ErrorKind::NoVerdict, {}, std::move(message)}; }
Error Error::io(std::string message) { return {ErrorKind::Io, {}, std::move(message)}; }
Error Error::invalid(std::string message) { return {ErrorKind::Invalid, {}, std::move(message)}; }
Error Error::out_of_range(std::string message) { return {ErrorKind::OutOfRange, {}, std::move(message)}; }
Error Error::internal(std::string message) { return {ErrorKind::Internal, {}, std::move(message)}; }
// The message is fixed, so this one takes no argument.
Error Error::out_of_memory() noexcept { return {ErrorKind::OutOfMemory, {}, "out of memory"}; }

// The context goes in front as given, with no separator added, so the caller supplies any colon or
// space it needs.
Error Error::in_context(std::string_view context) const {
    std::string message(context);
    message += message_;
    return {kind_, name_, std::move(message)};
}

std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.message(); }

}  // namespace velmora
